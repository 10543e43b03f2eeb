#pragma once
// The Bluetooth backend of this machine, chosen once at start by the Bluetooth pane's probe.
#include <memory>

#include "os_actions/bluez_busctl.hpp"

namespace settings_app {

// The Bluetooth backend for the machine: BlueZ through busctl when no simulated device is named
// and the daemon answers on `run`; none (the simulated device stays) otherwise.
[[nodiscard]] std::shared_ptr<os_actions::bluez::BluezService> machine_bluetooth_backend(
    bool simulated_device, const os_actions::bluez::BusRunner& run);

}  // namespace settings_app
