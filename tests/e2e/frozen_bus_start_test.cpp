// Starting the program on a machine whose system bus accepts connections and never answers:
// every service probe waits on it (BlueZ, the accounts daemon, fwupd, NetworkManager, the time
// service, power profiles), yet the action socket and the first frame come at once. Bluetooth
// and Users show their loading state and publish nothing meanwhile; once their probes give up,
// Bluetooth shows the simulated device and Users the machine's account files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "harness/peer_guard.hpp"
#include "list_watch.hpp"
#include "os_actions/testing/private_bus.hpp"
#include "serving.hpp"

namespace e2e {
namespace frozen_bus_start_test {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kBluetoothItem = "settings.bluetooth-device:";
constexpr std::string_view kUserItem = "settings.user:sam";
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
    bus.reset();
  }

  std::string listed() {
    const auto out = home.action({"list"});
    EXPECT_EQ(out.status, 0) << out.out;
    return out.out;
  }

  std::unique_ptr<os_actions::testing::PrivateBus> bus;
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
    // The Bluetooth and Users probes still wait on the bus: their sections hold only "open".
    const std::string first = listed();
    EXPECT_NE(first.find("settings.section:bluetooth"), std::string::npos) << first;
    EXPECT_EQ(first.find(kBluetoothItem), std::string::npos) << first;
    EXPECT_EQ(first.find(kUserItem), std::string::npos) << first;
    const auto searched = home.action({"search", "bluetooth"});
    EXPECT_EQ(searched.status, 0) << searched.out;

    // A pane still waiting for its service is drawn at once, in its loading state.
    for (const char* section : {"settings.section:bluetooth", "settings.section:users"}) {
      const std::size_t before = frames_in(frames);
      const auto opened = Clock::now();
      const auto out = home.action({"invoke", section, "open"});
      EXPECT_EQ(out.status, 0) << out.out;
      EXPECT_TRUE(eventually([&] { return frames_in(frames) > before; }, std::chrono::seconds(5))) << section;
      EXPECT_LT(ms_since(opened), 1000) << section;
    }
    // A request for a service still being chosen changes nothing and says so.
    const auto refused = home.action({"invoke", "settings.section:bluetooth", "bluetooth", "value=false"});
    EXPECT_NE(refused.status, 0) << refused.out;
    watch.stop();
    EXPECT_GT(watch.answers(), 0);
    EXPECT_LT(watch.slowest_ms(), 1000);
  }

  // Once the probes give up, the simulated device stands in for Bluetooth. Users reads the
  // machine's account files whether or not the accounts daemon answers: never the simulated
  // accounts.
  std::string later;
  EXPECT_TRUE(eventually(
      [&] {
        later = listed();
        return later.find(kBluetoothItem) != std::string::npos;
      },
      kProbesGiveUp))
      << later;
  EXPECT_EQ(later.find(kUserItem), std::string::npos) << later;
  // With no device named, the simulated device keeps its state in the home's state folder.
  const auto device = read_json(home.dir() / "state" / "zorv" / "simulated-device.json");
  const bool powered_off = device.is_object() && device.contains("bluetooth") &&
                           device["bluetooth"].value("powered", true) == false;
  EXPECT_FALSE(powered_off) << "the refused request changed the device";
}

}  // namespace frozen_bus_start_test
}  // namespace e2e
