#include <gtest/gtest.h>

#include <filesystem>

#include "panes/device_mesh/mesh_locations.hpp"

namespace panes::device_mesh {
namespace {

namespace fs = std::filesystem;

// Values from the environment are taken only on a simulated device, only as plain absolute
// paths, and a folder of stand-ins only when it is there; anything else keeps the real paths.
TEST(MeshLocations, EnvironmentValuesAreTakenOnlyAsPlainAbsolutePathsOnASimulatedDevice) {
  const fs::path dir = fs::temp_directory_path();
  const MeshLocations real;
  EXPECT_EQ(real.config_path, "/etc/zorv/relay.toml");
  EXPECT_EQ(real.programs.pkexec, "/usr/bin/pkexec");

  struct Case {
    const char* name;
    LocationInputs inputs;
    bool helpers_taken;
    bool config_taken;
    std::size_t refused;
  };
  const std::string here = dir.string();
  const Case cases[] = {
      {"nothing set", {.simulated_device = true}, false, false, 0},
      {"real device", {.simulated_device = false, .helpers = here, .relay_config = "/tmp/relay.toml"}, false, false, 2},
      {"both taken", {.simulated_device = true, .helpers = here, .relay_config = "/tmp/relay.toml"}, true, true, 0},
      {"relative", {.simulated_device = true, .helpers = "helpers", .relay_config = "relay.toml"}, false, false, 2},
      {"dot-dot", {.simulated_device = true, .helpers = here + "/../x", .relay_config = "/etc/zorv/../shadow"}, false,
       false, 2},
      {"missing folder", {.simulated_device = true, .helpers = here + "/no-such-folder-here"}, false, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chosen = choose_locations(c.inputs);
    EXPECT_EQ(chosen.refused.size(), c.refused);
    if (c.helpers_taken) {
      EXPECT_EQ(chosen.locations.programs.pkexec, (dir / "pkexec").string());
      EXPECT_EQ(chosen.locations.programs.home_peer_control, (dir / "zorv-home-peer-control").string());
      EXPECT_EQ(chosen.locations.programs.enroll, (dir / "zorv-enroll").string());
      EXPECT_EQ(chosen.locations.programs.relay_admin, (dir / "zorv-relay-admin").string());
    } else {
      EXPECT_EQ(chosen.locations.programs, real.programs);
    }
    EXPECT_EQ(chosen.locations.config_path, c.config_taken ? fs::path("/tmp/relay.toml") : real.config_path);
  }
}

}  // namespace
}  // namespace panes::device_mesh
