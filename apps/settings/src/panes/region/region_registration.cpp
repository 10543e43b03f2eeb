/*
 * Connects the pane to the shell by handing over the functions that build its section, its widget
 * and its published rows; calling registration() runs none of them.
 */
#include "panes/region/region_registration.hpp"

#include "panes/region/region_pane.hpp"
#include "panes/region/region_section.hpp"

namespace panes::region {
namespace {

actions::Resource region_pane_section(const actions::SectionContext& context) {
  return actions::region_section(context);
}

// The cells go unused, since the pane loads its locale through its own store.
zorv_ui::widget::WidgetBox load_region_pane(const settings_app::PaneCells&, std::optional<float> content_width) {
  return load(content_width);
}

}  // namespace

actions::PaneRegistration registration() {
  return {.pane = settings_app::Pane::RegionFormats, .section = &region_pane_section, .load = &load_region_pane,
          .published = {.fixed = &actions::region_published_rows}};
}

}  // namespace panes::region
