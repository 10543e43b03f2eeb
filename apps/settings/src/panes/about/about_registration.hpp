#pragma once
// The About pane as the shell's table lists it: its loader; it publishes the bare section, which
// holds only "open".
#include "actions/pane_registration.hpp"

namespace panes::about {

[[nodiscard]] actions::PaneRegistration registration();

}  // namespace panes::about
