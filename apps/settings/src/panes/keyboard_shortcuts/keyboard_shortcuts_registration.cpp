/*
 * Describes the Keyboard Shortcuts pane to the settings app as one record of function pointers for
 * its section, its widget and its published rows, so nothing is built until one of them is called.
 */
#include "panes/keyboard_shortcuts/keyboard_shortcuts_registration.hpp"

#include <memory>

#include "panes/keyboard_shortcuts/keyboard_shortcuts_section.hpp"
#include "panes/keyboard_shortcuts/shortcut_pane.hpp"

namespace panes::keyboard_shortcuts {
namespace {

actions::Resource keyboard_shortcuts_pane_section(const actions::SectionContext& context) {
  return actions::keyboard_shortcuts_section(context);
}

// Neither argument is used: the pane is built from the real shortcut store alone.
zorv_ui::widget::WidgetBox load_keyboard_shortcuts_pane(const settings_app::PaneCells&, std::optional<float>) {
  return std::make_unique<ShortcutPane>(ShortcutStore::real());
}

}  // namespace

actions::PaneRegistration registration() {
  return {.pane = settings_app::Pane::KeyboardShortcuts,
          .section = &keyboard_shortcuts_pane_section,
          .load = &load_keyboard_shortcuts_pane,
          .published = {.fixed = &actions::keyboard_shortcuts_published_rows}};
}

}  // namespace panes::keyboard_shortcuts
