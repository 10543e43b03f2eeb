// Network requests from another program: the Settings program serving headless on the simulated
// device with the Network pane as its first pane, driven with the zorv-action client.
#include <gtest/gtest.h>


#include "serving.hpp"

namespace e2e {
namespace {

class ServingNetwork : public ServingTest {
 protected:
  Finished invoke(const std::vector<std::string>& words) const {
    return ServingTest::invoke("settings.section:network", words);
  }
};

TEST_F(ServingNetwork, WifiOffRunsThenSucceedsAndTheSameRequestAgainEndsToo) {
  auto run = invoke({"wifi", "value=false"});
  ASSERT_EQ(run.status, 0) << run.out;
  auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0], "running");
  EXPECT_EQ(lines[1], "succeeded: Wi-Fi disabled.");
  EXPECT_FALSE(home.device_state()["network"]["wifi"]["enabled"].get<bool>());

  // Already off: it ends at once, and the runner takes the next request.
  run = invoke({"wifi", "value=false"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("succeeded: Wi-Fi disabled."), std::string::npos) << run.out;
  run = invoke({"disable-wired"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("succeeded: Wired networking disabled."), std::string::npos) << run.out;
  EXPECT_FALSE(home.device_state()["network"]["wired"]["enabled"].get<bool>());
}

TEST_F(ServingNetwork, EnableHotspotRunsThenSucceedsAndTheDeviceHasItOn) {
  auto run = invoke({"enable-hotspot"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(lines_of(run.out), (std::vector<std::string>{"running", "succeeded: hotspot enabled."}));
  EXPECT_TRUE(home.device_state()["network"]["radio"]["hotspot"].get<bool>());
}

TEST_F(ServingNetwork, AirplaneModeTwiceEndsBothTimesAndTheNextRequestRuns) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto run = invoke({"enable-airplane-mode"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("succeeded: airplane enabled."), std::string::npos) << run.out;
    EXPECT_TRUE(home.device_state()["network"]["airplane_mode"].get<bool>());
  }
  auto run = invoke({"disable-airplane-mode"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("succeeded: airplane disabled."), std::string::npos) << run.out;
  EXPECT_FALSE(home.device_state()["network"]["airplane_mode"].get<bool>());
}

TEST_F(ServingNetwork, DiagnosticsAndRefreshEndInTheirTextsAndAWrongTypeIsRefused) {
  auto run = invoke({"run-diagnostics"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("succeeded: Network diagnostics completed."), std::string::npos) << run.out;
  run = invoke({"refresh"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("succeeded: Network list refreshed."), std::string::npos) << run.out;
  // A value of the wrong type is refused, never read as off.
  run = invoke({"wifi", "value=0"});
  EXPECT_NE(run.status, 0) << run.out;
  EXPECT_TRUE(home.device_state()["network"]["wifi"]["enabled"].get<bool>());
}

}  // namespace
}  // namespace e2e
