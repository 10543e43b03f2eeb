#include "panes/placeholder/loading_pane.hpp"

#include <expected>

#include "lib/ui_builders.hpp"
#include "pane_support/backend_choice.hpp"
#include "pane_support/work_place.hpp"

namespace panes::placeholder {

namespace choice = settings_app::backend_choice;

LoadingPane::LoadingPane(settings_app::Pane pane, std::string text, bool absent)
    : m_pane(pane), m_text(std::move(text)), m_absent(absent) {
  if (!m_absent) return;
  const auto parts = choice::parts_of(pane);
  for (const choice::Part& part : parts) {
    if (!part.service) continue;
    std::string id(kServicePart);
    if (parts.size() > 1) id += "." + std::string(part.id);
    m_parts.push_back(id);
    // Nothing of the pane is read here: the service answering is the whole reading, and the root
    // then builds the pane in this one's place.
    add_part<LoadingPane>(
        settings_app::PartSpec{.id = id,
                               .what = std::string(part.what),
                               .service = settings_app::PartSpec::Service{pane, std::string(part.id)}},
        [] { return std::expected<bool, std::string>(true); }, [](bool, LoadingPane&, collab_doc::Document&) {});
  }
}

void LoadingPane::sync(zorv_ui::widget::SyncContext& ctx) {
  sync_view(ctx);
  std::vector<std::optional<std::string>> said;
  for (const std::string& id : m_parts) said.push_back(part(id).failure);
  // A service asked again may give another reason: the line says the latest.
  if (m_absent && said != m_said) request_rebuild();
}

zorv_ui::widget::WidgetBox LoadingPane::build_view() {
  if (!m_absent || m_parts.empty()) return ui::text(m_text);
  ui::WidgetList items;
  m_said.clear();
  for (const std::string& id : m_parts) {
    m_said.push_back(part(id).failure);
    items.push_back(part_line(id));
  }
  return ui::stack(std::move(items));
}

}  // namespace panes::placeholder
