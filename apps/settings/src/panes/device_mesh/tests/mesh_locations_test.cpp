#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "panes/device_mesh/mesh_locations.hpp"

namespace panes::device_mesh {
namespace {

namespace fs = std::filesystem;

// A folder of its own under the temporary folder, holding empty files under the given names.
struct Folder {
  explicit Folder(std::initializer_list<const char*> names) {
    std::string tmpl = (fs::temp_directory_path() / "mesh-locations-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("no temporary folder");
    path = tmpl;
    for (const char* name : names) std::ofstream(path / name) << "";
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// The configuration is taken only on a simulated device and only as a plain absolute path; the
// programs come from the stand-in folder only when it holds a pkexec, and then all four, so the
// real pkexec never runs a program the folder chose.
TEST(MeshLocations, ConfigurationAndStandInsAreTakenOnlyOnASimulatedDevice) {
  const MeshLocations real;
  EXPECT_EQ(real.config_path, "/etc/zorv/relay.toml");
  EXPECT_EQ(real.programs.pkexec, "/usr/bin/pkexec");
  const Folder all({"pkexec", "zorv-home-peer-control", "zorv-enroll", "zorv-relay-admin"});
  const Folder without_pkexec({"zorv-enroll"});
  const Folder unrelated({"nmcli"});

  struct Case {
    const char* name;
    LocationInputs inputs;
    const Folder* programs_from;  // none: the real paths
    bool config_taken;
    std::size_t refused;
  };
  const Case cases[] = {
      {"nothing set", {.simulated_device = true}, nullptr, false, 0},
      {"real device", {.simulated_device = false, .standins = all.path, .relay_config = "/tmp/relay.toml"}, nullptr,
       false, 1},
      {"both taken", {.simulated_device = true, .standins = all.path, .relay_config = "/tmp/relay.toml"}, &all, true, 0},
      {"relative configuration", {.simulated_device = true, .relay_config = "relay.toml"}, nullptr, false, 1},
      {"dot-dot configuration", {.simulated_device = true, .relay_config = "/etc/zorv/../shadow"}, nullptr, false, 1},
      {"helper without pkexec", {.simulated_device = true, .standins = without_pkexec.path}, nullptr, false, 1},
      {"folder without mesh programs", {.simulated_device = true, .standins = unrelated.path}, nullptr, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chosen = choose_locations(c.inputs);
    EXPECT_EQ(chosen.refused.size(), c.refused);
    if (c.programs_from != nullptr) {
      const fs::path& dir = c.programs_from->path;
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
