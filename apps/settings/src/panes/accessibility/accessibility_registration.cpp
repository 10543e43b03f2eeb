/*
 * Fills in the record by which the shell knows the pane. Two small adapters give the section
 * builder and the loader the signatures the record asks for, and the listing hooks go straight to
 * the installed-applications support.
 */
#include "panes/accessibility/accessibility_registration.hpp"

#include "pane_support/installed_apps.hpp"
#include "panes/accessibility/accessibility_pane.hpp"
#include "panes/accessibility/accessibility_section.hpp"

namespace panes::accessibility {
namespace {

actions::Resource accessibility_pane_section(const actions::SectionContext& context) {
  return actions::accessibility_section(context);
}

// Both arguments are ignored: load() takes none and opens the pane over the local settings
// document.
zorv_ui::widget::WidgetBox load_accessibility_pane(const settings_app::PaneCells&, std::optional<float>) {
  return load();
}

}  // namespace

actions::PaneRegistration registration() {
  return {.pane = settings_app::Pane::Accessibility,
          .section = &accessibility_pane_section,
          .load = &load_accessibility_pane,
          // The on-screen keyboard's switch is offered once the installed applications are listed.
          .prefetch = &settings_app::installed_apps::prefetch,
          .ask_listing = &settings_app::installed_apps::ask,
          .listing_ended = &settings_app::installed_apps::ended,
          .published = {.fixed = &actions::accessibility_published_rows}};
}

}  // namespace panes::accessibility
