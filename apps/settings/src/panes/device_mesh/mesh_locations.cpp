#include "panes/device_mesh/mesh_locations.hpp"

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

namespace panes::device_mesh {

namespace fs = std::filesystem;

namespace {

std::mutex g_mutex;
MeshLocations g_locations;

std::optional<std::string> env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// An absolute path that names what it says: no "." or ".." parts that would make a checked
// prefix mean another folder.
bool plain_absolute(const std::string& text) {
  const fs::path path(text);
  if (!path.is_absolute()) return false;
  for (const auto& part : path.relative_path()) {
    if (part == "." || part == "..") return false;
  }
  return true;
}

}  // namespace

ChosenLocations choose_locations(const LocationInputs& inputs) {
  ChosenLocations chosen;
  const auto refuse = [&](std::string_view variable, std::string_view why) {
    chosen.refused.push_back(fmt::format("{}: {}", variable, why));
  };
  if (inputs.helpers) {
    std::error_code ec;
    if (!inputs.simulated_device) {
      refuse(kHelpersVariable, "taken only on a simulated device");
    } else if (!plain_absolute(*inputs.helpers)) {
      refuse(kHelpersVariable, "not a plain absolute path");
    } else if (!fs::is_directory(*inputs.helpers, ec)) {
      refuse(kHelpersVariable, "not a folder");
    } else {
      const fs::path dir(*inputs.helpers);
      chosen.locations.programs = {.pkexec = (dir / "pkexec").string(),
                                   .home_peer_control = (dir / "zorv-home-peer-control").string(),
                                   .enroll = (dir / "zorv-enroll").string(),
                                   .relay_admin = (dir / "zorv-relay-admin").string()};
    }
  }
  if (inputs.relay_config) {
    if (!inputs.simulated_device) {
      refuse(kRelayConfigVariable, "taken only on a simulated device");
    } else if (!plain_absolute(*inputs.relay_config)) {
      refuse(kRelayConfigVariable, "not a plain absolute path");
    } else {
      chosen.locations.config_path = *inputs.relay_config;
    }
  }
  return chosen;
}

ChosenLocations choose_locations_from_environment(bool simulated_device) {
  auto chosen = choose_locations({.simulated_device = simulated_device,
                                  .helpers = env(kHelpersVariable),
                                  .relay_config = env(kRelayConfigVariable)});
  set_locations(chosen.locations);
  return chosen;
}

void set_locations(MeshLocations locations) {
  const std::lock_guard lock(g_mutex);
  g_locations = std::move(locations);
}

MeshLocations locations() {
  const std::lock_guard lock(g_mutex);
  return g_locations;
}

}  // namespace panes::device_mesh
