// Power profiles and power devices on the simulated device.
#include <gtest/gtest.h>

#include <fstream>

#include "os_actions/power.hpp"
#include "os_actions/power_devices.hpp"
#include "sim_device/tests/temp_dir.hpp"

namespace {

using os_actions::power::PowerProfile;
using sim_device::Device;
using sim_device::Json;

struct PowerFixture {
  sim_device::testing::TempDir dir;
  Device device = sim_device::testing::seeded(dir.path() / "device.json");

  // Reads the whole state, replaces one section and writes everything back, so the other sections
  // stay. A failed ASSERT here ends only this method, and the test would go on with the old state.
  void set_section(const char* name, Json value) {
    auto state = device.read();
    ASSERT_TRUE(state);
    (*state)[name] = std::move(value);
    std::ofstream(device.path()) << state->dump();
  }
};

TEST(SimulatedPowerProfiles, ReportsAndChangesTheActiveProfile) {
  PowerFixture f;
  os_actions::power::SimulatedPowerProfiles profiles(f.device);
  EXPECT_EQ(profiles.active(), PowerProfile::balanced);
  EXPECT_EQ(profiles.available(),
            (std::vector<PowerProfile>{PowerProfile::power_saver, PowerProfile::balanced, PowerProfile::performance}));
  ASSERT_TRUE(profiles.set_active(PowerProfile::performance));
  // A second service over the same device sees the change, so it is kept in the device and not in
  // the first object.
  EXPECT_EQ(os_actions::power::SimulatedPowerProfiles(f.device).active(), PowerProfile::performance);
}

TEST(SimulatedPowerProfiles, RefusesAProfileTheHardwareDoesNotOffer) {
  PowerFixture f;
  f.set_section("power_profiles", Json{{"active", "balanced"}, {"available", {"power-saver", "balanced", "turbo"}}});
  os_actions::power::SimulatedPowerProfiles profiles(f.device);
  EXPECT_EQ(profiles.available(), (std::vector<PowerProfile>{PowerProfile::power_saver, PowerProfile::balanced}))
      << "unknown names are skipped";
  // performance is a known name but missing from the available list, so the call is refused and
  // the active profile stays balanced.
  auto set = profiles.set_active(PowerProfile::performance);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), os_actions::power::kUnsupportedProfile);
  EXPECT_EQ(profiles.active(), PowerProfile::balanced);
}

TEST(SimulatedPowerProfiles, UnknownOrMistypedStateIsAnError) {
  PowerFixture f;
  // "warp" is text but names no profile, and 3 is no list. Each read gives an error for its own
  // field rather than a default.
  f.set_section("power_profiles", Json{{"active", "warp"}, {"available", 3}});
  os_actions::power::SimulatedPowerProfiles profiles(f.device);
  EXPECT_FALSE(profiles.active());
  EXPECT_FALSE(profiles.available());
}

TEST(PowerDevices, ReadsTheListAndSkipsWhatIsNotADevice) {
  PowerFixture f;
  auto defaults = os_actions::battery::power_devices(f.device);
  ASSERT_EQ(defaults.size(), 2U);
  EXPECT_EQ(defaults[0].name, "BAT0");
  EXPECT_EQ(defaults[1].kind, 1);

  auto battery = f.device.section("battery");
  ASSERT_TRUE(battery);
  (*battery)["devices"] = Json::array({Json{{"name", "BAT1"}, {"percentage", 140}}, 5});
  f.set_section("battery", *battery);
  // The object stays and the bare 5 is dropped, which leaves one device. Its percentage of 140 is
  // cut to 100, and the model it lacks reads as nullopt.
  auto read = os_actions::battery::power_devices(f.device);
  ASSERT_EQ(read.size(), 1U);
  EXPECT_EQ(read[0].percentage, 100U);
  EXPECT_EQ(read[0].model, std::nullopt);

  battery->erase("devices");  // a file written before the list existed
  f.set_section("battery", *battery);
  EXPECT_TRUE(os_actions::battery::power_devices(f.device).empty());
}

}  // namespace
