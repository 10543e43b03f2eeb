// Printer requests from another program, carried out by the Printers pane of the running program
// on the simulated device.
#include <gtest/gtest.h>

#include <sstream>

#include "settings_home.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;

class ServingPrinters : public ::testing::Test {
 protected:
  void SetUp() override {
    settings = std::make_unique<Process>(
        std::vector<std::string>{ZORV_SETTINGS_BINARY},
        home.env_with({{"ZORV_UI_BACKEND", "headless"}, {"ZORV_HEADLESS_SERVE", "1"}}));
    ASSERT_TRUE(settings->started());
    ASSERT_TRUE(home.wait_for_socket(*settings)) << "the program never opened its action socket";
  }

  SettingsHome home;
  std::unique_ptr<Process> settings;
};

TEST_F(ServingPrinters, PauseRefreshAndRemoveEachEndWithTheirOutcome) {
  const auto pause = home.action({"invoke", "settings.printer:Office_LaserJet", "pause"});
  ASSERT_EQ(pause.status, 0) << pause.out;
  EXPECT_EQ(pause.out, "running\nsucceeded: Printer operation completed.\n");
  EXPECT_EQ(home.device_state()["printing"]["queues"][0]["state"].get<int>(), 2);

  // The runner took the next request: the first one did not stay open.
  const auto refresh = home.action({"invoke", "settings.section:printers", "refresh"});
  ASSERT_EQ(refresh.status, 0) << refresh.out;
  EXPECT_EQ(refresh.out, "running\nsucceeded: Printer list refreshed.\n");

  // A paused queue offers "enable" now that the catalogue is rebuilt from the live state.
  const auto enable = home.action({"invoke", "settings.printer:Office_LaserJet", "enable"});
  ASSERT_EQ(enable.status, 0) << enable.out;
  EXPECT_EQ(home.device_state()["printing"]["queues"][0]["state"].get<int>(), 0);

  const auto unconfirmed = home.action({"invoke", "settings.printer:Office_LaserJet", "remove"});
  EXPECT_NE(unconfirmed.status, 0) << unconfirmed.out;
  const auto remove = home.action({"invoke", "settings.printer:Office_LaserJet", "remove", "--confirm"});
  ASSERT_EQ(remove.status, 0) << remove.out;
  EXPECT_EQ(remove.out, "running\nsucceeded: Confirm the removal of Office_LaserJet in the Printers pane.\n");
  // Nothing is removed until the person confirms in the pane.
  EXPECT_EQ(home.device_state()["printing"]["queues"].size(), 1u);
}

}  // namespace
}  // namespace e2e
