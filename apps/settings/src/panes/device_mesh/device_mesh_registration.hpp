#pragma once
// The Devices & Sync pane as the shell's table lists it: its catalogue section, the live items that
// section publishes, its loader.
#include "actions/pane_registration.hpp"

namespace panes::device_mesh {

[[nodiscard]] actions::PaneRegistration registration();

}  // namespace panes::device_mesh
