#pragma once
// The Agent Models pane as the shell's table lists it: its catalogue section, the live items that
// section publishes, its loader.
#include "actions/pane_registration.hpp"

namespace panes::agent_models {

[[nodiscard]] actions::PaneRegistration registration();

}  // namespace panes::agent_models
