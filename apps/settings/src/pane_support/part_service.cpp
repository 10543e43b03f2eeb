#include "pane_support/part_service.hpp"

#include "lib/control_button.hpp"
#include "lib/ui_builders.hpp"
#include "zorv_ui/widget/button.hpp"
#include "zorv_ui/widget/stack.hpp"

namespace settings_app {

namespace choice = backend_choice;

PartService::PartService(Pane pane, std::string_view part_id, std::chrono::milliseconds after)
    : m_part(choice::find_part(pane, part_id)), m_rule(after) {
  look(Clock::now());
}

void PartService::look(Clock::time_point now) {
  if (m_part == nullptr || !m_part->service) return;
  const choice::Backend service = *m_part->service;
  if (choice::being_chosen(service)) {
    // Chosen for the first time: not known yet.
    if (!m_rule.running()) m_rule.started();
    m_usable = false;
    m_unavailable.reset();
    return;
  }
  // Asked again beside the pane, the part keeps what it says until the answer.
  m_unavailable = choice::part_unavailable(*m_part);
  m_usable = !m_unavailable;
  if (choice::being_asked(service)) {
    if (!m_rule.running()) m_rule.started();
    return;
  }
  // A question that ended, or an answer first seen: the rule counts from now.
  if (m_rule.running() || m_rule.unread() == m_usable) m_rule.ended(m_usable, now);
}

bool PartService::poll(Clock::time_point now) {
  const bool was_usable = m_usable;
  const std::optional<std::string> said = m_unavailable;
  look(now);
  // A question that could not be asked (no probe can, or the choice was made meanwhile) ends at once.
  if (!m_usable && m_part != nullptr && m_part->service && m_rule.start_if_due(now) &&
      !choice::ask_again(*m_part->service)) {
    look(now);
  }
  return m_usable != was_usable || m_unavailable != said;
}

void PartService::ask_now() {
  if (m_part == nullptr || !m_part->service || m_usable) return;
  if (choice::ask_again(*m_part->service)) m_rule.started();
}

zorv_ui::widget::WidgetBox absent_part_rows(const PartService& part, std::string_view refresh_id,
                                            std::function<void()> refresh) {
  namespace w = zorv_ui::widget;
  ui::WidgetList rows;
  rows.push_back(ui::text(part.unavailable() ? *part.unavailable() : std::string(choice::kLoadingText)));
  auto button = std::make_unique<w::Button>(std::string(refresh_id), std::string(choice::kRefreshLabel));
  // Its own size at the start of its row, as a line's action rather than the whole card's.
  auto row = std::make_unique<w::Row>();
  row->gap_horizontal = ui::kStackGap;
  row->push(ui::bind_control_button(std::move(button), std::move(refresh)));
  row->push(std::make_unique<w::Spacer>());
  rows.push_back(std::move(row));
  return ui::column_with_gap(ui::kSmallStackGap, std::move(rows));
}

}  // namespace settings_app
