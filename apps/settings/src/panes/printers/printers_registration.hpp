#pragma once
// The Printers pane as the shell's table lists it: its catalogue section, the live items that
// section publishes, its loader.
#include "actions/pane_registration.hpp"

namespace panes::printers {

[[nodiscard]] actions::PaneRegistration registration();

}  // namespace panes::printers
