#pragma once
// The network and SIM backends of this machine, chosen once at start by the Network pane's probes.
#include <memory>

#include "os_actions/modem_mmcli.hpp"
#include "os_actions/network_nmcli.hpp"

namespace settings_app {

// The network backend for the machine: NetworkManager through nmcli when no simulated device is
// named and `nmcli -t -f RUNNING general` answers "running" on `run` within a second; none (the
// simulated device stays) otherwise.
[[nodiscard]] std::shared_ptr<os_actions::network::NetworkService> machine_network_backend(
    bool simulated_device, const os_actions::network::CommandRunner& run);

// The SIM backend: ModemManager through mmcli (PINs over the system bus) when no simulated device
// is named and `mmcli -J -L` answers within a second; none otherwise.
[[nodiscard]] std::shared_ptr<os_actions::modem::ModemService> machine_modem_backend(
    bool simulated_device, const os_actions::network::CommandRunner& run);

}  // namespace settings_app
