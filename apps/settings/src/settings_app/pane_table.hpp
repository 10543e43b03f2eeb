#pragma once
// The shell's table of panes: every pane's registration once, in the order of the pane
// enumeration. The registration type and the lookups over the table are the catalogue's
// (actions/pane_registration.hpp); the shell names them here as its own.
#include "actions/pane_registration.hpp"
#include "settings_app/settings_app.hpp"

namespace settings_app {

using actions::PaneItem;
using actions::PaneLoaderFn;
using actions::PaneRegistration;
using actions::SectionBuilder;
using actions::pane_owning_item;
using actions::pane_registrations;
using actions::registration;

}  // namespace settings_app
