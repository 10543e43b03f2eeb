#pragma once
// The Region & Formats pane as the shell's table lists it: its catalogue section and its loader.
#include "actions/pane_registration.hpp"

namespace panes::region {

[[nodiscard]] actions::PaneRegistration registration();

}  // namespace panes::region
