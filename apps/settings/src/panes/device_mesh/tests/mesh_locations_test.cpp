#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "panes/device_mesh/mesh_files.hpp"
#include "panes/device_mesh/mesh_locations.hpp"

namespace panes::device_mesh {
namespace mesh_locations_test {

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

// One variable set, emptied or removed for the length of a test, and put back afterwards.
class VariableGuard {
 public:
  explicit VariableGuard(std::string name) : m_name(std::move(name)) {
    if (const char* old = std::getenv(m_name.c_str())) m_old = old;
  }
  ~VariableGuard() {
    if (m_old) ::setenv(m_name.c_str(), m_old->c_str(), 1);
    else ::unsetenv(m_name.c_str());
  }
  void set(const std::optional<std::string>& value) const {
    if (value) ::setenv(m_name.c_str(), value->c_str(), 1);
    else ::unsetenv(m_name.c_str());
  }

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

// The identity root keeps an empty variable as set (the root rule then passes over it), while
// the relay configuration reads an empty variable as unset, so it is neither taken nor refused.
TEST(MeshLocations, EachVariableKeepsItsRuleForAnEmptyValue) {
  const MeshLocations before = locations();
  const VariableGuard identity_root{std::string(kIdentityRootVariable)};
  const VariableGuard relay_config{std::string(kRelayConfigVariable)};
  struct Case {
    const char* what;
    std::optional<std::string> value;
    std::optional<std::string> identity_variable;
    std::vector<std::string> refused_off_device;
  };
  const std::string refused = std::string(kRelayConfigVariable) + ": taken only on a simulated device";
  const std::vector<Case> cases = {
      {"unset", std::nullopt, std::nullopt, {}},
      {"empty", "", "", {}},
      {"set", "/run/mesh/relay.toml", "/run/mesh/relay.toml", {refused}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    identity_root.set(c.value);
    relay_config.set(c.value);
    EXPECT_EQ(identity_root_inputs().variable, c.identity_variable);
    const auto chosen = choose_locations_from_environment(false);
    EXPECT_EQ(chosen.refused, c.refused_off_device);
    EXPECT_EQ(chosen.locations.config_path, MeshLocations().config_path);
  }
  set_locations(before);
}

}  // namespace panes::device_mesh

}  // namespace mesh_locations_test
