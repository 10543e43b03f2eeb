#pragma once
// Where the pane finds the relay configuration and the device-mesh programs. The real, absolute
// paths unless the program was started on a simulated device with a folder of stand-in programs
// (base/programs.hpp, taken at start) holding them, or a configuration file named for it. The
// choice is made once, when the program starts, before any pane exists.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "panes/device_mesh/mesh_commands.hpp"

namespace panes::device_mesh {

// The four programs as the stand-in folder names them. A stand-in pkexec replaces all four; the
// others are taken only with it, so the real pkexec never runs a program the environment chose.
inline constexpr std::string_view kPkexecName = "pkexec";
inline constexpr std::string_view kHomePeerControlName = "zorv-home-peer-control";
inline constexpr std::string_view kEnrollName = "zorv-enroll";
inline constexpr std::string_view kRelayAdminName = "zorv-relay-admin";
// The relay configuration file the pane reads instead of "/etc/zorv/relay.toml".
inline constexpr std::string_view kRelayConfigVariable = "ZORV_RELAY_CONFIG";

struct MeshLocations {
  std::filesystem::path config_path = std::string(zorv_relay_protocol::config::kDefaultPath);
  MeshPrograms programs;
  bool operator==(const MeshLocations&) const = default;
};

struct LocationInputs {
  bool simulated_device = false;
  std::optional<std::filesystem::path> standins;  // the stand-in folder taken at start, if any
  std::optional<std::string> relay_config;  // the configuration variable as set
};

struct ChosenLocations {
  MeshLocations locations;
  std::vector<std::string> refused;  // why a value that was set was not taken, for the log
};

// The real paths, with the configuration taken only on a simulated device and only as an absolute
// path with no ".." in it, and the programs from the stand-in folder when it holds a pkexec.
[[nodiscard]] ChosenLocations choose_locations(const LocationInputs& inputs);

// Reads the configuration variable and the stand-in folder taken at start (and whether the
// simulated device is in use), keeps the choice for every pane loaded afterwards, and says what
// was refused.
ChosenLocations choose_locations_from_environment(bool simulated_device);
// The choice kept; the real paths when none was made. Tests set it directly.
void set_locations(MeshLocations locations);
[[nodiscard]] MeshLocations locations();

}  // namespace panes::device_mesh
