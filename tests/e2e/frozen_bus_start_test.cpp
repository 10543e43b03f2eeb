// Starting the program on a machine whose system bus accepts connections and never answers:
// every service probe waits on it (BlueZ, the accounts daemon, fwupd, NetworkManager, the time
// service, power profiles), yet the action socket and the first frame come at once. Bluetooth
// shows its loading state and publishes nothing meanwhile; Users reads the machine's account
// files at once, never the simulated accounts, and waits only with automatic login. Once the
// probes give up, Bluetooth is unavailable with its reason (no device is named, so nothing stands
// in), and it takes BlueZ at its next opening once the bus answers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "harness/peer_guard.hpp"
#include "list_watch.hpp"
#include "os_actions/testing/bus_standins.hpp"
#include "os_actions/testing/private_bus.hpp"
#include "serving.hpp"

namespace e2e {
namespace frozen_bus_start_test {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kBluetoothItem = "settings.bluetooth-device:";
constexpr std::string_view kUserItem = "settings.user:sam";
constexpr const char* kMouse = "/org/bluez/hci0/dev_AA_BB_CC_00_00_02";
// The probes' own limits (BlueZ and the accounts daemon take longest), with room for a slow build.
constexpr auto kProbesGiveUp = std::chrono::seconds(25);

long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

class FrozenSystemBus : public ServingTest {
 protected:
  void SetUp() override {
    auto started = os_actions::testing::PrivateBus::start();
    ZORV_REQUIRE_PEER(started, started.error());
    bus = std::move(*started);
    bus->freeze();
    fs::create_directories(frames);
  }
  void TearDown() override {
    settings.reset();
    service.reset();
    bus.reset();
  }

  std::string listed() {
    const auto out = home.action({"list"});
    EXPECT_EQ(out.status, 0) << out.out;
    return out.out;
  }

  os_actions::testing::BluezStandin bluez{{
      {.path = kMouse, .address = "AA:BB:CC:00:00:02", .alias = "Travel Mouse"},
  }};
  std::unique_ptr<os_actions::testing::PrivateBus> bus;
  std::unique_ptr<os_actions::testing::BusService> service;
  fs::path frames = home.dir() / "frames";
};

TEST_F(FrozenSystemBus, SocketAndFirstFrameComeWithinTwoSecondsAndWaitingPanesPublishNothing) {
  const auto start = Clock::now();
  Env env = home.machine_services(bus->address());
  env.emplace_back("ZORV_HEADLESS_FRAMES", frames.string());
  serve(env);
  const long socket_ms = ms_since(start);
  ASSERT_TRUE(eventually([&] { return frames_in(frames) > 0; }, std::chrono::seconds(30)));
  const long frame_ms = ms_since(start);
  std::printf("start behind a frozen system bus: socket after %ld ms, first frame after %ld ms\n", socket_ms,
              frame_ms);
  EXPECT_LT(socket_ms, 2000);
  EXPECT_LT(frame_ms, 2000);

  {
    ListWatch watch(home);
    // The Bluetooth probe still waits on the bus: its section holds only "open". No simulated
    // account stands in for the machine's.
    const std::string first = listed();
    EXPECT_NE(first.find("settings.section:bluetooth"), std::string::npos) << first;
    EXPECT_EQ(first.find(kBluetoothItem), std::string::npos) << first;
    EXPECT_EQ(first.find(kUserItem), std::string::npos) << first;
    const auto searched = home.action({"search", "bluetooth"});
    EXPECT_EQ(searched.status, 0) << searched.out;

    // A pane is drawn at once: Bluetooth in its loading state, Users with the account files.
    for (const char* section : {"settings.section:bluetooth", "settings.section:users"}) {
      const std::size_t before = frames_in(frames);
      const auto opened = Clock::now();
      const auto out = home.action({"invoke", section, "open"});
      EXPECT_EQ(out.status, 0) << out.out;
      EXPECT_TRUE(eventually([&] { return frames_in(frames) > before; }, std::chrono::seconds(5))) << section;
      EXPECT_LT(ms_since(opened), 1000) << section;
    }
    // A request for a service still being chosen changes nothing and says so.
    // Refresh is the action of an absent service's pane; while the service is still looked for
    // it is answered the same way, not as an action the section lacks.
    constexpr std::string_view kStillChoosing =
        "failed: the system service is still being looked for; nothing was changed, try again in a moment";
    for (const std::vector<std::string>& request : {std::vector<std::string>{"bluetooth", "value=false"},
                                                    std::vector<std::string>{"refresh"}}) {
      std::vector<std::string> words{"invoke", "settings.section:bluetooth"};
      words.insert(words.end(), request.begin(), request.end());
      const auto refused = home.action(words);
      EXPECT_NE(refused.status, 0) << refused.out;
      EXPECT_NE(refused.out.find(kStillChoosing), std::string::npos) << request[0] << ": " << refused.out;
    }
    watch.stop();
    EXPECT_GT(watch.answers(), 0);
    EXPECT_LT(watch.slowest_ms(), 1000);
  }

  // Once the probes give up, Bluetooth is unavailable and says why; nothing invented stands in.
  const std::string absent = "Bluetooth is not available on this device: BlueZ does not answer on the system bus";
  Finished refused_later;
  EXPECT_TRUE(eventually(
      [&] {
        refused_later = home.action({"invoke", "settings.section:bluetooth", "bluetooth", "value=false"});
        return refused_later.out.find(absent) != std::string::npos;
      },
      kProbesGiveUp))
      << refused_later.out;
  EXPECT_NE(refused_later.status, 0) << refused_later.out;
  const std::string later = listed();
  EXPECT_EQ(later.find(kBluetoothItem), std::string::npos) << later;
  EXPECT_EQ(later.find(kUserItem), std::string::npos) << later;
  // With no device named, no simulated device is made up in the home's state folder.
  EXPECT_FALSE(fs::exists(home.dir() / "state" / "zorv" / "simulated-device.json"));

  // BlueZ comes up: the bus answers again and carries the stand-in's object tree. The next
  // opening of Bluetooth asks again and takes it, and a pairing reaches it.
  bus->thaw();
  auto served = os_actions::testing::BusService::start(bus->address(), [this](sd_bus* b) { return bluez.serve_on(b); });
  ASSERT_TRUE(served) << served.error();
  service = std::move(*served);
  EXPECT_EQ(home.action({"invoke", "settings.section:bluetooth", "open"}).status, 0);
  std::string answered;
  EXPECT_TRUE(eventually(
      [&] {
        answered = listed();
        return answered.find(kMouse) != std::string::npos;
      },
      kProbesGiveUp))
      << answered;
  const auto paired = home.action({"invoke", std::string("settings.bluetooth-device:") + kMouse, "pair"});
  EXPECT_NE(paired.out.find("succeeded"), std::string::npos) << paired.out;
  EXPECT_EQ(bluez.device(kMouse).paired, 1);
}

}  // namespace frozen_bus_start_test
}  // namespace e2e
