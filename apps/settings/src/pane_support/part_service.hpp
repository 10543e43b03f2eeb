#pragma once
// One part of a drawn pane and the service it stands on, as the pane follows it: whether the
// service is usable, still being asked, or absent with the part's text. An absent service is asked
// again by the re-read rule (`RereadRule`): 5 s after the last question ended, one question at a
// time, from the pane's own pass, so only while the pane is shown. The pane reads its part once
// the service answers; until then it draws the part as not read, never as empty or off.
//
//   construction: the part's state as it stands
//   in sync:      if (service.poll()) { read the part if service.usable(); draw anew }
//   Refresh:      service.ask_now()
//   next_wake_deadline: fold in service.deadline()
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pane_support/backend_choice.hpp"
#include "pane_support/reread.hpp"
#include "zorv_ui/widget/widget.hpp"

namespace settings_app {

class PartService {
 public:
  using Clock = RereadRule::Clock;

  // The part `part_id` of `pane`; a part that stands on no service is always usable.
  PartService(Pane pane, std::string_view part_id, std::chrono::milliseconds after = RereadRule::kAfter);

  // Looks at the service's choice: true when what the part says changed since the last look: the
  // service has become usable (the pane reads its part then), or absent, or absent for another
  // reason (the pane draws anew). Asks an absent service again when the rule says it is due.
  bool poll(Clock::time_point now = Clock::now());
  // Asks an absent service again now (Refresh), unless a question about it runs.
  void ask_now();

  // The service is chosen and answers: the part is read as usual.
  [[nodiscard]] bool usable() const { return m_usable; }
  // "<what> is not available on this device: <reason>" while the service is absent.
  [[nodiscard]] const std::optional<std::string>& unavailable() const { return m_unavailable; }
  // A question about the service runs (at start, or asked again).
  [[nodiscard]] bool asking() const { return m_rule.running(); }
  // When the next question falls due; none while one runs or the service is usable.
  [[nodiscard]] std::optional<zorv_ui::widget::Deadline> deadline() const { return m_rule.deadline(); }

 private:
  void look(Clock::time_point now);

  const backend_choice::Part* m_part = nullptr;
  RereadRule m_rule;
  bool m_usable = true;
  std::optional<std::string> m_unavailable;
};

// The rows of a part that is not there: why (or, while its service is first asked, that it is
// being looked for), and the Refresh, named `refresh_id`, that runs `refresh`.
[[nodiscard]] zorv_ui::widget::WidgetBox absent_part_rows(const PartService& part, std::string_view refresh_id,
                                                          std::function<void()> refresh);

}  // namespace settings_app
