#pragma once
// Where the pane finds the relay configuration and the device-mesh programs. The real, absolute
// paths unless the program was started on a simulated device with a folder of stand-ins and a
// configuration file named for it: the environment then picks those two and nothing else. The
// choice is made once, when the program starts, before any pane exists.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "panes/device_mesh/mesh_commands.hpp"

namespace panes::device_mesh {

// A folder holding programs named "pkexec", "zorv-home-peer-control", "zorv-enroll" and
// "zorv-relay-admin", which then replace all four (so the real pkexec never runs a program the
// environment chose).
inline constexpr std::string_view kHelpersVariable = "ZORV_MESH_HELPERS";
// The relay configuration file the pane reads instead of "/etc/zorv/relay.toml".
inline constexpr std::string_view kRelayConfigVariable = "ZORV_RELAY_CONFIG";

struct MeshLocations {
  std::filesystem::path config_path = std::string(zorv_relay_protocol::config::kDefaultPath);
  MeshPrograms programs;
  bool operator==(const MeshLocations&) const = default;
};

struct LocationInputs {
  bool simulated_device = false;
  std::optional<std::string> helpers;       // the helpers variable as set
  std::optional<std::string> relay_config;  // the configuration variable as set
};

struct ChosenLocations {
  MeshLocations locations;
  std::vector<std::string> refused;  // why a value that was set was not taken, for the log
};

// The real paths, with each set value taken only on a simulated device and only as an absolute
// path with no ".." in it; the stand-ins' folder must exist.
[[nodiscard]] ChosenLocations choose_locations(const LocationInputs& inputs);

// Reads the two variables (and whether the simulated device is in use), keeps the choice for
// every pane loaded afterwards, and says what was refused.
ChosenLocations choose_locations_from_environment(bool simulated_device);
// The choice kept; the real paths when none was made. Tests set it directly.
void set_locations(MeshLocations locations);
[[nodiscard]] MeshLocations locations();

}  // namespace panes::device_mesh
