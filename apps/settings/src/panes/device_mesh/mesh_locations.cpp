#include "panes/device_mesh/mesh_locations.hpp"

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "base/environment.hpp"
#include "base/programs.hpp"

namespace panes::device_mesh {

namespace fs = std::filesystem;

namespace {

// Guards g_locations, whose default value already holds the real paths.
std::mutex g_mutex;
MeshLocations g_locations;

}  // namespace

ChosenLocations choose_locations(const LocationInputs& inputs) {
  ChosenLocations chosen;
  const auto refuse = [&](std::string_view variable, std::string_view why) {
    chosen.refused.push_back(fmt::format("{}: {}", variable, why));
  };
  if (inputs.standins && inputs.simulated_device) {
    const fs::path& dir = *inputs.standins;
    std::error_code ec;
    const auto holds = [&](std::string_view name) { return fs::exists(dir / name, ec); };
    if (holds(kPkexecName)) {
      chosen.locations.programs = {.pkexec = (dir / kPkexecName).string(),
                                   .home_peer_control = (dir / kHomePeerControlName).string(),
                                   .enroll = (dir / kEnrollName).string(),
                                   .relay_admin = (dir / kRelayAdminName).string()};
    } else if (holds(kHomePeerControlName) || holds(kEnrollName) || holds(kRelayAdminName)) {
      chosen.refused.push_back(
          "device-mesh stand-ins: taken only together with a stand-in pkexec in the same folder");
    }
  }
  if (inputs.relay_config) {
    // A refusal only adds a log line; config_path keeps its default.
    if (!inputs.simulated_device) {
      refuse(kRelayConfigVariable, "taken only on a simulated device");
    } else if (!programs::plain_absolute(*inputs.relay_config)) {
      refuse(kRelayConfigVariable, "not a plain absolute path");
    } else {
      chosen.locations.config_path = *inputs.relay_config;
    }
  }
  return chosen;
}

ChosenLocations choose_locations_from_environment(bool simulated_device) {
  auto chosen = choose_locations({.simulated_device = simulated_device,
                                  .standins = simulated_device ? programs::standin_folder() : std::nullopt,
                                  .relay_config = base::environment::non_empty_value(kRelayConfigVariable)});
  set_locations(chosen.locations);
  return chosen;
}

void set_locations(MeshLocations locations) {
  const std::lock_guard lock(g_mutex);
  g_locations = std::move(locations);
}

MeshLocations locations() {
  // The copy is made under the lock, so the caller can keep it while another thread stores a new
  // choice.
  const std::lock_guard lock(g_mutex);
  return g_locations;
}

}  // namespace panes::device_mesh
