#pragma once
// The Users pane as the shell's table lists it: its catalogue section, the live items that
// section publishes, its loader, the probes of the services it owns.
#include "actions/pane_registration.hpp"

namespace panes::users {

[[nodiscard]] actions::PaneRegistration registration();

}  // namespace panes::users
