#include "settings_app/pane_table.hpp"

#include <array>

#include "panes/about/about_registration.hpp"
#include "panes/accessibility/accessibility_registration.hpp"
#include "panes/accounts/accounts_registration.hpp"
#include "panes/agent_models/agent_models_registration.hpp"
#include "panes/appearance/appearance_registration.hpp"
#include "panes/audio/audio_registration.hpp"
#include "panes/bluetooth/bluetooth_registration.hpp"
#include "panes/device_mesh/device_mesh_registration.hpp"
#include "panes/display/display_registration.hpp"
#include "panes/keyboard_shortcuts/keyboard_shortcuts_registration.hpp"
#include "panes/mouse_keyboard/mouse_keyboard_registration.hpp"
#include "panes/network/network_registration.hpp"
#include "panes/notifications/notifications_registration.hpp"
#include "panes/permissions/permissions_registration.hpp"
#include "panes/personal_apps/personal_apps_registration.hpp"
#include "panes/power/power_registration.hpp"
#include "panes/printers/printers_registration.hpp"
#include "panes/region/region_registration.hpp"
#include "panes/storage/storage_registration.hpp"
#include "panes/time_date/time_date_registration.hpp"
#include "panes/updates/updates_registration.hpp"
#include "panes/users/users_registration.hpp"

// Each pane fills in its own registration in its folder (actions/pane_registration.hpp says what
// each field means); the table lists them once, in the order of the pane enumeration. Nothing
// else lists panes: the catalogue, item resolution, the pane factory and the start-up probes read
// this table, through this one definition. Built on the first call, so that nothing depends on
// the order in which static objects are initialised.
std::span<const actions::PaneRegistration, settings_app::kPaneCount> actions::pane_registrations() {
  static const std::array<PaneRegistration, settings_app::kPaneCount> table = {{
      panes::network::registration(),
      panes::bluetooth::registration(),
      panes::device_mesh::registration(),
      panes::audio::registration(),
      panes::display::registration(),
      panes::mouse_keyboard::registration(),
      panes::keyboard_shortcuts::registration(),
      panes::time_date::registration(),
      panes::users::registration(),
      panes::printers::registration(),
      panes::power::registration(),
      panes::appearance::registration(),
      panes::accessibility::registration(),
      panes::notifications::registration(),
      panes::personal_apps::registration(),
      panes::storage::registration(),
      panes::accounts::registration(),
      panes::agent_models::registration(),
      panes::region::registration(),
      panes::permissions::registration(),
      panes::updates::registration(),
      panes::about::registration(),
  }};
  return table;
}
