/*
 * Pairs the About pane's identifier with a loader that hands back the pane as a plain widget.
 */
#include "panes/about/about_registration.hpp"

#include "panes/about/about_pane.hpp"

namespace panes::about {
namespace {

// Ignores both arguments, since the pane gathers its own facts.
zorv_ui::widget::WidgetBox load_about_pane(const settings_app::PaneCells&, std::optional<float>) {
  return about_pane();
}

}  // namespace

actions::PaneRegistration registration() { return {.pane = settings_app::Pane::About, .load = &load_about_pane}; }

}  // namespace panes::about
