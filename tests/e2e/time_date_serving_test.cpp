// The Time & Date section served by the built Settings program to the built zorv-action client,
// on the simulated device: the runner applies a listed zone and refuses one the device lacks,
// each request ends in one outcome, and the next request is taken.
#include <gtest/gtest.h>

#include <sstream>

#include "settings_home.hpp"

namespace e2e {
namespace {

constexpr std::string_view kTimeDate = "settings.section:time_date";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class ServingTimeDate : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/share/zoneinfo/zone1970.tab")) GTEST_SKIP() << "no tzdata tables";
    settings = std::make_unique<Process>(
        std::vector<std::string>{ZORV_SETTINGS_BINARY},
        home.env_with({{"ZORV_UI_BACKEND", "headless"}, {"ZORV_HEADLESS_SERVE", "1"}}));
    ASSERT_TRUE(settings->started());
    ASSERT_TRUE(home.wait_for_socket(*settings)) << "the program never opened its action socket";
  }

  Finished invoke(const std::vector<std::string>& words) const {
    std::vector<std::string> args = {"invoke", std::string(kTimeDate)};
    args.insert(args.end(), words.begin(), words.end());
    return home.action(args);
  }

  SettingsHome home;
  std::unique_ptr<Process> settings;
};

TEST_F(ServingTimeDate, ListedZoneIsAppliedAndAnUnknownOneChangesNothing) {
  auto run = invoke({"timezone", "choice=Asia/Tokyo"});
  ASSERT_EQ(run.status, 0) << run.out;
  auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0], "running");
  EXPECT_EQ(lines[1], "succeeded: time zone updated");
  EXPECT_EQ(home.device_state()["time"]["timezone"], "Asia/Tokyo");

  run = invoke({"timezone", "choice=Mars/Base"});
  EXPECT_NE(run.status, 0) << run.out;
  EXPECT_EQ(lines_of(run.out).back(), "failed: time zone is not available on this device") << run.out;
  EXPECT_EQ(home.device_state()["time"]["timezone"], "Asia/Tokyo");

  // The runner takes the next request.
  run = invoke({"timezone", "choice=Europe/Berlin"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(lines_of(run.out).back(), "succeeded: time zone updated");
  EXPECT_EQ(home.device_state()["time"]["timezone"], "Europe/Berlin");
}

}  // namespace
}  // namespace e2e
