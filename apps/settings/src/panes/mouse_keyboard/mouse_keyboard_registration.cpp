/*
 * Ties the pane to the shell's table by handing over function pointers, so building the table
 * entry neither reads preferences nor makes a pane. When called, the section builder works from
 * the context's document and settings, while the loader creates the pane with its default sources
 * and passes on just the shell's status cell.
 */
#include "panes/mouse_keyboard/mouse_keyboard_registration.hpp"

#include <array>

#include "panes/mouse_keyboard/input_section.hpp"
#include "panes/mouse_keyboard/mouse_keyboard_pane.hpp"

namespace panes::mouse_keyboard {
namespace {

constexpr std::array<actions::PaneItem, 1> kMouseKeyboardPaneItems = {{
    {"settings.input-source:", "settings.input-source"},
}};

actions::Resource mouse_keyboard_pane_section(const actions::SectionContext& context) {
  return actions::mouse_keyboard_section(context.document, context.settings);
}

zorv_ui::widget::WidgetBox load_mouse_keyboard_pane(const settings_app::PaneCells& cells, std::optional<float>) {
  return attach_app_operation_slot(load_state(), cells.status);
}

}  // namespace

actions::PaneRegistration registration() {
  return {.pane = settings_app::Pane::MouseKeyboard,
          .section = &mouse_keyboard_pane_section,
          .items = kMouseKeyboardPaneItems,
          .load = &load_mouse_keyboard_pane,
          .published = {.fixed = &actions::text_assistance_published_rows}};
}

}  // namespace panes::mouse_keyboard
