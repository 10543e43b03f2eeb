/*
 * Queues the picks of a widget for one bound action, oldest first, and hands each over once
 * through take.
 */
#include "zorv_ui/widget/action_emitter.hpp"

#include "base/log.hpp"

namespace zorv_ui::widget {

ActionEmitter::ActionEmitter(std::string control_id, std::optional<BoundAction> action)
    : m_control_id(std::move(control_id)), m_action(std::move(action)) {}

void ActionEmitter::emit(ControlValue value) {
  if (!m_action) return;
  // The check runs before the push: with 64 waiting, the oldest goes and the new pick makes 64
  // again, so the pick just made is kept.
  if (m_queue.size() >= kMaxWaitingInvocations) {
    base::log::warn("control invocation backlog full; evicting oldest intent", {.op = "control_invocation"});
    m_queue.pop_front();
  }
  m_queue.push_back(ControlInvocation{.control_id = m_control_id,
                                      .document_key = std::nullopt,
                                      .action = m_action,
                                      .value = std::move(value),
                                      .handler = nullptr});
}

std::optional<ControlInvocation> ActionEmitter::take() {
  if (m_queue.empty()) return std::nullopt;
  auto out = std::move(m_queue.front());
  m_queue.pop_front();
  return out;
}

}  // namespace zorv_ui::widget
