#pragma once
// The Accessibility pane as the shell's table lists it: its catalogue section and its loader.
#include "actions/pane_registration.hpp"

namespace panes::accessibility {

[[nodiscard]] actions::PaneRegistration registration();

}  // namespace panes::accessibility
