/*
 * Ties the pane's catalogue section, widget loader and published default-app rows to the
 * installed-application listing they depend on, as one table entry of function pointers.
 */
#include "panes/personal_apps/personal_apps_registration.hpp"

#include <array>

#include "pane_support/installed_apps.hpp"
#include "panes/personal_apps/personal_apps_pane.hpp"
#include "panes/personal_apps/personal_apps_section.hpp"

namespace panes::personal_apps {
namespace {

// Repeats kDefaultAppItemPrefix and kDefaultAppItemKind, from which the section builds ids such as
// "settings.default-app:mime:text/plain"; change them together.
constexpr std::array<actions::PaneItem, 1> kDefaultAppsPaneItems = {{
    {"settings.default-app:", "settings.default-app-handler"},
}};

actions::Resource personal_apps_pane_section(const actions::SectionContext& context) {
  return actions::personal_apps_section(context);
}

// Returns before the applications are listed: the pane's constructor reads the stored defaults and
// leaves the listing to a worker.
zorv_ui::widget::WidgetBox load_personal_apps_pane(const settings_app::PaneCells&, std::optional<float>) {
  return load_state();
}

}  // namespace

actions::PaneRegistration registration() {
  return {.pane = settings_app::Pane::DefaultApps,
          .section = &personal_apps_pane_section,
          .items = kDefaultAppsPaneItems,
          .load = &load_personal_apps_pane,
          .prefetch = &settings_app::installed_apps::prefetch,
          .items_service = settings_app::installed_apps::kService,
          .items_answered = &settings_app::installed_apps::answered,
          .ask_listing = &settings_app::installed_apps::ask,
          .listing_ended = &settings_app::installed_apps::ended,
          .published = {.named = &actions::default_app_published_row}};
}

}  // namespace panes::personal_apps
