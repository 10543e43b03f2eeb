#pragma once
// The Bluetooth pane as the shell's table lists it: its catalogue section, the live items that
// section publishes, its loader, the probes of the services it owns.
#include "actions/pane_registration.hpp"

namespace panes::bluetooth {

[[nodiscard]] actions::PaneRegistration registration();

}  // namespace panes::bluetooth
