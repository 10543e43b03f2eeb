// The display service: the simulated device's backlight and sensor, and the kernel backend on
// fake trees (no backlight, a driver without steps, a sensor).
#include <gtest/gtest.h>

#include <fstream>

#include "os_actions/display.hpp"
#include "os_actions/sysfs_display.hpp"
#include "sim_device/tests/temp_dir.hpp"

namespace display_test {

namespace fs = std::filesystem;
using os_actions::display::SimulatedDisplay;
using os_actions::display::SysfsDisplay;

struct Tree {
  sim_device::testing::TempDir dir;

  void file(const fs::path& relative, const std::string& value) {
    // An ofstream creates no directories, and its state is not checked here, so without this step
    // a nested attribute would silently not be written.
    fs::create_directories((dir.path() / relative).parent_path());
    std::ofstream(dir.path() / relative) << value << '\n';
  }
  std::string value(const fs::path& relative) const {
    std::ifstream in(dir.path() / relative);
    std::string line;
    // getline drops the newline that file() appends, so tests compare bare digits. A file that is
    // absent reads as an empty string.
    std::getline(in, line);
    return line;
  }
};

TEST(SimulatedDisplay, DefaultDeviceHasABacklightAndASensor) {
  sim_device::testing::TempDir dir;
  SimulatedDisplay display(sim_device::testing::seeded(dir.path() / "device.json"));
  ASSERT_TRUE(display.brightness());
  EXPECT_FLOAT_EQ(*display.brightness(), 0.6F);
  EXPECT_TRUE(display.has_ambient_light_sensor());
  // The setter takes a percentage from 0 to 100, while the getter returns a fraction from 0 to 1:
  // 30.0F in, 0.3F out.
  ASSERT_TRUE(display.set_brightness(30.0F));
  EXPECT_FLOAT_EQ(*display.brightness(), 0.3F);
  // NaN is in the list because it compares false with both bounds, so a plain test for below 0 or
  // above 100 would let it through.
  for (float refused : {-1.0F, 100.5F, std::nanf("")}) EXPECT_FALSE(display.set_brightness(refused)) << refused;
  EXPECT_FLOAT_EQ(*display.brightness(), 0.3F) << "a refused level changes nothing";
}

TEST(SysfsDisplay, MachineWithoutBacklightOrSensor) {
  Tree tree;
  // The class directory exists but holds no device, so the backend has to cope with an empty
  // listing.
  fs::create_directories(tree.dir.path() / "class" / "backlight");
  SysfsDisplay display(tree.dir.path());
  EXPECT_EQ(display.brightness().error(), os_actions::display::kNoBacklight);
  EXPECT_EQ(display.set_brightness(50.0F).error(), os_actions::display::kNoBacklight);
  EXPECT_FALSE(display.has_ambient_light_sensor());
  EXPECT_EQ(os_actions::display::first_backlight(tree.dir.path()), std::nullopt);
}

TEST(SysfsDisplay, ReadsAndWritesTheBacklightInItsSteps) {
  Tree tree;
  tree.file("class/backlight/intel_backlight/max_brightness", "96000");
  tree.file("class/backlight/intel_backlight/brightness", "24000");
  SysfsDisplay display(tree.dir.path());
  ASSERT_TRUE(display.brightness());
  EXPECT_FLOAT_EQ(*display.brightness(), 0.25F);
  ASSERT_TRUE(display.set_brightness(30.0F));
  // The percentage is scaled to the driver's own range: 30% of 96000 steps is 28800, just as 24000
  // of 96000 read as 0.25 above.
  EXPECT_EQ(tree.value("class/backlight/intel_backlight/brightness"), "28800");
  EXPECT_FALSE(display.set_brightness(101.0F));
  EXPECT_EQ(tree.value("class/backlight/intel_backlight/brightness"), "28800");
}

TEST(SysfsDisplay, DriverWithoutStepsIsRefusedNotDividedBy) {
  Tree tree;
  // A maximum of 0 would be the divisor when reading, so both calls must fail and the stored value
  // must stay as it was.
  tree.file("class/backlight/acpi_video0/max_brightness", "0");
  tree.file("class/backlight/acpi_video0/brightness", "0");
  SysfsDisplay display(tree.dir.path());
  EXPECT_FALSE(display.brightness());
  EXPECT_FALSE(display.set_brightness(40.0F));
  EXPECT_EQ(tree.value("class/backlight/acpi_video0/brightness"), "0");
}

TEST(SysfsDisplay, IlluminanceChannelCountsAsTheSensor) {
  Tree tree;
  tree.file("bus/iio/devices/iio:device0/in_accel_x_raw", "1");
  SysfsDisplay display(tree.dir.path());
  EXPECT_FALSE(display.has_ambient_light_sensor()) << "an accelerometer is not a light sensor";
  // The device is added after the display object was built and already asked once, so the sensor
  // must be looked up on every call and not remembered.
  tree.file("bus/iio/devices/iio:device1/in_illuminance_raw", "120");
  EXPECT_TRUE(display.has_ambient_light_sensor());
}

}  // namespace display_test
