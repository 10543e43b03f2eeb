#pragma once
// The Keyboard Shortcuts pane as the shell's table lists it: its catalogue section and its loader.
#include "actions/pane_registration.hpp"

namespace panes::keyboard_shortcuts {

[[nodiscard]] actions::PaneRegistration registration();

}  // namespace panes::keyboard_shortcuts
