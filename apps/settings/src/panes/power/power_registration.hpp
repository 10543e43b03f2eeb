#pragma once
// The Power pane as the shell's table lists it: its catalogue section, its loader and the probes
// of the services it owns.
#include "actions/pane_registration.hpp"

namespace panes::power {

[[nodiscard]] actions::PaneRegistration registration();

}  // namespace panes::power
