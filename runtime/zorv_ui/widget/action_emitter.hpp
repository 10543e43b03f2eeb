#pragma once
// The control invocations of a widget that is not one control but picks among many (a map, a
// chart): each pick queues an invocation of the one action the widget is bound to, and the
// runtime takes them in order. The queue keeps at most `kMaxWaitingInvocations`; beyond that the
// oldest is dropped with a warning, so a flood of picks nobody takes cannot grow without end.
// Without an action it stays silent.
#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "zorv_ui/widget/types.hpp"

namespace zorv_ui::widget {

class ActionEmitter {
 public:
  static constexpr std::size_t kMaxWaitingInvocations = 64;

  ActionEmitter() = default;
  ActionEmitter(std::string control_id, std::optional<BoundAction> action);

  [[nodiscard]] bool enabled() const { return m_action.has_value(); }
  [[nodiscard]] const std::optional<BoundAction>& action() const { return m_action; }
  void emit(ControlValue value);
  std::optional<ControlInvocation> take();
  [[nodiscard]] std::size_t waiting() const { return m_queue.size(); }

 private:
  std::string m_control_id;
  std::optional<BoundAction> m_action;
  std::deque<ControlInvocation> m_queue;
};

}  // namespace zorv_ui::widget
