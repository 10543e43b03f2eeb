// Bluetooth requests from another program: the Settings program serving headless on the
// simulated device, driven with the zorv-action client.
#include <gtest/gtest.h>

#include <sstream>

#include "settings_home.hpp"

namespace e2e {
namespace {

constexpr const char* kMouse = "/org/bluez/hci0/dev_F4_73_35_9E_01_22";
constexpr const char* kHeadphones = "/org/bluez/hci0/dev_38_18_4C_12_AB_CD";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class ServingBluetooth : public ::testing::Test {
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

TEST_F(ServingBluetooth, PairingADeviceReportsRunningThenPairedAndConnected) {
  const auto result = home.action({"invoke", std::string("settings.bluetooth-device:") + kMouse, "pair"});
  ASSERT_EQ(result.status, 0) << result.out;
  const auto lines = lines_of(result.out);
  ASSERT_EQ(lines.size(), 2u) << result.out;
  EXPECT_EQ(lines[0], "running");
  EXPECT_EQ(lines[1], "succeeded: MX Master 3S is paired and connected.");
  const auto devices = home.device_state()["bluetooth"]["devices"];
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_TRUE(devices[1]["paired"].get<bool>());
  EXPECT_TRUE(devices[1]["connected"].get<bool>());
}

TEST_F(ServingBluetooth, PowerAlreadyOnSucceedsAndTheNextRequestRuns) {
  const auto first = home.action({"invoke", "settings.section:bluetooth", "bluetooth", "value=true"});
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_NE(first.out.find("succeeded: Bluetooth enabled."), std::string::npos) << first.out;
  const auto second = home.action({"invoke", "settings.section:bluetooth", "scan"});
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_NE(second.out.find("succeeded: Bluetooth discovery started."), std::string::npos) << second.out;
}

TEST_F(ServingBluetooth, ForgetWithoutConfirmationIsRefusedAndKeepsTheDevice) {
  const auto result = home.action({"invoke", std::string("settings.bluetooth-device:") + kHeadphones, "forget"});
  EXPECT_NE(result.out.find("refused"), std::string::npos) << result.out;
  EXPECT_EQ(home.device_state()["bluetooth"]["devices"].size(), 2u);
}

}  // namespace
}  // namespace e2e
