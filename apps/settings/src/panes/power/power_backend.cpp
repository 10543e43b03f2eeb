/*
 * Decides which power-profile and battery backends the process uses and installs them through
 * `os_actions`, so later callers reach whichever was installed last. The profile choice rests on
 * asking the client once for the active profile; the battery choice rests on the simulated-device
 * flag and on a directory check. The returned choice records what was found, including the reason
 * when profiles are unavailable. `battery_history` later looks at the installed battery backend,
 * so its answer depends on the choice having been made first.
 */
#include "panes/power/power_backend.hpp"

#include <cstdlib>
#include <memory>
#include <system_error>

#include "base/environment.hpp"
#include "base/log.hpp"
#include "base/programs.hpp"
#include "os_actions/battery.hpp"
#include "os_actions/power.hpp"
#include "os_actions/power_profiles_command.hpp"
#include "os_actions/sysfs_battery.hpp"
#include "sim_device/device.hpp"

namespace settings_app {

PowerBackendChoice choose_power_backends(const PowerBackendProbe& probe) {
  PowerBackendChoice choice;
  if (probe.simulated_device_named && !probe.profiles_stood_in) {
    os_actions::power::install(std::make_shared<os_actions::power::SimulatedPowerProfiles>());
    os_actions::battery::install(std::make_shared<os_actions::battery::SimulatedBattery>());
    base::log::info("power backends chosen", {.op = "choose-backends", .subject = "power", .device = "simulated device"});
    return choice;
  }

  // This instance only asks the question, under `answer_limit`; the one installed on success is
  // built anew with `call_limit` for later calls.
  os_actions::power::CommandPowerProfiles first(probe.profiles_client, probe.answer_limit);
  if (auto active = first.active(); active) {
    os_actions::power::install(
        std::make_shared<os_actions::power::CommandPowerProfiles>(probe.profiles_client, probe.call_limit));
    choice.profiles_real = true;
    base::log::info("power backends chosen", {.op = "choose-backends", .subject = "power profiles",
                                               .device = "power-profile service"});
  } else if (probe.simulated_device_named) {
    os_actions::power::install(std::make_shared<os_actions::power::SimulatedPowerProfiles>());
    base::log::info("power backends chosen", {.op = "choose-backends", .error = active.error(),
                                               .subject = "power profiles", .device = "simulated device"});
  } else {
    // Nothing stands in for an absent profile service: the pane says so, with the reason.
    choice.profiles_unavailable = active.error();
    os_actions::power::install(std::make_shared<os_actions::power::AbsentPowerProfiles>(active.error()));
    base::log::warn("os service unavailable", {.op = "choose-backends", .error = active.error(),
                                                .subject = "power profiles", .device = "unavailable"});
  }

  // The `error_code` overload keeps a failed lookup from throwing: it counts as no directory and
  // takes the simulated branch.
  std::error_code ec;
  if (!probe.simulated_device_named && std::filesystem::is_directory(probe.power_supply_root, ec)) {
    os_actions::battery::install(std::make_shared<os_actions::battery::SysfsBattery>(probe.power_supply_root));
    choice.battery_real = true;
    base::log::info("power backends chosen", {.op = "choose-backends", .subject = "battery", .device = "kernel"});
  } else {
    os_actions::battery::install(std::make_shared<os_actions::battery::SimulatedBattery>());
    base::log::info("power backends chosen", {.op = "choose-backends", .subject = "battery", .device = "simulated device"});
  }
  return choice;
}

PowerBackendChoice choose_power_backends() {
  return choose_power_backends(PowerBackendProbe{
      .simulated_device_named = base::environment::non_empty_value(sim_device::kPathEnv).has_value(),
      .profiles_stood_in = programs::stood_in(os_actions::power::kProfilesClient),
      .profiles_client = programs::path(os_actions::power::kProfilesClient),
      .power_supply_root = std::filesystem::path(os_actions::battery::kPowerSupplyRoot),
  });
}

std::vector<zorv_power_mgmt::history::BatterySample> battery_history() {
  // The cast yields null for any other backend, so stored samples are loaded only beside a
  // simulated battery.
  if (!std::dynamic_pointer_cast<os_actions::battery::SimulatedBattery>(os_actions::battery::backend())) return {};
  return zorv_power_mgmt::history::load_battery_history();
}

}  // namespace settings_app
