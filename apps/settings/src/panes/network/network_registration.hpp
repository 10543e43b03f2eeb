#pragma once
// The Network pane as the shell's table lists it: its catalogue section, its loader and the probes
// of the services it owns.
#include "actions/pane_registration.hpp"

namespace panes::network {

[[nodiscard]] actions::PaneRegistration registration();

}  // namespace panes::network
