// The start-up choice of the power backends: the profile service's client when it answers and no
// simulated device is named, the kernel's power-supply folder when it is there; the simulated
// device otherwise.
#include "panes/power/power_backend.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "os_actions/battery.hpp"
#include "os_actions/power.hpp"
#include "os_actions/power_profiles_command.hpp"
#include "os_actions/sysfs_battery.hpp"
#include "sim_device/tests/temp_dir.hpp"

namespace power_backend_test {

namespace fs = std::filesystem;

fs::path client(const fs::path& dir, std::string_view name, std::string_view body) {
  const fs::path path = dir / name;
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

TEST(PowerBackendChoice, RealServicesOnlyWhenTheyAnswerAndNoSimulatedDeviceIsNamed) {
  sim_device::testing::TempDir dir;
  const fs::path answers = client(dir.path(), "answers", "[ \"$1\" = get ] && echo balanced");
  const fs::path fails = client(dir.path(), "fails", "echo 'no service' >&2; exit 1");
  const fs::path supplies = dir.path() / "power_supply";
  fs::create_directories(supplies);
  struct Case {
    std::string name;
    bool simulated_named;
    fs::path client;
    fs::path root;
    bool profiles_real;
    bool battery_real;
    bool stood_in = false;  // the client runs from the stand-in folder
    // Nothing stands in for the profiles: every call fails with this (the service's own words).
    std::optional<std::string> absent = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"both there", false, answers, supplies, true, true},
      {"simulated device named", true, answers, supplies, false, false},
      {"client fails", false, fails, supplies, false, true, false, "no service"},
      {"client missing, no folder", false, dir.path() / "absent", dir.path() / "none", false, false, false, ""},
      // Only the service the stand-in serves is asked; the battery stays simulated.
      {"simulated device, client stood in", true, answers, supplies, true, false, true},
  };
  for (const auto& c : cases) {
    const auto choice = settings_app::choose_power_backends(settings_app::PowerBackendProbe{
        .simulated_device_named = c.simulated_named,
        .profiles_stood_in = c.stood_in,
        .profiles_client = c.client.string(),
        .power_supply_root = c.root,
        .answer_limit = std::chrono::milliseconds(3000),
        .call_limit = std::chrono::milliseconds(3000)});
    EXPECT_EQ(choice.profiles_real, c.profiles_real) << c.name;
    EXPECT_EQ(choice.battery_real, c.battery_real) << c.name;
    const bool command = std::dynamic_pointer_cast<os_actions::power::CommandPowerProfiles>(
                             os_actions::power::backend()) != nullptr;
    const bool sysfs =
        std::dynamic_pointer_cast<os_actions::battery::SysfsBattery>(os_actions::battery::backend()) != nullptr;
    EXPECT_EQ(command, c.profiles_real) << c.name;
    EXPECT_EQ(sysfs, c.battery_real) << c.name;
    if (c.profiles_real) {
      EXPECT_EQ(os_actions::power::get_power_profile(), os_actions::power::PowerProfile::balanced) << c.name;
    }
    EXPECT_EQ(choice.profiles_unavailable.has_value(), c.absent.has_value()) << c.name;
    if (c.absent) {
      const auto active = os_actions::power::get_power_profile();
      ASSERT_FALSE(active) << c.name;
      EXPECT_NE(active.error().find(*c.absent), std::string::npos) << c.name << ": " << active.error();
      EXPECT_FALSE(os_actions::power::set_power_profile(os_actions::power::PowerProfile::performance)) << c.name;
    }
  }
  os_actions::power::install(nullptr);
  os_actions::battery::install(nullptr);
}

}  // namespace power_backend_test
