// The power-supply backend on fake trees: a machine on mains only, a battery with start and end
// thresholds, a driver with a conservation mode, and a UPS beside a battery.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "os_actions/sysfs_battery.hpp"
#include "sim_device/tests/temp_dir.hpp"

namespace sysfs_battery_test {

namespace fs = std::filesystem;
using os_actions::battery::ChargeCapKind;
using os_actions::battery::SysfsBattery;

using Supply = std::map<std::string, std::string>;

// Each supply is a directory and each attribute a one-line file in it, the layout Linux gives its
// power-supply class, so the backend can be pointed at this directory in place of the real one.
struct Tree {
  sim_device::testing::TempDir dir;

  void add(const std::string& name, const Supply& files) {
    fs::create_directories(dir.path() / name);
    // The stream is a temporary that closes at the end of its statement, so the content is on disk
    // before a backend reads it. The newline matches how sysfs ends an attribute.
    for (const auto& [file, value] : files) std::ofstream(dir.path() / name / file) << value << '\n';
  }
  // Gives the first line without its newline. A missing file gives an empty string, so a
  // comparison with an expected value fails as an ordinary mismatch.
  std::string value(const std::string& name, const std::string& file) const {
    std::ifstream in(dir.path() / name / file);
    std::string line;
    std::getline(in, line);
    return line;
  }
};

const Supply kMains = {{"type", "Mains"}, {"online", "1"}};
// Complete apart from any charge-control file; a test copies it and adds the files of the driver
// it wants to imitate.
const Supply kBattery = {{"type", "Battery"},           {"present", "1"},
                         {"capacity", "76"},            {"status", "Discharging"},
                         {"cycle_count", "212"},        {"energy_full", "45500000"},
                         {"energy_full_design", "50000000"}, {"model_name", "5B10W13930"}};

TEST(SysfsBattery, MainsOnlyHasNoBatteryCapOrDevices) {
  Tree tree;
  tree.add("AC", kMains);
  SysfsBattery battery(tree.dir.path());
  EXPECT_FALSE(battery.info().has_value());
  EXPECT_EQ(battery.charge_capability(), std::nullopt);
  // With no battery the request fails with the same error text that a battery gives for a cap it
  // does not offer.
  EXPECT_EQ(battery.set_charge_limit_checked(80),
            std::unexpected(std::string(os_actions::battery::kUnsupportedChargeLimit)));
  EXPECT_TRUE(os_actions::battery::sysfs_power_devices(tree.dir.path()).empty());
  // A directory that does not exist gives an empty list, the same as one holding just a mains
  // adapter.
  EXPECT_TRUE(os_actions::battery::sysfs_power_devices(tree.dir.path() / "absent").empty());
}

TEST(SysfsBattery, ReadsTheBatteryAndItsThresholds) {
  Tree tree;
  tree.add("AC", kMains);
  Supply bat = kBattery;
  bat["charge_control_end_threshold"] = "80";
  bat["charge_control_start_threshold"] = "75";
  tree.add("BAT0", bat);
  SysfsBattery battery(tree.dir.path());
  const auto info = battery.info();
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_TRUE(info->present);
  EXPECT_EQ(info->percentage, 76U);
  EXPECT_EQ(info->cycle_count, 212U);
  EXPECT_EQ(info->state, "discharging");
  // Health is the full charge as a share of the design charge: 45500000 * 100 / 50000000 = 91.
  EXPECT_EQ(info->health, 91U);
  EXPECT_EQ(info->charge_limit, 80U);
  const auto cap = battery.charge_capability();
  ASSERT_TRUE(cap.has_value());
  EXPECT_EQ(cap->kind, ChargeCapKind::start_end_thresholds);
  // The caps are a fixed choice, not whatever the files hold: the start value 75 does not appear
  // among them.
  EXPECT_EQ(cap->supported_caps, (std::vector<std::uint32_t>{60, 80, 100}));
  EXPECT_EQ(cap->current_cap, 80U);

  // Start stays below end at every step, down and up.
  ASSERT_TRUE(battery.set_charge_limit_checked(60).has_value());
  EXPECT_EQ(tree.value("BAT0", "charge_control_end_threshold"), "60");
  // The start is written five below the end: 60 gives 55 here, and 100 gives 95 below. The old
  // start of 75 would have been above the new end of 60, which is why both files have to change.
  EXPECT_EQ(tree.value("BAT0", "charge_control_start_threshold"), "55");
  ASSERT_TRUE(battery.set_charge_limit_checked(100).has_value());
  EXPECT_EQ(tree.value("BAT0", "charge_control_end_threshold"), "100");
  EXPECT_EQ(tree.value("BAT0", "charge_control_start_threshold"), "95");
  // Asked of the same object after the write, so the capability must follow the change and not
  // repeat the 80 it reported earlier.
  EXPECT_EQ(battery.charge_capability()->current_cap, 100U);

  // 70 lies between two offered caps, so this shows that a value must match one exactly and is not
  // rounded to 60 or 80.
  EXPECT_EQ(battery.set_charge_limit_checked(70),
            std::unexpected(std::string(os_actions::battery::kUnsupportedChargeLimit)));
  EXPECT_EQ(tree.value("BAT0", "charge_control_end_threshold"), "100") << "a refused cap writes nothing";
}

TEST(SysfsBattery, StopThresholdAndConservationModeDrivers) {
  {
    Tree tree;
    Supply bat = kBattery;
    bat["charge_control_end_threshold"] = "100";
    tree.add("BAT1", bat);
    SysfsBattery battery(tree.dir.path());
    // The end file without a start file is what selects this kind; the first test has both and
    // gets start_end_thresholds.
    EXPECT_EQ(battery.charge_capability()->kind, ChargeCapKind::stop_threshold);
    ASSERT_TRUE(battery.set_charge_limit_checked(80).has_value());
    EXPECT_EQ(tree.value("BAT1", "charge_control_end_threshold"), "80");
    // On a plain directory a write to a missing attribute would create it, so the absence of the
    // file proves that the backend did not try to set a start.
    EXPECT_FALSE(fs::exists(tree.dir.path() / "BAT1" / "charge_control_start_threshold"));
  }
  {
    Tree tree;
    Supply bat = kBattery;
    // This driver has a switch instead of a percentage: "0" reads as a cap of 100 and "1" as a cap
    // of 60.
    bat["conservation_mode"] = "0";
    tree.add("BAT0", bat);
    SysfsBattery battery(tree.dir.path());
    const auto cap = battery.charge_capability();
    ASSERT_TRUE(cap.has_value());
    EXPECT_EQ(cap->kind, ChargeCapKind::conservation_mode);
    EXPECT_EQ(cap->supported_caps, (std::vector<std::uint32_t>{60, 100}));
    EXPECT_EQ(cap->current_cap, 100U);
    ASSERT_TRUE(battery.set_charge_limit_checked(60).has_value());
    EXPECT_EQ(tree.value("BAT0", "conservation_mode"), "1");
    EXPECT_EQ(battery.charge_capability()->current_cap, 60U);
    // 80 is accepted by the threshold drivers above but refused here, since the switch has no
    // state that stands for it.
    EXPECT_FALSE(battery.set_charge_limit_checked(80).has_value());
  }
}

TEST(SysfsBattery, PowerDevicesListBatteriesAndUpsInNameOrder) {
  Tree tree;
  tree.add("AC", kMains);
  // Added before BAT0 so that the order of creation differs from the expected order; the
  // upper-case "B" sorts ahead of the lower-case "u".
  tree.add("ups-hid-0", {{"type", "UPS"}, {"capacity", "100"}, {"status", "Full"}, {"model_name", "Back-UPS ES 700G"}});
  tree.add("BAT0", kBattery);
  const auto devices = os_actions::battery::sysfs_power_devices(tree.dir.path());
  ASSERT_EQ(devices.size(), 2U);
  EXPECT_EQ(devices[0].name, "BAT0");
  // Kind 0 marks a battery and kind 1 a UPS. The mains adapter gets no entry, which is why the
  // size is 2 for three supplies.
  EXPECT_EQ(devices[0].kind, 0U);
  EXPECT_EQ(devices[0].model, "5B10W13930");
  EXPECT_EQ(devices[1].name, "ups-hid-0");
  EXPECT_EQ(devices[1].kind, 1U);
  EXPECT_EQ(devices[1].state, "full");
  EXPECT_EQ(devices[1].percentage, 100U);
  // A machine whose only power device is a UPS has no battery of its own.
  Tree ups_only;
  ups_only.add("ups-hid-0", {{"type", "UPS"}, {"capacity", "90"}, {"status", "Discharging"}});
  EXPECT_FALSE(SysfsBattery(ups_only.dir.path()).info().has_value());
}

}  // namespace sysfs_battery_test
