#pragma once
// The Storage pane as the shell's table lists it: its catalogue section and its loader.
#include "actions/pane_registration.hpp"

namespace panes::storage {

[[nodiscard]] actions::PaneRegistration registration();

}  // namespace panes::storage
