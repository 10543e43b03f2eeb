// A change made in the real window stays as the person made it, whatever reading lands while it
// runs or was taken before it ended: another program's refresh request, or the re-read after a
// join. A refresh asked while a change runs ends at once, saying which change runs, and the lists
// are read once it has ended. Each change of the service below waits until the test releases it,
// as a slow NetworkManager would: the switches and profile changes, and the joins, the enterprise
// connection, the mobile profile and the SIM unlock.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os_actions/modem.hpp"
#include "os_actions/network.hpp"
#include "panes/network/network_pane.hpp"
#include "panes/network/tests/network_fakes.hpp"
#include "settings_app/testing/root_window.hpp"
#include "pane_support/workers.hpp"
#include "settings_app/testing/temp_home.hpp"
#include "zorv_ui/testing/tree.hpp"

namespace network_changes_in_flight_test {

namespace fs = std::filesystem;
namespace w = zorv_ui::widget;
using namespace std::chrono_literals;
using namespace os_actions::network;

constexpr std::string_view kVpn = "Work";
constexpr std::string_view kOpenNetwork = "Cafe";
constexpr std::string_view kSecuredNetwork = "Attic";
constexpr std::string_view kEnterpriseNetwork = "Corp";
constexpr std::string_view kMobileProfile = "Carrier";
constexpr std::string_view kSim = "/sim/0";
const std::string kCorpUuid = "55555555-aaaa-4bbb-8ccc-000000000005";
const std::string kCarrierUuid = "66666666-aaaa-4bbb-8ccc-000000000006";

// Waits while `held` is set. Every test releases what it holds; the limit only keeps a failed
// test from hanging, and is long enough that a loaded machine never ends a hold a test relies on.
void wait_while(const std::atomic<bool>& held) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (held && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
}

// The hotspot, VPN and auto-connect changes are recorded, then wait until released, then take
// effect. A reading of the list named in `hold_reading_of` is taken, then waits until released:
// it lands after whatever ended meanwhile.
class HeldChanges final : public network_test::FakeNetwork {
 public:
  HeldChanges() {
    vpns = {{std::string(kVpn), std::string(kVpn), "wireguard", false}};
    // A modem whose SIM is locked: broadband comes up once it is unlocked.
    radio.mobile_available = true;
    radio.mobile_hardware = true;
  }

  Done set_hotspot(bool on) override {
    return held("hotspot " + on_off(on), [&] { radio.hotspot_enabled = on; });
  }
  Done set_vpn_connection(std::string_view id, bool on) override {
    return held("vpn " + std::string(id) + " " + on_off(on), [&] {
      for (auto& v : vpns) {
        if (v.id == id) v.active = on;
      }
    });
  }
  Done configure_hotspot(const HotspotConfiguration&) override {
    return held("hotspot start", [&] { radio.hotspot_enabled = true; });
  }
  Done forget_network_profile(std::string_view uuid) override {
    return held("forget " + std::string(uuid), [&] {
      std::erase_if(profiles, [&](const SavedNetworkProfile& p) { return p.uuid == uuid; });
    });
  }
  Done set_network_autoconnect(std::string_view uuid, bool on) override {
    return held("autoconnect " + std::string(uuid) + " " + on_off(on), [&] {
      for (auto& p : profiles) {
        if (p.uuid == uuid) p.autoconnect = on;
      }
    });
  }

  // A join marks the network connected; the pane shows it once its re-read has landed.
  Done connect_wifi(std::string_view ssid, const std::optional<base::SecretBuffer>&) override {
    return held("join " + std::string(ssid), [&] { join(ssid); }, hold_joins);
  }
  // A new enterprise profile is saved and its network joined.
  Done connect_enterprise_wifi(const EnterpriseWifiConfig& config, const base::SecretBuffer&) override {
    return held("enterprise " + config.ssid, [&] {
      wifi.push_back({config.ssid, true, false, 1, 3});
      join(config.ssid);
      profiles.push_back({config.profile_name, kCorpUuid, std::string(kWifiProfileType), true});
    }, hold_joins);
  }
  Done create_mobile_profile(std::string_view name, std::string_view) override {
    return held("mobile " + std::string(name), [&] {
      profiles.push_back({std::string(name), kCarrierUuid, "gsm", true});
    }, hold_joins);
  }
  Done unlock_sim(std::string_view target) {
    return held("unlock " + std::string(target), [&] { radio.mobile_enabled = true; }, hold_joins);
  }
  std::expected<std::vector<WifiNetwork>, std::string> list_wifi_networks() override {
    return snapshot(wifi, "wifi");
  }
  std::expected<RadioState, std::string> get_radio_state() override { return snapshot(radio, "radio"); }
  std::expected<std::vector<VpnConnection>, std::string> list_vpn_connections() override {
    return snapshot(vpns, "vpns");
  }
  std::expected<std::vector<SavedNetworkProfile>, std::string> list_saved_network_profiles() override {
    return snapshot(profiles, "profiles");
  }

  std::vector<std::string> calls() {
    std::lock_guard lock(m_state);
    return m_calls;
  }

  std::atomic<bool> hold_changes = true;
  std::atomic<bool> hold_joins = false;
  std::atomic<bool> hold_reading = false;
  std::string hold_reading_of;  // set before the reading starts
  std::atomic<int> readings_held = 0;

 private:
  static std::string on_off(bool on) { return on ? "on" : "off"; }

  Done held(std::string call, const std::function<void()>& effect) { return held(std::move(call), effect, hold_changes); }
  Done held(std::string call, const std::function<void()>& effect, const std::atomic<bool>& hold) {
    {
      std::lock_guard lock(m_state);
      m_calls.push_back(std::move(call));
    }
    wait_while(hold);
    std::lock_guard lock(m_state);
    effect();
    return {};
  }
  void join(std::string_view ssid) {
    for (auto& n : wifi) n.connected = n.ssid == ssid;
  }

  template <class T>
  std::expected<T, std::string> snapshot(const T& value, std::string_view name) {
    T copy;
    {
      std::lock_guard lock(m_state);
      copy = value;
    }
    if (hold_reading && name == hold_reading_of) {
      ++readings_held;
      wait_while(hold_reading);
    }
    if (fail_reads) return std::unexpected(std::string("nmcli timed out after 10 seconds"));
    return copy;
  }

  std::mutex m_state;
  std::vector<std::string> m_calls;
};

// The modem of the locked SIM, over the same held service.
class HeldModem final : public os_actions::modem::ModemService {
 public:
  explicit HeldModem(std::shared_ptr<HeldChanges> network) : m_network(std::move(network)) {}
  std::expected<std::vector<os_actions::modem::MobileSim>, std::string> list_mobile_sims() override {
    return std::vector<os_actions::modem::MobileSim>{{std::string(kSim), "SIM 1", "locked"}};
  }
  std::expected<void, std::string> unlock_mobile_sim_on(std::string_view target, const base::SecretBuffer&) override {
    return m_network->unlock_sim(target);
  }

 private:
  std::shared_ptr<HeldChanges> m_network;
};

class Window;

// One change of the table: what a person does in the window, the call it makes, the change as a
// refused refresh names it, what the pane holds once it took effect, and the control that shows it
// ("missing" once its row is gone; a button shows its label). A change that only joins waits on
// the joins' hold.
struct Change {
  std::string_view name;
  std::function<bool(Window&)> act;
  std::string call;
  std::string words;
  std::function<bool(const panes::network::NetworkPane&)> done;
  std::string control;
  std::string_view shown_before;
  std::string_view shown_after;
  bool join = false;
};

// When the reading lands: while the change still runs, or after it ended though it was taken
// before.
enum class Arrival { while_running, after_it_ended };

class Window : public settings_app::testing::RootWindow {
 public:
  Window() : RootWindow(Options{.size = {1280, 4600}}) {
    set_patience(5s);
    (void)until([&] { return !shows(panes::network::kRefreshingText); });
  }
  panes::network::NetworkPane& pane() {
    return *zorv_ui::testing::find_first<panes::network::NetworkPane>(root());
  }
  std::string shown(const std::string& control) {
    auto* toggle = zorv_ui::testing::find_by_control_id(root(), control);
    if (toggle == nullptr || !toggle->accessibility()) return "missing";
    const auto node = toggle->accessibility();
    if (node->role == w::Role::button) return node->label.value_or("none");
    return node->value.value_or("none");
  }
  // Passes for a while, as the loop runs on after the change: a pass that started the opposite
  // change would show in the calls.
  void settle() {
    for (int i = 0; i < 60; ++i) {
      pass();
      std::this_thread::sleep_for(5ms);
    }
  }
};

std::vector<Change> changes() {
  const std::string office = network_test::kOfficeUuid;
  const std::string wifi_profile = network_test::kWifiUuid;
  auto has_profile = [](const panes::network::NetworkPane& pane, const std::string& uuid) {
    return std::any_of(pane.profiles().begin(), pane.profiles().end(), [&](const auto& p) { return p.uuid == uuid; });
  };
  auto click = [](std::string control) { return [control](Window& window) { return window.click(control); }; };
  auto joined = [](std::string_view ssid) {
    return [ssid](const panes::network::NetworkPane& pane) {
      return std::any_of(pane.wifi_networks().begin(), pane.wifi_networks().end(),
                         [&](const auto& n) { return n.ssid == ssid && n.connected; });
    };
  };
  const std::string open_join = "settings.network.connect." + std::string(kOpenNetwork);
  const std::string secured_join = "settings.network.connect." + std::string(kSecuredNetwork);
  return {
      {"hotspot", click("settings.network.hotspot"), "hotspot on", "the hotspot change",
       [](const auto& pane) { return pane.radio().hotspot_enabled; }, "settings.network.hotspot", "off", "on"},
      {"hotspot_apply_and_start",
       [](Window& window) {
         return window.type("network.hotspot.password", "correct horse") &&
                window.click("settings.network.hotspot.apply");
       },
       "hotspot start", "the hotspot's start", [](const auto& pane) { return pane.radio().hotspot_enabled; },
       "settings.network.hotspot", "off", "on"},
      {"vpn", click("network.vpn." + std::string(kVpn)), "vpn " + std::string(kVpn) + " on",
       "the connection change of VPN " + std::string(kVpn),
       [](const auto& pane) { return !pane.vpns().empty() && pane.vpns().front().active; },
       "network.vpn." + std::string(kVpn), "off", "on"},
      {"autoconnect", click("network.profile.autoconnect." + office), "autoconnect " + office + " on",
       "the auto-connect change of Office",
       [office](const auto& pane) {
         for (const auto& p : pane.profiles()) {
           if (p.uuid == office) return p.autoconnect;
         }
         return false;
       },
       "network.profile.autoconnect." + office, "off", "on"},
      {"forget", click("settings.network.profile.forget." + wifi_profile), "forget " + wifi_profile,
       "the removal of Home", [=](const auto& pane) { return !has_profile(pane, wifi_profile); },
       "settings.network.profile.forget." + wifi_profile, "Forget", "missing"},
      {"open_network_join", click(open_join), "join " + std::string(kOpenNetwork),
       "the join of " + std::string(kOpenNetwork), joined(kOpenNetwork), open_join, "Connect", "Connected", true},
      {"password_join",
       [](Window& window) {
         const std::string field = "settings.network.password." + std::string(kSecuredNetwork);
         // Asked for a password first: no shared one is known.
         return window.click("settings.network.connect." + std::string(kSecuredNetwork)) &&
                window.until([&] { return window.shown(field) != "missing"; }) &&
                window.type(field, "attic-pass") && window.click("settings.network.join." + std::string(kSecuredNetwork));
       },
       "join " + std::string(kSecuredNetwork), "the join of " + std::string(kSecuredNetwork), joined(kSecuredNetwork),
       secured_join, "Connect", "Connected", true},
      {"enterprise_connect",
       [](Window& window) {
         return window.click("settings.network.enterprise.editor") &&
                window.type("network.enterprise.profile", std::string(kEnterpriseNetwork)) &&
                window.type("network.enterprise.ssid", std::string(kEnterpriseNetwork)) &&
                window.type("network.enterprise.identity", "ann") &&
                window.type("network.enterprise.ca", "/etc/ssl/corp-ca.pem") &&
                window.type("network.enterprise.password", "corp-pass") &&
                window.click("settings.network.enterprise.connect");
       },
       "enterprise " + std::string(kEnterpriseNetwork),
       "the enterprise Wi-Fi connection to " + std::string(kEnterpriseNetwork),
       [joined, has_profile](const auto& pane) { return joined(kEnterpriseNetwork)(pane) && has_profile(pane, kCorpUuid); },
       "network.profile.autoconnect." + kCorpUuid, "missing", "on", true},
      {"mobile_profile",
       [](Window& window) {
         return window.type("network.mobile.profile", std::string(kMobileProfile)) &&
                window.type("network.mobile.apn", "internet") && window.click("settings.network.mobile.create");
       },
       "mobile " + std::string(kMobileProfile), "the creation of mobile profile " + std::string(kMobileProfile),
       [=](const auto& pane) { return has_profile(pane, kCarrierUuid); }, "", "", "", true},
      {"sim_unlock",
       [](Window& window) {
         return window.type("network.mobile.pin", "1234") && window.click("settings.network.mobile.unlock");
       },
       "unlock " + std::string(kSim), "the SIM unlock", [](const auto& pane) { return pane.radio().mobile_enabled; },
       "settings.network.mobile", "off", "on", true},
  };
}

class NetworkChangesInFlight : public ::testing::TestWithParam<Arrival> {
 protected:
  void SetUp() override {
    ::setenv("XDG_STATE_HOME", m_dir.c_str(), 1);
  }
  void TearDown() override {
    m_service->hold_changes = false;
    m_service->hold_joins = false;
    m_service->hold_reading = false;
    EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
    os_actions::network::install(nullptr);
    os_actions::modem::install(nullptr);
  }
  std::shared_ptr<HeldChanges> fresh_service() {
    m_service = std::make_shared<HeldChanges>();
    os_actions::network::install(m_service);
    os_actions::modem::install(std::make_shared<HeldModem>(m_service));
    return m_service;
  }

  settings_app::testing::TempHome m_home{"network-in-flight"};
  fs::path m_dir = m_home.dir();
  std::shared_ptr<HeldChanges> m_service = std::make_shared<HeldChanges>();
};

// While the change runs, another program's refresh ends at once, failed, naming the change; the
// lists are read once it ended. A refresh whose reading began before the change and lands after
// it ended is read again, and answers on that fresh reading.
TEST_P(NetworkChangesInFlight, ARefreshRequestNeverUndoesAChangeThatRuns) {
  for (const Change& c : changes()) {
    SCOPED_TRACE(c.name);
    auto service = fresh_service();
    service->hold_reading_of = "vpns";  // the refresh's last reading
    service->hold_joins = c.join;
    Window window;
    if (!c.control.empty()) {
      ASSERT_EQ(window.shown(c.control), c.shown_before);
    }
    const auto release = [&] {
      service->hold_changes = false;
      service->hold_joins = false;
    };

    std::optional<w::OperationOutcome> refreshed;
    if (GetParam() == Arrival::while_running) {
      ASSERT_TRUE(c.act(window));
      ASSERT_TRUE(window.until([&] { return service->calls().size() == 1; }));
      ASSERT_TRUE(window.invoke_from_outside("settings.section:network", "refresh").has_value());
      // The pane's next pass takes the request and ends it.
      window.pass();
      refreshed = window.poll();
      ASSERT_TRUE(refreshed.has_value()) << "the refresh waited for the change";
      EXPECT_EQ(refreshed->kind, w::OperationOutcome::Kind::failed);
      EXPECT_EQ(refreshed->message, panes::network::refresh_refused_text(c.words));
      release();
    } else {
      service->hold_reading = true;
      ASSERT_TRUE(window.invoke_from_outside("settings.section:network", "refresh").has_value());
      ASSERT_TRUE(window.until([&] { return service->readings_held > 0; }));
      ASSERT_TRUE(c.act(window));
      ASSERT_TRUE(window.until([&] { return service->calls().size() == 1; }));
      release();
      // The change ends while the refresh's reading is still held; only the refresh runs then.
      ASSERT_TRUE(window.until([&] {
        return window.pane().work().ledger().running_keys() ==
               std::vector<std::string>{std::string(panes::network::kRefreshRequestKey)};
      }));
      service->hold_reading = false;
      refreshed = window.outcome();
      ASSERT_TRUE(refreshed.has_value());
      EXPECT_EQ(refreshed->kind, w::OperationOutcome::Kind::succeeded) << refreshed->message;
      EXPECT_EQ(refreshed->message, "Network list refreshed.");
    }

    (void)window.until([&] { return c.done(window.pane()) && !window.pane().tasks_running(); });
    window.settle();
    EXPECT_EQ(service->calls(), std::vector<std::string>{c.call}) << "one call, and no opposite one";
    EXPECT_TRUE(c.done(window.pane()));
    if (!c.control.empty()) {
      EXPECT_EQ(window.shown(c.control), c.shown_after);
    }
    EXPECT_FALSE(window.shows(panes::network::kRefreshRefusedStart)) << "the refused refresh's line outlived its reading";
    ASSERT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
  }
}

TEST_P(NetworkChangesInFlight, TheReadingAfterAJoinNeverUndoesAnAutoConnectSwitchWhoseChangeRuns) {
  const Change s = changes()[3];
  auto service = fresh_service();
  service->hold_reading_of = "profiles";
  Window window;
  ASSERT_EQ(window.shown(s.control), "off");
  ASSERT_TRUE(s.act(window));
  ASSERT_TRUE(window.until([&] { return service->calls().size() == 1; }));

  const auto joined = [&] {
    for (const auto& n : window.pane().wifi_networks()) {
      if (n.ssid == kOpenNetwork) return n.connected;
    }
    return false;
  };
  if (GetParam() == Arrival::after_it_ended) service->hold_reading = true;
  ASSERT_TRUE(window.click("settings.network.connect." + std::string(kOpenNetwork)));
  if (GetParam() == Arrival::while_running) {
    // The join ends while the switch's change still runs; its re-read is read again after that.
    ASSERT_TRUE(window.until([&] { return service->calls().size() == 2 && window.pane().in_flight().empty(); }))
        << "the join never ended";
    service->hold_changes = false;
  } else {
    // The join ends while the switch's change still runs: the profiles are not read before every
    // change has ended, so no reading taken meanwhile can land after it.
    ASSERT_TRUE(window.until([&] { return service->calls().size() == 2 && window.pane().in_flight().empty(); }))
        << "the join never ended";
    window.settle();
    EXPECT_EQ(service->readings_held, 0) << "the profiles were read while the switch's change ran";
    service->hold_reading = false;
    service->hold_changes = false;
  }
  (void)window.until([&] { return s.done(window.pane()) && joined() && !window.pane().tasks_running(); });
  window.settle();
  EXPECT_EQ(service->calls(), (std::vector<std::string>{s.call, "join " + std::string(kOpenNetwork)}))
      << "one call each, and no second one";
  EXPECT_TRUE(s.done(window.pane()));
  EXPECT_TRUE(joined());
  EXPECT_EQ(window.shown(s.control), "on");
}

// A second flip of a switch while its change runs waits its turn in the work place: the switch is
// drawn at the value asked last, and once the running change has ended the flip is carried out, so
// the hotspot, the VPN or the profile ends as the person last asked, each call made in order.
TEST_P(NetworkChangesInFlight, ASecondFlipDuringItsChangeWaitsItsTurnAndTheLastValueWins) {
  struct Row {
    Change first;
    std::string second_call;
  };
  const std::vector<Change> table = changes();
  for (const Row& row : {Row{table[0], "hotspot off"}, Row{table[1], "hotspot off"},
                         Row{table[2], "vpn " + std::string(kVpn) + " off"},
                         Row{table[3], "autoconnect " + std::string(network_test::kOfficeUuid) + " off"}}) {
    const Change& first = row.first;
    SCOPED_TRACE(first.name);
    auto service = fresh_service();
    Window window;
    ASSERT_TRUE(first.act(window));
    ASSERT_TRUE(window.until([&] { return service->calls().size() == 1; }));
    if (GetParam() == Arrival::after_it_ended) {
      ASSERT_TRUE(window.until([&] { return window.shown(first.control) == "on"; }));
    }
    ASSERT_TRUE(window.click(first.control));
    ASSERT_TRUE(window.until([&] { return window.shown(first.control) == "off"; }));
    window.settle();
    EXPECT_EQ(window.shown(first.control), "off") << "the switch is not drawn at the value asked last";
    EXPECT_EQ(service->calls(), std::vector<std::string>{first.call}) << "the flip went past the running change";
    service->hold_changes = false;
    ASSERT_TRUE(window.until([&] { return service->calls().size() == 2 && !window.pane().tasks_running(); }));
    window.settle();
    EXPECT_EQ(service->calls(), (std::vector<std::string>{first.call, row.second_call}));
    EXPECT_FALSE(first.done(window.pane())) << "the first value asked won";
    EXPECT_EQ(window.shown(first.control), "off");
    ASSERT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
  }
}

// A refresh whose reads fail keeps what was read before on screen, each card beside the line that
// says why its part could not be read; a request's refresh fails with what its own reading met.
TEST_P(NetworkChangesInFlight, AFailedRefreshIsDrawnAsFailedBesideTheLastValues) {
  auto service = fresh_service();
  service->hold_changes = false;
  Window window;
  ASSERT_TRUE(window.until([&] { return window.shows("Office"); }));
  const std::string connected(panes::network::connectivity_label(4));
  ASSERT_TRUE(window.shows(connected));
  service->fail_reads = true;
  if (GetParam() == Arrival::while_running) {
    ASSERT_TRUE(window.invoke_from_outside("settings.section:network", "refresh").has_value());
  } else {
    ASSERT_TRUE(window.click("settings.network.refresh"));
  }
  const std::string line = "Wi-Fi networks could not be read: nmcli timed out after 10 seconds";
  ASSERT_TRUE(window.until([&] { return window.shows(line); }));
  if (GetParam() == Arrival::while_running) {
    const auto refreshed = window.outcome();
    ASSERT_TRUE(refreshed.has_value());
    EXPECT_EQ(refreshed->kind, w::OperationOutcome::Kind::failed);
    EXPECT_EQ(refreshed->message, "Network details could not be read: nmcli timed out after 10 seconds");
  }
  EXPECT_TRUE(window.until([&] { return window.shows("VPN profiles could not be read: nmcli timed out after 10 seconds"); }));
  EXPECT_TRUE(window.shows(connected));
  EXPECT_TRUE(window.shows("Office"));
  EXPECT_TRUE(window.shows(std::string(kVpn)));
  EXPECT_FALSE(window.shows("No saved Wi-Fi networks."));
  EXPECT_FALSE(window.shows("Connectivity not checked"));
  EXPECT_EQ(window.pane().profiles().size(), 4u);

  service->fail_reads = false;
  ASSERT_TRUE(window.click("settings.network.refresh"));
  EXPECT_TRUE(window.until([&] { return !window.shows(line); })) << "a good reading clears the line";
}

class NetworkJoinAcrossPanes : public NetworkChangesInFlight {};

// A join clicked in the window runs on when the person opens another pane. The Network pane
// opened again meanwhile never draws the join done while it runs; once the join ended it reads
// the lists by itself, draws the network joined, and says what came of the join.
TEST_F(NetworkJoinAcrossPanes, AJoinLeftForAnotherPaneIsDrawnJoinedWithItsLineOnceItEnds) {
  auto service = fresh_service();
  service->hold_changes = false;
  service->hold_joins = true;
  Window window;
  const std::string join = "settings.network.connect." + std::string(kOpenNetwork);
  const auto network_shown = [&] {
    return zorv_ui::testing::find_first<panes::network::NetworkPane>(window.root()) != nullptr;
  };
  ASSERT_EQ(window.shown(join), "Connect");
  ASSERT_TRUE(window.click(join));
  ASSERT_TRUE(window.until([&] { return service->calls().size() == 1; }));
  ASSERT_TRUE(window.click("Bluetooth"));
  ASSERT_TRUE(window.until([&] { return !network_shown(); }));
  ASSERT_TRUE(window.click("Network"));
  ASSERT_TRUE(window.until([&] { return network_shown() && !window.shows(panes::network::kRefreshingText); }));
  EXPECT_NE(window.shown(join), "Connected") << "the join is drawn done while it runs";

  service->hold_joins = false;
  EXPECT_TRUE(window.until([&] { return window.shown(join) == "Connected"; })) << "the join's end was never read";
  EXPECT_TRUE(window.until([&] { return window.shows("Connected to " + std::string(kOpenNetwork) + "."); }))
      << "the join's outcome never reached the pane";
  window.settle();
  EXPECT_EQ(service->calls(), std::vector<std::string>{"join " + std::string(kOpenNetwork)});
}

// "Apply and start" on the hotspot, then another pane: another program's "enable-hotspot" meets
// the start kept from the dropped pane. It waits on that start and is answered with its outcome
// as soon as it ends, asking the service nothing of its own, and the runner takes the next
// request at once.
TEST_F(NetworkJoinAcrossPanes, AHotspotRequestMeetingAStartLeftForAnotherPaneIsAnsweredWithItsOutcome) {
  auto service = fresh_service();
  Window window;
  const auto network_shown = [&] {
    return zorv_ui::testing::find_first<panes::network::NetworkPane>(window.root()) != nullptr;
  };
  ASSERT_TRUE(changes()[1].act(window));
  ASSERT_TRUE(window.until([&] { return service->calls().size() == 1; }));
  ASSERT_TRUE(window.click("Bluetooth"));
  ASSERT_TRUE(window.until([&] { return !network_shown(); }));

  const auto taken = window.invoke_from_outside("settings.section:network", "enable-hotspot");
  ASSERT_TRUE(taken.has_value());
  ASSERT_TRUE(std::holds_alternative<w::Started>(*taken)) << "the request was refused";
  window.settle();
  EXPECT_FALSE(window.poll().has_value()) << "the request was answered before the start ended";
  service->hold_changes = false;
  const auto answered = window.outcome();
  ASSERT_TRUE(answered.has_value()) << "the request was never answered";
  EXPECT_EQ(answered->kind, w::OperationOutcome::Kind::succeeded) << answered->message;
  EXPECT_EQ(service->calls(), std::vector<std::string>{"hotspot start"}) << "the request made a change of its own";

  const auto next = window.invoke_from_outside("settings.section:network", "refresh");
  ASSERT_TRUE(next.has_value());
  EXPECT_TRUE(std::holds_alternative<w::Started>(*next)) << "the runner is still held";
  const auto refreshed = window.outcome();
  ASSERT_TRUE(refreshed.has_value());
  EXPECT_EQ(refreshed->kind, w::OperationOutcome::Kind::succeeded) << refreshed->message;
}

class NetworkAnsweringLater : public NetworkChangesInFlight {};

// The service does not answer when the pane opens, with the hotspot on: every part it could not
// read is drawn unknown with its own line and Refresh, never as off or empty, and a click on the
// hotspot's switch starts nothing. Once the service answers the pane draws what it read, with no
// input, within 6 s.
TEST_F(NetworkAnsweringLater, PartsNotReadAtTheStartAreDrawnUnknownThenReadWithNoInput) {
  namespace part = panes::network::part;
  auto service = fresh_service();
  service->hold_changes = false;
  service->radio.hotspot_enabled = true;
  service->radio.airplane_mode = true;
  service->fail_reads = true;
  Window window;
  const std::vector<std::string_view> unread = {part::kWifiPower, part::kWifiNetworks, part::kConnectivity,
                                                part::kWired,     part::kRadios,       part::kHotspotClients,
                                                part::kProfiles,  part::kVpns};
  const auto refresh_of = [](std::string_view id) { return std::string(id) + ".refresh"; };
  for (const std::string_view id : unread) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(window.until([&] { return window.shown(refresh_of(id)) == "Refresh"; })) << "no Refresh offered";
  }
  for (const std::string_view what : {"Wi-Fi power", "Wi-Fi networks", "Internet connectivity", "Wired networking",
                                      "Airplane mode, hotspot and mobile broadband", "Saved connection profiles",
                                      "VPN profiles"}) {
    EXPECT_TRUE(window.shows(std::string(what) + " could not be read: ")) << what;
  }
  for (const std::string_view id : {"network.wifi", "settings.network.airplane", "settings.network.hotspot"}) {
    EXPECT_EQ(window.shown(std::string(id)), "unknown") << id;
  }
  for (const std::string_view invented : {"Off", "No saved Wi-Fi networks.", "No VPN profiles yet", "Not connected",
                                          "Connectivity not checked", "Wi-Fi is off"}) {
    EXPECT_FALSE(window.shows(invented)) << invented;
  }
  (void)window.click("settings.network.hotspot");
  window.settle();
  EXPECT_TRUE(service->calls().empty()) << "a switch never read started a change";

  service->fail_reads = false;
  const auto answered = std::chrono::steady_clock::now();
  window.set_patience(10s);
  ASSERT_TRUE(window.until([&] {
    return window.shown("settings.network.hotspot") == "on" && window.shows("Connected to Home") &&
           window.shown("network.vpn." + std::string(kVpn)) == "off" && window.shows("Office");
  })) << "what the service answered was never drawn";
  EXPECT_LT(std::chrono::steady_clock::now() - answered, 6s);
  EXPECT_EQ(window.shown("settings.network.airplane"), "on");
  for (const std::string_view id : unread) EXPECT_EQ(window.shown(refresh_of(id)), "missing") << id;
  EXPECT_FALSE(window.shows("could not be read"));
  EXPECT_TRUE(service->calls().empty());
}

INSTANTIATE_TEST_SUITE_P(Arrivals, NetworkChangesInFlight,
                         ::testing::Values(Arrival::while_running, Arrival::after_it_ended),
                         [](const auto& info) {
                           return info.param == Arrival::while_running ? std::string("WhileItRuns")
                                                                       : std::string("AfterItEnded");
                         });

}  // namespace network_changes_in_flight_test
