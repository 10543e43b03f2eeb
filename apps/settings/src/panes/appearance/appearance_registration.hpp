#pragma once
// The Appearance pane as the shell's table lists it: its catalogue section and its loader.
#include "actions/pane_registration.hpp"

namespace panes::appearance {

[[nodiscard]] actions::PaneRegistration registration();

}  // namespace panes::appearance
