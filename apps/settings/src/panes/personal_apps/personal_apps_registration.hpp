#pragma once
// The Default Apps pane as the shell's table lists it: its catalogue section, the live items that
// section publishes, its loader.
#include "actions/pane_registration.hpp"

namespace panes::personal_apps {

[[nodiscard]] actions::PaneRegistration registration();

}  // namespace panes::personal_apps
