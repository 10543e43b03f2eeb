// Bluetooth on the machine's BlueZ, here a stand-in on a private system bus, while that bus stops
// answering (its daemon stopped with SIGSTOP): `list` and `search` keep answering within a
// second, the devices stay listed with their last titles, and a pairing ends with its own
// truthful outcome, then pairs once the bus answers again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>
#include <string>
#include <string_view>

#include "harness/peer_guard.hpp"
#include "list_watch.hpp"
#include "os_actions/testing/bus_standins.hpp"
#include "os_actions/testing/private_bus.hpp"
#include "serving.hpp"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kKeyboard = "/org/bluez/hci0/dev_AA_BB_CC_00_00_01";
constexpr const char* kMouse = "/org/bluez/hci0/dev_AA_BB_CC_00_00_02";

// How long the program took to answer `args` (the client's own start aside).
long answer_ms(const SettingsHome& home, const std::vector<std::string>& args) {
  const auto overhead = home.client_overhead();
  const auto started = Clock::now();
  const auto out = home.action(args);
  EXPECT_EQ(out.status, 0) << out.out;
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started - overhead).count();
}

class FrozenBusServices : public ServingTest {
 protected:
  void SetUp() override {
    auto started = os_actions::testing::PrivateBus::start();
    ZORV_REQUIRE_PEER(started, started.error());
    bus = std::move(*started);
    auto served = os_actions::testing::BusService::start(bus->address(), [this](sd_bus* b) { return bluez.serve_on(b); });
    ASSERT_TRUE(served) << served.error();
    service = std::move(*served);
    serve(home.machine_services(bus->address()));
  }
  void TearDown() override {
    settings.reset();
    service.reset();
    bus.reset();
  }

  std::string listed() { return home.action({"list"}).out; }

  os_actions::testing::BluezStandin bluez{{
      {.path = kKeyboard, .address = "AA:BB:CC:00:00:01", .alias = "Desk Keyboard", .paired = 1, .trusted = 1,
       .connected = 1},
      {.path = kMouse, .address = "AA:BB:CC:00:00:02", .alias = "Travel Mouse"},
  }};
  std::unique_ptr<os_actions::testing::PrivateBus> bus;
  std::unique_ptr<os_actions::testing::BusService> service;
};

TEST_F(FrozenBusServices, ListingsAndAPairingOnAFrozenBusStayTruthfulAndNeverHoldUpTheProgram) {
  std::string out;
  ASSERT_TRUE(eventually(
      [&] {
        out = listed();
        return out.find(kMouse) != std::string::npos && out.find("Travel Mouse") != std::string::npos;
      },
      std::chrono::seconds(20)))
      << out;
  EXPECT_NE(out.find("Desk Keyboard"), std::string::npos) << out;

  bus->freeze();
  ListWatch watch(home);
  // Each BlueZ call waits for its own limit before it fails: the pairing, then the pane's reading
  // after it; the client waits longer than the program's own limits.
  auto paired = std::async(std::launch::async, [&] {
    return run({ZORV_ACTION_BINARY, "invoke", std::string("settings.bluetooth-device:") + kMouse, "pair"}, home.env(),
               std::chrono::seconds(150));
  });
  EXPECT_LT(answer_ms(home, {"search", "bluetooth"}), 1000);
  const Finished frozen_pair = paired.get();
  // BlueZ never answered: the pairing fails, and says so; nothing claims the device paired.
  EXPECT_NE(frozen_pair.out.find("failed"), std::string::npos) << frozen_pair.out;
  EXPECT_EQ(bluez.device(kMouse).paired, 0);

  // A reading has timed out meanwhile; the devices stay listed as last read.
  out = listed();
  EXPECT_NE(out.find(kMouse), std::string::npos) << out;
  EXPECT_NE(out.find("Travel Mouse"), std::string::npos) << out;
  EXPECT_NE(out.find("Desk Keyboard"), std::string::npos) << out;
  watch.stop();
  EXPECT_GT(watch.answers(), 0);
  EXPECT_LT(watch.slowest_ms(), 1000);

  bus->thaw();
  const auto again = home.action({"invoke", std::string("settings.bluetooth-device:") + kMouse, "pair"});
  EXPECT_NE(again.out.find("succeeded"), std::string::npos) << again.out;
  EXPECT_EQ(bluez.device(kMouse).paired, 1);
  EXPECT_EQ(bluez.device(kMouse).connected, 1);
}

// The first account of this machine a person signs in with (as the Users section lists them),
// read from the machine's account file; none when it has no such account.
std::optional<std::pair<std::string, unsigned>> first_login_account() {
  std::ifstream passwd("/etc/passwd");
  for (std::string line; std::getline(passwd, line);) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, ':');) fields.push_back(field);
    if (fields.size() < 7) continue;
    const unsigned long uid = std::strtoul(fields[2].c_str(), nullptr, 10);
    if (uid < 1000 || uid >= 60000 || fields[6].ends_with("nologin") || fields[6].ends_with("false")) continue;
    return std::pair(fields[0], static_cast<unsigned>(uid));
  }
  return std::nullopt;
}

// The accounts daemon, here a stand-in on the private bus, keeps each account's automatic login;
// the accounts themselves are this machine's and are only read.
class FrozenBusUsers : public ServingTest {
 protected:
  void SetUp() override {
    account = first_login_account();
    ZORV_REQUIRE_PEER(account, "this machine has no account a person signs in with");
    auto started = os_actions::testing::PrivateBus::start();
    ZORV_REQUIRE_PEER(started, started.error());
    bus = std::move(*started);
    accounts = std::make_unique<os_actions::testing::AccountsStandin>(
        std::vector<os_actions::testing::StandinUser>{{.name = account->first, .uid = account->second, .automatic_login = 1}});
    auto served =
        os_actions::testing::BusService::start(bus->address(), [this](sd_bus* b) { return accounts->serve_on(b); });
    ASSERT_TRUE(served) << served.error();
    service = std::move(*served);
    serve(home.machine_services(bus->address()));
  }
  void TearDown() override {
    settings.reset();
    service.reset();
    bus.reset();
  }

  [[nodiscard]] std::string item() const { return "settings.user:" + account->first; }
  std::string described() { return home.action({"--json", "list", item()}).out; }

  std::optional<std::pair<std::string, unsigned>> account;
  std::unique_ptr<os_actions::testing::AccountsStandin> accounts;
  std::unique_ptr<os_actions::testing::PrivateBus> bus;
  std::unique_ptr<os_actions::testing::BusService> service;
};

TEST_F(FrozenBusUsers, AutomaticLoginStaysAsLastReadAndAChangeOnAFrozenBusSaysItFailed) {
  std::string out;
  ASSERT_TRUE(eventually(
      [&] {
        out = described();
        return out.find("Disable automatic login") != std::string::npos;
      },
      std::chrono::seconds(20)))
      << out;

  bus->freeze();
  ListWatch watch(home);
  auto changed = std::async(std::launch::async, [&] {
    return run({ZORV_ACTION_BINARY, "invoke", "--confirm", item(), "set-autologin"}, home.env(),
               std::chrono::seconds(150));
  });
  EXPECT_LT(answer_ms(home, {"search", "users"}), 1000);
  const Finished frozen_change = changed.get();
  EXPECT_NE(frozen_change.out.find("failed"), std::string::npos) << frozen_change.out;
  EXPECT_TRUE(accounts->automatic_login(account->first));
  // A reading has timed out meanwhile; the account keeps the action its last reading gave it.
  out = described();
  EXPECT_NE(out.find("Disable automatic login"), std::string::npos) << out;
  watch.stop();
  EXPECT_GT(watch.answers(), 0);
  EXPECT_LT(watch.slowest_ms(), 1000);

  bus->thaw();
  const auto again = run({ZORV_ACTION_BINARY, "invoke", "--confirm", item(), "set-autologin"}, home.env(),
                         std::chrono::seconds(60));
  EXPECT_NE(again.out.find("succeeded"), std::string::npos) << again.out;
  EXPECT_FALSE(accounts->automatic_login(account->first));
}

}  // namespace
}  // namespace e2e
