/*
 * Builds the busctl-backed BlueZ service on the given runner, or returns null; with a simulated
 * device the check stops early and the daemon is not asked.
 */
#include "panes/bluetooth/bluetooth_backend.hpp"

namespace settings_app {

std::shared_ptr<os_actions::bluez::BluezService> machine_bluetooth_backend(bool simulated_device,
                                                                           const os_actions::bluez::BusRunner& run) {
  if (simulated_device || !os_actions::bluez::bluez_answers(run)) return nullptr;
  return std::make_shared<os_actions::bluez::BusctlBluez>(
      os_actions::bluez::BusctlBluez::Config{.run = run, .start_scan = {}});
}

}  // namespace settings_app
