// Bluetooth requests from another program: the Settings program serving headless on the
// simulated device, driven with the zorv-action client.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "serving.hpp"

namespace e2e {
namespace bluetooth_serving_test {

constexpr const char* kMouse = "/org/bluez/hci0/dev_F4_73_35_9E_01_22";
constexpr const char* kHeadphones = "/org/bluez/hci0/dev_38_18_4C_12_AB_CD";

// Requests name a device once the section lists it, as a program that read the list would.
class ServingBluetooth : public ServingTest {
 protected:
  void SetUp() override {
    ServingTest::SetUp();
    wait_listed("settings.section:bluetooth", std::string("settings.bluetooth-device:") + kHeadphones);
  }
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

// A pairing still running when the program's end has given the requests waiting their grace:
// the client is told the program ended before the pairing finished, never left with a closed
// connection.
TEST_F(ServingBluetooth, APairingCutShortByTheEndOfTheProgramIsAnsweredFailedWithWhy) {
  home.answer_late("bluetooth", 8000);
  Process client({ZORV_ACTION_BINARY, "invoke", std::string("settings.bluetooth-device:") + kMouse, "pair"},
                 home.env());
  ASSERT_TRUE(client.wait_line("running", std::chrono::seconds(10)).has_value());
  settings->signal(SIGTERM);
  const auto lines = lines_of(client.read_all(std::chrono::seconds(20)));
  const auto client_end = client.wait_exit(std::chrono::seconds(5));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "failed: Settings ended before this finished; it may still be carried out");
  ASSERT_TRUE(client_end.has_value());
  EXPECT_TRUE(WIFEXITED(*client_end) && WEXITSTATUS(*client_end) == 1) << describe_end(client_end);
  EXPECT_TRUE(settings->wait_exit(std::chrono::seconds(20)).has_value()) << "the program did not end";
}

TEST_F(ServingBluetooth, PowerAlreadyOnSucceedsAndTheNextRequestRuns) {
  const auto first = home.action({"invoke", "settings.section:bluetooth", "bluetooth", "value=true"});
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_NE(first.out.find("succeeded: Bluetooth enabled."), std::string::npos) << first.out;
  const auto second = home.action({"invoke", "settings.section:bluetooth", "scan"});
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_NE(second.out.find("succeeded: Bluetooth discovery started."), std::string::npos) << second.out;
}

// Another program switched the adapter or its discovery after the pane read it: each request is
// judged on what the device says when it arrives, so the file ends as asked and the answer says
// what was done.
TEST_F(ServingBluetooth, PowerAndDiscoveryRequestsFollowTheDeviceAsItIsWhenTheyArrive) {
  struct Case {
    const char* name;
    bool powered;
    bool scanning;
    std::vector<std::string> request;
    const char* answer;
    bool powered_after;
    bool scanning_after;
  };
  const std::vector<std::string> on{"bluetooth", "value=true"};
  const std::vector<std::string> off{"bluetooth", "value=false"};
  const std::vector<std::string> scan{"scan"};
  const Case cases[] = {
      {"switched off elsewhere, asked on", false, false, on, "succeeded: Bluetooth enabled.", true, false},
      {"still on, asked on", true, false, on, "succeeded: Bluetooth enabled.", true, false},
      {"on, asked off", true, true, off, "succeeded: Bluetooth disabled.", false, false},
      {"discovery stopped elsewhere, asked to scan", true, false, scan, "succeeded: Bluetooth discovery started.", true,
       true},
      {"discovering, asked to scan", true, true, scan, "succeeded: Bluetooth discovery started.", true, true},
      {"switched off elsewhere, asked to scan", false, false, scan,
       "failed: Could not change Bluetooth discovery: Bluetooth is turned off", false, false},
  };
  ASSERT_EQ(home.action({"invoke", "settings.section:bluetooth", "open"}).status, 0);
  // The pane has read the device: on, discovering.
  ASSERT_NE(home.action({"invoke", "settings.section:bluetooth", "scan"}).out.find("succeeded"), std::string::npos);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    home.change_device("bluetooth", [&c](sim_device::Json& bluetooth) {
      bluetooth["powered"] = c.powered;
      bluetooth["scanning"] = c.scanning;
    });
    std::vector<std::string> args{"invoke", "settings.section:bluetooth"};
    args.insert(args.end(), c.request.begin(), c.request.end());
    const auto answer = home.action(args);
    EXPECT_NE(answer.out.find(c.answer), std::string::npos) << answer.out;
    const auto after = home.device_state()["bluetooth"];
    EXPECT_EQ(after["powered"].get<bool>(), c.powered_after);
    EXPECT_EQ(after["scanning"].get<bool>(), c.scanning_after);
  }
}

TEST_F(ServingBluetooth, ForgetWithoutConfirmationIsRefusedAndKeepsTheDevice) {
  const auto result = home.action({"invoke", std::string("settings.bluetooth-device:") + kHeadphones, "forget"});
  EXPECT_NE(result.out.find("refused"), std::string::npos) << result.out;
  EXPECT_EQ(home.device_state()["bluetooth"]["devices"].size(), 2u);
}

// A Bluetooth service that stops answering (the simulated adapter told to wait half a minute
// before each answer) holds up neither the program nor other programs' requests: `list` keeps
// answering within a second, with the Bluetooth pane open and its reading under way.
class FrozenBluetooth : public ServingTest {
 protected:
  void SetUp() override {
    nlohmann::json device = nlohmann::json::object();
    device["bluetooth"] = {{"powered", true},
                           {"scanning", false},
                           {"answer_delay_ms", 30000},
                           {"devices",
                            {{{"path", kHeadphones}, {"address", "38:18:4C:12:AB:CD"}, {"name", "WH-1000XM4"},
                              {"paired", true}, {"trusted", true}, {"connected", true}}}}};
    std::ofstream(home.device()) << device.dump();
    serve();
  }

  // Runs `list` and says how long the program took to answer it (the client's own start aside).
  std::chrono::milliseconds timed_list(std::string& out) {
    const auto overhead = home.client_overhead();
    const auto started = std::chrono::steady_clock::now();
    const auto listed = home.action({"list"});
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    EXPECT_EQ(listed.status, 0) << listed.out;
    out = listed.out;
    return took - overhead;
  }
};

TEST_F(FrozenBluetooth, ListKeepsAnsweringWithinASecondWhileThePaneWaitsOnTheService) {
  std::string out;
  EXPECT_LT(timed_list(out), std::chrono::seconds(1));
  EXPECT_NE(out.find("settings.section:bluetooth"), std::string::npos) << out;

  const auto opened = home.action({"invoke", "settings.section:bluetooth", "open"});
  ASSERT_EQ(opened.status, 0) << opened.out;
  for (int i = 0; i < 3; ++i) {
    EXPECT_LT(timed_list(out), std::chrono::seconds(1)) << "list " << i << " with the Bluetooth pane open";
  }
  // The window still changes panes while the Bluetooth reading hangs.
  const auto away = home.action({"invoke", "settings.section:sound", "open"});
  EXPECT_EQ(away.status, 0) << away.out;
  EXPECT_LT(timed_list(out), std::chrono::seconds(1));
  EXPECT_FALSE(settings->wait_exit(std::chrono::milliseconds(0))) << "the program ended";
}

}  // namespace bluetooth_serving_test
}  // namespace e2e
