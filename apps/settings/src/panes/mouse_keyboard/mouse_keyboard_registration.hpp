#pragma once
// The Mouse & Keyboard pane as the shell's table lists it: its catalogue section, the live items that
// section publishes, its loader.
#include "actions/pane_registration.hpp"

namespace panes::mouse_keyboard {

[[nodiscard]] actions::PaneRegistration registration();

}  // namespace panes::mouse_keyboard
