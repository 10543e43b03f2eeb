#pragma once
// The Time & Date pane as the shell's table lists it: its catalogue section, its loader and the probes
// of the services it owns.
#include "actions/pane_registration.hpp"

namespace panes::time_date {

[[nodiscard]] actions::PaneRegistration registration();

}  // namespace panes::time_date
