#pragma once
// The Privacy pane as the shell's table lists it: its loader; it publishes the bare section, which
// holds only "open".
#include "actions/pane_registration.hpp"

namespace panes::permissions {

[[nodiscard]] actions::PaneRegistration registration();

}  // namespace panes::permissions
