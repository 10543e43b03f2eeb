// Bluetooth on the machine's BlueZ, here a stand-in on a private system bus, while that bus stops
// answering (its daemon stopped with SIGSTOP): `list` and `search` keep answering within a
// second, the devices stay listed with their last titles, and a pairing ends with its own
// truthful outcome, then pairs once the bus answers again.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>
#include <string>
#include <string_view>

#include "harness/host_files.hpp"
#include "harness/peer_guard.hpp"
#include "harness/private_namespace.hpp"
#include "frames.hpp"
#include "list_watch.hpp"
#include "os_actions/testing/bus_standins.hpp"
#include "os_actions/testing/private_bus.hpp"
#include "os_actions/users.hpp"
#include "serving.hpp"

namespace e2e {
namespace frozen_bus_services_test {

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
    start_bus();
    serve(home.machine_services(bus->address()));
  }
  void start_bus() {
    auto started = os_actions::testing::PrivateBus::start();
    ZORV_REQUIRE_PEER(started, started.error());
    bus = std::move(*started);
    auto served = os_actions::testing::BusService::start(bus->address(), [this](sd_bus* b) { return bluez.serve_on(b); });
    ASSERT_TRUE(served) << served.error();
    service = std::move(*served);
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

// The discovery children the program started (bluetoothctl), by process id.
std::vector<pid_t> discovery_children(pid_t parent) { return children_named(parent, "bluetoothctl"); }

// Discovery ends by itself (its bluetoothctl child ends, and BlueZ stops discovering as the
// child leaves the bus): the next `scan` reads the adapter anew and starts discovery again,
// instead of answering from the reading taken while it ran.
TEST_F(FrozenBusServices, DiscoveryThatEndedByItselfIsStartedAgainByTheNextScan) {
  ZORV_REQUIRE_PEER(std::filesystem::exists("/usr/bin/bluetoothctl"), "bluez is not installed (no bluetoothctl)");
  ASSERT_TRUE(eventually([&] { return listed().find(kMouse) != std::string::npos; }, std::chrono::seconds(20)));
  ASSERT_EQ(home.action({"invoke", "settings.section:bluetooth", "open"}).status, 0);

  const auto first = home.action({"invoke", "settings.section:bluetooth", "scan"});
  EXPECT_NE(first.out.find("succeeded: Bluetooth discovery started."), std::string::npos) << first.out;
  ASSERT_TRUE(eventually([&] { return bluez.discovering(); }, std::chrono::seconds(10))) << "bluetoothctl never asked";
  EXPECT_EQ(bluez.discovery_starts(), 1);
  // Asked again while it discovers: already started, nothing asked of BlueZ.
  const auto again = home.action({"invoke", "settings.section:bluetooth", "scan"});
  EXPECT_NE(again.out.find("succeeded: Bluetooth discovery started."), std::string::npos) << again.out;
  EXPECT_EQ(bluez.discovery_starts(), 1);

  const auto children = discovery_children(settings->pid());
  ASSERT_EQ(children.size(), 1u);
  ASSERT_EQ(::kill(children[0], SIGTERM), 0);
  ASSERT_TRUE(eventually([&] { return !bluez.discovering(); }, std::chrono::seconds(10)));

  const auto restarted = home.action({"invoke", "settings.section:bluetooth", "scan"});
  EXPECT_NE(restarted.out.find("succeeded: Bluetooth discovery started."), std::string::npos) << restarted.out;
  EXPECT_TRUE(eventually([&] { return bluez.discovering(); }, std::chrono::seconds(10)));
  EXPECT_EQ(bluez.discovery_starts(), 2);
}

// The same, the program drawing its frames (ZORV_HEADLESS_FRAMES) from the start, on Sound.
class FrozenBusBluetoothFrames : public FrozenBusServices {
 protected:
  void SetUp() override {
    start_bus();
    std::filesystem::create_directories(frames);
    Env env = home.machine_services(bus->address());
    env.emplace_back("ZORV_HEADLESS_FRAMES", frames.string());
    serve(env, std::nullopt, "settings.section:sound");
  }
  // Where the content starts, right of the sidebar.
  static constexpr int kContentX = 280;
  const std::filesystem::path frames = home.dir() / "frames";
};

// Bluetooth opened while the bus does not answer: the card says its devices could not be read, in
// a failure's colour, and draws no list it did not read. Once the bus answers, the shown pane reads
// again by itself and draws what a reading draws, with no input.
TEST_F(FrozenBusBluetoothFrames, AListThatCouldNotBeReadIsSaidAndReadAgainOnceTheBusAnswers) {
  ASSERT_TRUE(eventually([&] { return listed().find(kMouse) != std::string::npos; }, std::chrono::seconds(20)));
  // The pane as read, to compare with.
  ASSERT_EQ(home.action({"invoke", "settings.section:bluetooth", "open"}).status, 0);
  const auto read = settled_frame(frames);
  ASSERT_FALSE(read.empty()) << "nothing was drawn";
  ASSERT_EQ(danger_pixels(read, kContentX), std::size_t{0}) << read << " draws a failure";
  ASSERT_EQ(home.action({"invoke", "settings.section:sound", "open"}).status, 0);
  (void)settled_frame(frames);

  bus->freeze();
  ASSERT_EQ(home.action({"invoke", "settings.section:bluetooth", "open"}).status, 0);
  std::filesystem::path unread;
  ASSERT_TRUE(eventually(
      [&] {
        unread = last_frame(frames);
        return !unread.empty() && danger_pixels(unread, kContentX).value_or(0) > 50;
      },
      std::chrono::seconds(20)))
      << "the pane never said its devices could not be read";
  EXPECT_NE(differing(unread, read, kContentX), 0u);

  bus->thaw();
  const auto thawed = Clock::now();
  EXPECT_TRUE(eventually(
      [&] {
        const auto last = last_frame(frames);
        return !last.empty() && differing(last, read, kContentX) == 0;
      },
      std::chrono::seconds(12)))
      << "the pane never drew the devices once the bus answered";
  EXPECT_LT(Clock::now() - thawed, std::chrono::seconds(12));
}

// Bluetooth opened while BlueZ cannot be read (gone from the bus, or the bus frozen), then BlueZ
// answering: within 6 s, with no input, the pane draws the adapter and its devices as read. Until
// then no control claims a value: the power switch is drawn unknown and takes no input, discovery
// takes no press, no device is drawn, and the devices' line offers its Refresh.
class BlueZAnsweringLater : public FrozenBusServices {
 protected:
  void SetUp() override {
    start_bus();
    serve_reporting();
  }
  void serve_reporting() {
    Env env = home.machine_services(bus->address());
    env.emplace_back(zorv_ui::launch::kWindowReportVariable, report().string());
    serve(env);
  }
  [[nodiscard]] std::filesystem::path report() const { return home.dir() / "report.json"; }
  [[nodiscard]] std::optional<zorv_ui::launch::ReportedControl> drawn(std::string_view id) const {
    for (auto& c : drawn_controls(report())) {
      if (c.id == id && c.option.empty()) return c;
    }
    return std::nullopt;
  }
  [[nodiscard]] bool offers_refresh() const { return draws(report(), "bluetooth.devices.refresh"); }
  [[nodiscard]] bool draws_devices() const {
    return draws(report(), "bluetooth.toggle", "on") &&
           draws(report(), std::string("settings.bluetooth.pair.") + (kMouse + std::string_view(kMouse).rfind('/') + 1));
  }
};

TEST_F(BlueZAnsweringLater, ThePaneDrawsWhatItReadsWithinSixSecondsWithNoInput) {
  enum class Fault { gone, frozen };
  for (const Fault fault : {Fault::gone, Fault::frozen}) {
    SCOPED_TRACE(fault == Fault::gone ? "BlueZ gone from the bus" : "the bus frozen");
    if (!settings) serve_reporting();
    // Chosen while BlueZ answers; it fails before the pane is opened.
    ASSERT_TRUE(eventually([&] { return listed().find(kMouse) != std::string::npos; }, std::chrono::seconds(20)));
    if (fault == Fault::gone) {
      service.reset();
    } else {
      bus->freeze();
    }
    ASSERT_EQ(home.action({"open", "settings.section:bluetooth#open"}).status, 0);
    ASSERT_TRUE(eventually([&] { return offers_refresh(); }, std::chrono::seconds(30)))
        << "the devices' line never offered its Refresh";
    const auto power = drawn("bluetooth.toggle");
    ASSERT_TRUE(power);
    EXPECT_TRUE(power->disabled && power->value != "on" && power->value != "off") << power->value;
    const auto scan = drawn("settings.bluetooth.scan");
    ASSERT_TRUE(scan);
    EXPECT_TRUE(scan->disabled) << "discovery, never read, took input";
    EXPECT_FALSE(draws_devices());

    if (fault == Fault::gone) {
      auto served =
          os_actions::testing::BusService::start(bus->address(), [this](sd_bus* b) { return bluez.serve_on(b); });
      ASSERT_TRUE(served) << served.error();
      service = std::move(*served);
    } else {
      bus->thaw();
    }
    const auto answered = Clock::now();
    ASSERT_TRUE(eventually([&] { return draws_devices(); }, std::chrono::seconds(30)))
        << "the devices were never drawn";
    EXPECT_LT(Clock::now() - answered, std::chrono::seconds(6));
    EXPECT_FALSE(offers_refresh());
    settings.reset();
  }
}

// The discovery child lives only as long as the program that started it: it ends with the
// program's end step on a SIGTERM, and by the kernel when the program is killed outright.
TEST_F(FrozenBusServices, TheDiscoveryChildEndsWithTheProgramHoweverItEnds) {
  ZORV_REQUIRE_PEER(std::filesystem::exists("/usr/bin/bluetoothctl"), "bluez is not installed (no bluetoothctl)");
  // SIGKILL last: it leaves the program's socket behind for a next start.
  for (const int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGKILL");
    if (!settings) serve(home.machine_services(bus->address()));
    ASSERT_TRUE(eventually([&] { return listed().find(kMouse) != std::string::npos; }, std::chrono::seconds(20)));
    ASSERT_EQ(home.action({"invoke", "settings.section:bluetooth", "open"}).status, 0);
    const auto scan = home.action({"invoke", "settings.section:bluetooth", "scan"});
    ASSERT_NE(scan.out.find("succeeded: Bluetooth discovery started."), std::string::npos) << scan.out;
    ASSERT_TRUE(eventually([&] { return bluez.discovering(); }, std::chrono::seconds(10))) << "bluetoothctl never asked";
    const auto children = discovery_children(settings->pid());
    ASSERT_EQ(children.size(), 1u);

    settings->signal(sig);
    ASSERT_TRUE(settings->wait_exit(std::chrono::seconds(10))) << "the program did not end";
    settings.reset();
    EXPECT_TRUE(eventually([&] { return !still_runs(children[0]); }, std::chrono::seconds(1)))
        << "the discovery child outlived the program";
    EXPECT_TRUE(eventually([&] { return !bluez.discovering(); }, std::chrono::seconds(10)));
  }
}

// A BlueZ that stays on the bus but stops answering for its object list: a refresh is one
// reading, and a reading ends at its first time-out (one busctl limit, 10 s), not one per value.
TEST_F(FrozenBusServices, ARefreshAgainstADaemonThatStoppedAnsweringFailsAtItsFirstTimeOut) {
  ASSERT_TRUE(eventually([&] { return listed().find(kMouse) != std::string::npos; }, std::chrono::seconds(20)));
  ASSERT_EQ(home.action({"invoke", "settings.section:bluetooth", "open"}).status, 0);
  const auto ready = home.action({"invoke", "settings.section:bluetooth", "refresh"});
  ASSERT_NE(ready.out.find("succeeded: Bluetooth devices refreshed."), std::string::npos) << ready.out;

  bluez.stop_answering_object_list();
  const auto overhead = home.client_overhead();
  const auto started = Clock::now();
  const auto refreshed =
      home.action({"invoke", "settings.section:bluetooth", "refresh"}, std::chrono::seconds(60));
  const auto took = Clock::now() - started - overhead;
  EXPECT_NE(refreshed.out.find("failed: Could not refresh Bluetooth devices: /usr/bin/busctl timed out after 10 seconds"), std::string::npos)
      << refreshed.out;
  EXPECT_LT(took, std::chrono::seconds(12));
}

// A request on one device is checked against the reading the pane's worker takes anyway: on a bus
// that stopped answering (its daemon stopped with SIGSTOP) it fails at that reading's time-out,
// not after a look-up of its own and then the reading after it.
TEST_F(FrozenBusServices, ADeviceRequestOnAFrozenBusFailsAtItsFirstTimeOut) {
  ASSERT_TRUE(eventually([&] { return listed().find(kKeyboard) != std::string::npos; }, std::chrono::seconds(20)));
  ASSERT_EQ(home.action({"invoke", "settings.section:bluetooth", "open"}).status, 0);
  const auto ready = home.action({"invoke", "settings.section:bluetooth", "refresh"});
  ASSERT_NE(ready.out.find("succeeded: Bluetooth devices refreshed."), std::string::npos) << ready.out;

  bus->freeze();
  const auto overhead = home.client_overhead();
  const auto started = Clock::now();
  const auto disconnected = home.action({"invoke", std::string("settings.bluetooth-device:") + kKeyboard, "disconnect"},
                                        std::chrono::seconds(60));
  const auto took = Clock::now() - started - overhead;
  EXPECT_NE(disconnected.out.find(
                "failed: Could not disconnect Desk Keyboard: /usr/bin/busctl timed out after 10 seconds"),
            std::string::npos)
      << disconnected.out;
  EXPECT_LT(took, std::chrono::seconds(12));
  EXPECT_GE(took, std::chrono::seconds(9)) << "answered before the service could have";

  bus->thaw();
  EXPECT_EQ(bluez.device(kKeyboard).connected, 1) << "nothing reached the daemon";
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
    prepare();
    if (HasFatalFailure() || IsSkipped()) return;
    serve(home.machine_services(bus->address()));
  }
  // The bus and the stand-in on it, before the program starts.
  void prepare() {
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

// The bus stopped before the program starts: the account files are listed at once, while
// automatic login, which only the accounts daemon knows, is not offered either way. Once the bus
// answers again, the next opening of Users asks the daemon again, reads its state, and a change
// of it reaches the daemon.
class FrozenBusUsersFromTheStart : public FrozenBusUsers {
 protected:
  void SetUp() override {
    prepare();
    if (HasFatalFailure() || IsSkipped()) return;
    bus->freeze();
    serve(home.machine_services(bus->address()), std::nullopt, "settings.section:users");
  }
};

TEST_F(FrozenBusUsersFromTheStart, TheAccountsAreListedAtOnceAndAutomaticLoginWaitsForTheDaemon) {
  // Opened on Users, the first listing right after the start names the machine's account (the
  // client's own start aside, within a second).
  const auto asked = Clock::now();
  const std::string listed = home.action({"list", "settings.section:users"}).out;
  const auto took = Clock::now() - asked;
  EXPECT_NE(listed.find(item()), std::string::npos) << "the account files waited for the bus:\n" << listed;
  EXPECT_LT(took - home.client_overhead(), std::chrono::seconds(1));
  std::string out = described();
  EXPECT_NE(out.find("set-admin"), std::string::npos) << out;
  EXPECT_EQ(out.find("set-autologin"), std::string::npos) << "automatic login offered before the daemon said it";

  // The daemon's probe gives up on the silent bus; then the bus answers again.
  EXPECT_TRUE(eventually(
      [&] {
        const auto refused = home.action({"invoke", "--confirm", item(), "set-autologin"});
        return refused.out.find("failed: The accounts service is not available on this device: ") != std::string::npos;
      },
      std::chrono::seconds(30)));
  bus->thaw();
  ASSERT_EQ(home.action({"invoke", "settings.section:sound", "open"}).status, 0);
  ASSERT_EQ(home.action({"invoke", "settings.section:users", "open"}).status, 0);
  EXPECT_TRUE(eventually(
      [&] {
        out = described();
        return out.find("Disable automatic login") != std::string::npos;
      },
      std::chrono::seconds(20)))
      << out;
  const auto changed = run({ZORV_ACTION_BINARY, "invoke", "--confirm", item(), "set-autologin"}, home.env(),
                           std::chrono::seconds(60));
  EXPECT_NE(changed.out.find("succeeded"), std::string::npos) << changed.out;
  EXPECT_FALSE(accounts->automatic_login(account->first));
}

// The whole of /etc/<name> with `line` added at its end.
std::string etc_with(const std::string& name, const std::string& line) {
  std::ifstream in("/etc/" + name);
  std::stringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  if (!all.empty() && all.back() != '\n') all.push_back('\n');
  return all + line + "\n";
}

// Making an account an administrator runs the machine's account tool, so the program runs in a
// namespace of its own over a private copy of /etc that holds the account; the accounts daemon is
// a stand-in on a private bus. With that bus frozen the request is judged on the last account
// list and carried out (the tool needs no bus), the action list and search keep answering, and
// the host's login files stay as they were.
TEST(FrozenBusUsersInPrivateEtc, AnAccountBecomesAdministratorWhileTheBusIsFrozen) {
  ZORV_REQUIRE_ROOT("to run the account tools in a private namespace");
  ZORV_REQUIRE_PEER(std::filesystem::exists("/usr/sbin/usermod"), "the passwd package is not installed (no usermod)");
  constexpr unsigned kUid = 1777;
  const std::string user = "zorvadmin";
  const std::string item = "settings.user:" + user;
  const auto host_before = harness::snapshot(harness::login_files());

  harness::NamespaceOptions options;
  options.private_etc = true;
  constexpr auto kOwnerOnly = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
  options.etc_files = {
      {"passwd", etc_with("passwd", user + ":x:1777:1777:Zorv Admin,,,:/home/" + user + ":/bin/bash")},
      {"group", etc_with("group", user + ":x:1777:")},
      {"shadow", etc_with("shadow", user + ":*:19000:0:99999:7:::"), kOwnerOnly},
      {"gshadow", etc_with("gshadow", user + ":*::"), kOwnerOnly},
  };
  options.empty_folders = {"/var/log", "/var/mail", "/var/spool/mail"};
  options.silent_dev_log = true;
  const auto run_in = harness::run_in_private_namespace(options, [&] {
    auto started = os_actions::testing::PrivateBus::start();
    if (!started) throw harness::PeerMissing{started.error()};
    auto bus = std::move(*started);
    os_actions::testing::AccountsStandin accounts({{.name = user, .uid = kUid, .automatic_login = 0}});
    auto served = os_actions::testing::BusService::start(bus->address(), [&](sd_bus* b) { return accounts.serve_on(b); });
    ASSERT_TRUE(served) << served.error();
    SettingsHome home;
    Env env{{"ZORV_UI_BACKEND", "headless"}, {"ZORV_HEADLESS_SERVE", "1"}};
    for (auto& entry : home.machine_services(bus->address())) env.push_back(entry);
    for (auto& entry : home.env()) {
      if (std::ranges::none_of(env, [&](const auto& given) { return given.first == entry.first; })) env.push_back(entry);
    }
    auto settings = std::make_unique<Process>(std::vector<std::string>{ZORV_SETTINGS_BINARY}, env);
    ASSERT_TRUE(settings->started());
    ASSERT_TRUE(home.wait_for_socket(*settings)) << "the program never opened its action socket";

    std::string out;
    ASSERT_TRUE(eventually(
        [&] {
          out = home.action({"--json", "list", item}).out;
          return out.find("Make administrator") != std::string::npos &&
                 out.find("Enable automatic login") != std::string::npos;
        },
        std::chrono::seconds(20)))
        << out;

    bus->freeze();
    const auto asked = std::chrono::steady_clock::now();
    ListWatch watch(home);
    auto made = std::async(std::launch::async, [&] {
      return run({ZORV_ACTION_BINARY, "invoke", "--confirm", item, "set-admin"}, home.env(), std::chrono::seconds(150));
    });
    EXPECT_LT(answer_ms(home, {"search", "users"}), 1000);
    const Finished frozen_change = made.get();
    // The pane's first reading of the accounts, then its reading after the change: each ends at
    // its first query of the frozen daemon, whatever the number of accounts.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2 * os_actions::users::kBusctlTimeout + std::chrono::seconds(5))
        << "a reading of the accounts waited out the daemon's limit once per account";
    EXPECT_NE(frozen_change.out.find("succeeded"), std::string::npos) << frozen_change.out;
    std::ifstream group("/etc/group");
    std::stringstream groups;
    groups << group.rdbuf();
    bool member = false;
    for (std::string line; std::getline(groups, line);) {
      if (line.starts_with("sudo:")) member = line.find(user) != std::string::npos;
    }
    EXPECT_TRUE(member) << groups.str();
    // The account stays listed, with the automatic login its last reading gave it.
    out = home.action({"--json", "list", item}).out;
    EXPECT_NE(out.find("Enable automatic login"), std::string::npos) << out;
    watch.stop();
    EXPECT_GT(watch.answers(), 0);
    EXPECT_LT(watch.slowest_ms(), 1000);

    bus->thaw();
    settings.reset();
    served->reset();
  });
  ZORV_EXPECT_PASSED_IN_NAMESPACE(run_in);
  EXPECT_EQ(harness::differences(host_before, harness::snapshot(harness::login_files())), std::vector<std::string>{})
      << "the account tool changed the host's login files";
}

}  // namespace frozen_bus_services_test
}  // namespace e2e
