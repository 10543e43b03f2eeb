/*
 * Probes the machine through the given command runner and builds the nmcli or mmcli backend on
 * that same runner, or returns null when the probe fails or a simulated device is in use.
 */
#include "panes/network/network_backend.hpp"

#include <chrono>

#include "pane_support/backend_choice.hpp"

namespace settings_app {

std::shared_ptr<os_actions::network::NetworkService> machine_network_backend(
    bool simulated_device, const os_actions::network::CommandRunner& run) {
  // The simulated case is tested first, so no command is run for it.
  if (simulated_device || !os_actions::network::networkmanager_running(run, backend_choice::kProbeCommandLimit)) {
    return nullptr;
  }
  return std::make_shared<os_actions::network::NmcliNetwork>(run);
}

std::shared_ptr<os_actions::modem::ModemService> machine_modem_backend(bool simulated_device,
                                                                       const os_actions::network::CommandRunner& run) {
  if (simulated_device) return nullptr;
  auto listed = run(os_actions::modem::kMmcli, {"-J", "-L"}, nullptr, backend_choice::kProbeCommandLimit);
  // Only the exit status counts, so a successful answer that lists no modem still selects this
  // backend.
  if (!listed || !listed->status.success()) return nullptr;
  return std::make_shared<os_actions::modem::MmcliModem>(run);
}

}  // namespace settings_app
