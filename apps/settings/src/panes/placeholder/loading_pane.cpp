#include "panes/placeholder/loading_pane.hpp"

#include "lib/control_button.hpp"
#include "lib/ui_builders.hpp"
#include "pane_support/backend_choice.hpp"

namespace panes::placeholder {

namespace choice = settings_app::backend_choice;

constexpr float kRefreshWidth = 120.0F;
constexpr float kRefreshHeight = 32.0F;

zorv_ui::widget::WidgetBox LoadingPane::build_view() {
  if (!m_absent) return ui::text(m_text);
  ui::WidgetList items;
  items.push_back(ui::text(m_text));
  auto button = std::make_unique<zorv_ui::widget::Button>(std::string(kRefreshId), std::string(choice::kRefreshLabel));
  // Its own size, so it starts on the text's edge instead of spanning the pane.
  button->with_fixed_size(kRefreshWidth, kRefreshHeight);
  items.push_back(ui::bind_control_button(std::move(button), [this] { refresh(); }));
  return ui::stack(std::move(items));
}

void LoadingPane::refresh() {
  // The question runs on workers; the root shows the pane, or this form again, once it closes.
  if (!choice::probe_again(m_pane)) return;
  m_absent = false;
  m_text = std::string(choice::kLoadingText);
  request_rebuild();
}

}  // namespace panes::placeholder
