#pragma once
// The External Accounts pane as the shell's table lists it: its catalogue section, the live items that
// section publishes, its loader.
#include "actions/pane_registration.hpp"

namespace panes::accounts {

[[nodiscard]] actions::PaneRegistration registration();

}  // namespace panes::accounts
