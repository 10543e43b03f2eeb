/*
 * Packs the pane's catalogue section, widget loader and published rows into one registration
 * record, through thin adapters with the signatures it needs.
 */
#include "panes/appearance/appearance_registration.hpp"

#include "panes/appearance/appearance_pane.hpp"
#include "panes/appearance/appearance_section.hpp"

namespace panes::appearance {
namespace {

actions::Resource appearance_pane_section(const actions::SectionContext& context) {
  return actions::appearance_section(context);
}

// Both arguments are ignored, as load() builds the pane over the real preferences store.
zorv_ui::widget::WidgetBox load_appearance_pane(const settings_app::PaneCells&, std::optional<float>) { return load(); }

}  // namespace

actions::PaneRegistration registration() {
  return {.pane = settings_app::Pane::Appearance, .section = &appearance_pane_section, .load = &load_appearance_pane,
          .published = {.fixed = &actions::appearance_published_rows}};
}

}  // namespace panes::appearance
