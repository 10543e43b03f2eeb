// A change made in the real window stays as the person made it, whatever reading lands while it
// runs or was taken before it ended: another program's refresh request, or the re-read after a
// join. Each change of the service below waits until the test releases it, as a slow
// NetworkManager would.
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

// Waits while `held` is set, or until five seconds have gone.
void wait_while(const std::atomic<bool>& held) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (held && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
}

// The hotspot, VPN and auto-connect changes are recorded, then wait until released, then take
// effect. A reading of the list named in `hold_reading_of` is taken, then waits until released:
// it lands after whatever ended meanwhile.
class HeldChanges final : public network_test::FakeNetwork {
 public:
  HeldChanges() {
    vpns = {{std::string(kVpn), std::string(kVpn), "wireguard", false}};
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
    std::lock_guard lock(m_state);
    for (auto& n : wifi) n.connected = n.ssid == ssid;
    return {};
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
  std::atomic<bool> hold_reading = false;
  std::string hold_reading_of;  // set before the reading starts
  std::atomic<int> readings_held = 0;

 private:
  static std::string on_off(bool on) { return on ? "on" : "off"; }

  Done held(std::string call, const std::function<void()>& effect) {
    {
      std::lock_guard lock(m_state);
      m_calls.push_back(std::move(call));
    }
    wait_while(hold_changes);
    std::lock_guard lock(m_state);
    effect();
    return {};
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

class Window;

// One change of the table: what a person does in the window, the call it makes, what the pane
// holds once it took effect, and the control that shows it ("missing" once its row is gone).
struct Change {
  std::string_view name;
  std::function<bool(Window&)> act;
  std::string call;
  std::function<bool(const panes::network::NetworkPane&)> done;
  std::string control;
  std::string_view shown_before;
  std::string_view shown_after;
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
    return toggle->accessibility()->value.value_or("none");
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
  return {
      {"hotspot", click("settings.network.hotspot"), "hotspot on",
       [](const auto& pane) { return pane.radio().hotspot_enabled; }, "settings.network.hotspot", "off", "on"},
      {"hotspot_apply_and_start",
       [](Window& window) {
         return window.type("network.hotspot.password", "correct horse") &&
                window.click("settings.network.hotspot.apply");
       },
       "hotspot start", [](const auto& pane) { return pane.radio().hotspot_enabled; }, "settings.network.hotspot",
       "off", "on"},
      {"vpn", click("network.vpn." + std::string(kVpn)), "vpn " + std::string(kVpn) + " on",
       [](const auto& pane) { return !pane.vpns().empty() && pane.vpns().front().active; },
       "network.vpn." + std::string(kVpn), "off", "on"},
      {"autoconnect", click("network.profile.autoconnect." + office), "autoconnect " + office + " on",
       [office](const auto& pane) {
         for (const auto& p : pane.profiles()) {
           if (p.uuid == office) return p.autoconnect;
         }
         return false;
       },
       "network.profile.autoconnect." + office, "off", "on"},
      {"forget", click("settings.network.profile.forget." + wifi_profile), "forget " + wifi_profile,
       [=](const auto& pane) { return !has_profile(pane, wifi_profile); },
       "settings.network.profile.forget." + wifi_profile, "none", "missing"},
  };
}

class NetworkChangesInFlight : public ::testing::TestWithParam<Arrival> {
 protected:
  void SetUp() override {
    ::setenv("XDG_STATE_HOME", m_dir.c_str(), 1);
  }
  void TearDown() override {
    m_service->hold_changes = false;
    m_service->hold_reading = false;
    EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
    os_actions::network::install(nullptr);
  }
  std::shared_ptr<HeldChanges> fresh_service() {
    m_service = std::make_shared<HeldChanges>();
    os_actions::network::install(m_service);
    return m_service;
  }

  settings_app::testing::TempHome m_home{"network-in-flight"};
  fs::path m_dir = m_home.dir();
  std::shared_ptr<HeldChanges> m_service = std::make_shared<HeldChanges>();
};

TEST_P(NetworkChangesInFlight, ARefreshRequestNeverUndoesAChangeThatRuns) {
  for (const Change& c : changes()) {
    SCOPED_TRACE(c.name);
    auto service = fresh_service();
    service->hold_reading_of = "vpns";  // the refresh's last reading
    Window window;
    ASSERT_EQ(window.shown(c.control), c.shown_before);
    ASSERT_TRUE(c.act(window));
    ASSERT_TRUE(window.until([&] { return service->calls().size() == 1; }));

    if (GetParam() == Arrival::while_running) {
      ASSERT_TRUE(window.invoke_from_outside("settings.section:network", "refresh").has_value());
      // The reading taken meanwhile is not applied: the refresh answers once the change ended.
      window.settle();
      service->hold_changes = false;
    } else {
      service->hold_reading = true;
      ASSERT_TRUE(window.invoke_from_outside("settings.section:network", "refresh").has_value());
      ASSERT_TRUE(window.until([&] { return service->readings_held > 0; }));
      service->hold_changes = false;
      ASSERT_TRUE(window.until([&] { return c.done(window.pane()); }));
      service->hold_reading = false;
    }
    const std::optional<w::OperationOutcome> refreshed = window.outcome();
    ASSERT_TRUE(refreshed.has_value());
    EXPECT_EQ(refreshed->kind, w::OperationOutcome::Kind::succeeded) << refreshed->message;
    EXPECT_EQ(refreshed->message, "Network list refreshed.");

    (void)window.until([&] { return c.done(window.pane()) && !window.pane().tasks_running(); });
    window.settle();
    EXPECT_EQ(service->calls(), std::vector<std::string>{c.call}) << "one call, and no opposite one";
    EXPECT_TRUE(c.done(window.pane()));
    EXPECT_EQ(window.shown(c.control), c.shown_after);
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
    ASSERT_TRUE(window.until(joined)) << "the join's re-read has landed";
    service->hold_changes = false;
  } else {
    ASSERT_TRUE(window.until([&] { return service->readings_held > 0; }));
    service->hold_changes = false;
    ASSERT_TRUE(window.until([&] { return s.done(window.pane()); }));
    service->hold_reading = false;
  }
  (void)window.until([&] { return s.done(window.pane()) && joined() && !window.pane().tasks_running(); });
  window.settle();
  EXPECT_EQ(service->calls(), std::vector<std::string>{s.call}) << "one call, and no second one";
  EXPECT_TRUE(s.done(window.pane()));
  EXPECT_EQ(window.shown(s.control), "on");
}

// A second flip of the hotspot while its change runs would be undone when that change ends: it is
// refused with a line that names the running change, the switch shows where that change goes, and
// the service is asked nothing more.
TEST_P(NetworkChangesInFlight, AHotspotFlipDuringItsChangeIsRefusedWithALine) {
  for (const Change& first : {changes()[0], changes()[1]}) {
    SCOPED_TRACE(first.name);
    auto service = fresh_service();
    Window window;
    ASSERT_TRUE(first.act(window));
    ASSERT_TRUE(window.until([&] { return service->calls().size() == 1; }));
    if (GetParam() == Arrival::after_it_ended) {
      ASSERT_TRUE(window.until([&] { return window.shown(first.control) == "on"; }));
    }
    ASSERT_TRUE(window.click(first.control));
    ASSERT_TRUE(window.until([&] { return window.shows("The hotspot is still being turned on"); }));
    window.settle();
    EXPECT_EQ(window.shown(first.control), "on");
    service->hold_changes = false;
    ASSERT_TRUE(window.until([&] { return first.done(window.pane()) && !window.pane().tasks_running(); }));
    window.settle();
    EXPECT_EQ(service->calls(), std::vector<std::string>{first.call}) << "the refused flip asked nothing";
    EXPECT_EQ(window.shown(first.control), "on");
    ASSERT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
  }
}

// A refresh whose reads fail keeps what was read before on screen, beside the line that says why,
// and fails the request with that line.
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
  const std::string line = "Network details could not be read: nmcli timed out after 10 seconds";
  ASSERT_TRUE(window.until([&] { return window.shows(line); }));
  if (GetParam() == Arrival::while_running) {
    const auto refreshed = window.outcome();
    ASSERT_TRUE(refreshed.has_value());
    EXPECT_EQ(refreshed->kind, w::OperationOutcome::Kind::failed);
    EXPECT_EQ(refreshed->message, line);
  }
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

INSTANTIATE_TEST_SUITE_P(Arrivals, NetworkChangesInFlight,
                         ::testing::Values(Arrival::while_running, Arrival::after_it_ended),
                         [](const auto& info) {
                           return info.param == Arrival::while_running ? std::string("WhileItRuns")
                                                                       : std::string("AfterItEnded");
                         });

}  // namespace network_changes_in_flight_test
