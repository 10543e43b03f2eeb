#include "panes/permissions/permissions_registration.hpp"

#include "panes/permissions/privacy_pane.hpp"

namespace panes::permissions {
namespace {

// Built again, with its facts read afresh, each time the pane is shown.
zorv_ui::widget::WidgetBox load_permissions_pane(const settings_app::PaneCells&, std::optional<float>) {
  return build_privacy_view();
}

}  // namespace

actions::PaneRegistration registration() {
  return {.pane = settings_app::Pane::Permissions, .load = &load_permissions_pane};
}

}  // namespace panes::permissions
