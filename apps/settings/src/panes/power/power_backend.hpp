#pragma once
// The power backends the program runs on, chosen once at start-up: the power-profile service
// through its command-line client when that answers, and the kernel's power-supply folder for the
// battery, the power devices and the charge cap when it is there; the simulated device when one
// is named or the service is absent.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pane_support/backend_choice.hpp"
#include "zorv_power_mgmt/history.hpp"

namespace settings_app {

struct PowerBackendChoice {
  bool profiles_real = false;
  bool battery_real = false;
  // Why the profile service is absent, when no simulated device is named and it does not answer.
  std::optional<std::string> profiles_unavailable;
};

// What the choice looks at; tests hand in a stand-in client and a fake power-supply folder.
struct PowerBackendProbe {
  bool simulated_device_named = false;
  // On a simulated device, the profiles client runs from the stand-in folder: the profiles are
  // then read from it; the battery stays simulated.
  bool profiles_stood_in = false;
  std::string profiles_client;
  std::filesystem::path power_supply_root;
  // How long the first `get` may take before the service counts as absent.
  std::chrono::milliseconds answer_limit{settings_app::backend_choice::kProbeCommandLimit};
  // How long each later call may take.
  std::chrono::milliseconds call_limit{5000};
};

// Installs the backends the probe finds and logs which.
PowerBackendChoice choose_power_backends(const PowerBackendProbe& probe);
// The same for this machine: ZORV_SIM_DEVICE, powerprofilesctl from the table of programs,
// /sys/class/power_supply.
PowerBackendChoice choose_power_backends();

// The battery's charge history, following the battery backend the choice installed: the
// simulated device's samples with the simulated battery, none with the kernel's (no history
// service runs on this system, and invented samples must not sit beside a real charge).
std::vector<zorv_power_mgmt::history::BatterySample> battery_history();

}  // namespace settings_app
