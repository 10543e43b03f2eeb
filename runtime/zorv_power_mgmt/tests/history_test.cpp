// Battery history on the simulated device.
#include <gtest/gtest.h>

#include <fstream>

#include "sim_device/tests/temp_dir.hpp"
#include "zorv_power_mgmt/history.hpp"

namespace history_test {

using sim_device::Device;
using sim_device::Json;
using zorv_power_mgmt::history::load_battery_history;

struct HistoryFixture {
  sim_device::testing::TempDir dir;
  Device device = sim_device::testing::seeded(dir.path() / "device.json");

  void set_samples(Json samples) {
    auto state = device.read();
    ASSERT_TRUE(state);
    (*state)["battery_history"] = Json{{"samples", std::move(samples)}};
    std::ofstream(device.path()) << state->dump();
  }
};

TEST(BatteryHistory, DefaultDeviceHasAMonthOfSamplesOldestFirst) {
  HistoryFixture f;
  const auto samples = load_battery_history(f.device);
  ASSERT_GE(samples.size(), 2U);
  for (std::size_t i = 1; i < samples.size(); ++i) EXPECT_LE(samples[i - 1].at, samples[i].at);
}

TEST(BatteryHistory, SortsSkipsMalformedEntriesAndClampsCharge) {
  HistoryFixture f;
  f.set_samples(Json::array({Json{{"at", 30}, {"percentage", 50}}, Json{{"at", 10}, {"percentage", 120}},
                             Json{{"at", "yesterday"}, {"percentage", 40}}, Json{{"at", 20}, {"percentage", -4}},
                             Json{{"at", 20}}, 7}));
  const auto samples = load_battery_history(f.device);
  ASSERT_EQ(samples.size(), 2U);
  EXPECT_EQ(samples[0].at, 10);
  EXPECT_EQ(samples[0].percentage, 100U);
  EXPECT_EQ(samples[1].percentage, 50U);
}

TEST(BatteryHistory, KeepsOnlyTheNewestMonth) {
  HistoryFixture f;
  Json samples = Json::array();
  for (std::size_t i = 0; i < zorv_power_mgmt::history::kMaxSamples + 10; ++i) {
    samples.push_back(Json{{"at", static_cast<std::int64_t>(i)}, {"percentage", 50}});
  }
  f.set_samples(std::move(samples));
  const auto loaded = load_battery_history(f.device);
  ASSERT_EQ(loaded.size(), zorv_power_mgmt::history::kMaxSamples);
  EXPECT_EQ(loaded.front().at, 10);
}

TEST(BatteryHistory, AnUnreadableDeviceGivesNoSamples) {
  HistoryFixture f;
  std::filesystem::create_directories(f.dir.path() / "folder.json");  // a directory cannot be read as the file
  EXPECT_TRUE(load_battery_history(Device(f.dir.path() / "folder.json")).empty());
}

}  // namespace history_test
