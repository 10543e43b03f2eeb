/*
 * Ties the Notifications pane to the settings application by filling one `PaneRegistration` with
 * callbacks: its section, its widget, the installed-applications service it depends on and its
 * published preferences. The two small adapters fit the pane's own functions to the signatures the
 * registration needs.
 */
#include "panes/notifications/notifications_registration.hpp"

#include <array>

#include "pane_support/installed_apps.hpp"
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

// Neither argument is used; the pane comes entirely from `load_state`.
zorv_ui::widget::WidgetBox load_notifications_pane(const settings_app::PaneCells&, std::optional<float>) {
  return load_state();
}

}  // namespace

// `fixed` supplies the rows with constant keys, while `named` resolves a single application's key,
// since those depend on what is installed.
actions::PaneRegistration registration() {
  return {.pane = settings_app::Pane::Notifications,
          .section = &notifications_pane_section,
          .items = kNotificationsPaneItems,
          .load = &load_notifications_pane,
          .prefetch = &settings_app::installed_apps::prefetch,
          .items_service = settings_app::installed_apps::kService,
          .items_answered = &settings_app::installed_apps::answered,
          .ask_listing = &settings_app::installed_apps::ask,
          .listing_ended = &settings_app::installed_apps::ended,
          .published = {.fixed = &actions::notifications_published_rows, .named = &actions::notification_app_published_row}};
}

}  // namespace panes::notifications
