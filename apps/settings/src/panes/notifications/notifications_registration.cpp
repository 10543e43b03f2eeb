#include "panes/notifications/notifications_registration.hpp"

#include <array>

#include "panes/notifications/notifications_pane.hpp"
#include "panes/notifications/notifications_section.hpp"

namespace panes::notifications {
namespace {

constexpr std::array<actions::PaneItem, 1> kNotificationsPaneItems = {{
    {"settings.notification-app:", "settings.notification-app"},
}};

actions::Resource notifications_pane_section(const actions::SectionContext& context) {
  return actions::notifications_section(context);
}

zorv_ui::widget::WidgetBox load_notifications_pane(const settings_app::PaneCells&, std::optional<float>) {
  return load_state();
}

}  // namespace

actions::PaneRegistration registration() {
  return {.pane = settings_app::Pane::Notifications,
          .section = &notifications_pane_section,
          .items = kNotificationsPaneItems,
          .load = &load_notifications_pane,
          .published = {.fixed = &actions::notifications_published_rows, .named = &actions::notification_app_published_row}};
}

}  // namespace panes::notifications
