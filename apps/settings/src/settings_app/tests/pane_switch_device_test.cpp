// The device panes that change something, each left for another pane while its change waits on
// the device: once the change has ended, the pane shown again draws what it came to with no
// further input, a failure included, and a second press made before the switch is carried out.
// The panes run on the simulated device. A change waits at a gate in front of the device's service,
// as on a service that answers late, while another program holds the device's file; once the pane
// shown again has drawn what waits, the gate opens and the file is let go, or held on past the
// change's limit, which it then fails at. Devices & Sync's apply waits in the device-mesh programs'
// stand-in in the same way. The window is the real root driven by pointer and key events through
// its loop.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/programs.hpp"
#include "base/testing/scoped_env.hpp"
#include "os_actions/bluez.hpp"
#include "os_actions/network.hpp"
#include "os_actions/printing.hpp"
#include "pane_support/workers.hpp"
#include "panes/bluetooth/bluetooth_pane.hpp"
#include "panes/device_mesh/device_mesh_pane.hpp"
#include "panes/device_mesh/fixture/mesh_fixture.hpp"
#include "panes/device_mesh/mesh_locations.hpp"
#include "panes/device_mesh/mesh_work.hpp"
#include "settings_app/testing/pane_switch_table.hpp"
#include "settings_app/testing/temp_home.hpp"
#include "sim_device/device.hpp"
#include "zorv_relay_protocol/config.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/button.hpp"
#include "zorv_ui/widget/text.hpp"
#include "zorv_ui/widget/ui_clock.hpp"

namespace pane_switch_device_test {

namespace fs = std::filesystem;
namespace bt_word = panes::bluetooth::word;
using settings_app::Pane;
using settings_app::testing::PaneSwitchRow;
using settings_app::testing::RootWindow;
using settings_app::testing::SwitchRun;
using namespace std::chrono_literals;

// Another program holding the simulated device's file: every change of a device service waits
// for it, and fails once it waited the shared files' limit.
const settings_app::testing::Hold kDeviceLock = settings_app::testing::hold_lock_of([]() -> std::optional<fs::path> {
  auto path = sim_device::state_path_from_env();
  if (!path) return std::nullopt;
  return *path;
});
constexpr std::string_view kDeviceInUse = "device.json is in use by another program";

// A gate in front of the simulated services' changes: while it is shut a change waits at it, as
// on a service that answers late, before it reaches the device (a minute at most, so that a failed
// test never leaves a worker behind). Readings pass. The holder opens it when it goes.
class Gate {
 public:
  std::shared_ptr<void> shut() {
    {
      const std::lock_guard lock(m_mutex);
      m_shut = true;
    }
    return std::shared_ptr<Gate>(this, [](Gate* gate) { gate->open(); });
  }
  void pass() {
    std::unique_lock lock(m_mutex);
    (void)m_opened.wait_for(lock, std::chrono::minutes(1), [&] { return !m_shut; });
  }

 private:
  void open() {
    {
      const std::lock_guard lock(m_mutex);
      m_shut = false;
    }
    m_opened.notify_all();
  }

  std::mutex m_mutex;
  std::condition_variable m_opened;
  bool m_shut = false;
};

Gate& service_gate() {
  static Gate gate;
  return gate;
}

const settings_app::testing::Hold kServiceGate = [] { return service_gate().shut(); };

// The simulated device's network, Bluetooth and printing services, their changes behind the gate.
class GatedNetwork final : public os_actions::network::NetworkService {
 public:
  using Done = os_actions::network::Done;
  std::expected<os_actions::network::WiredState, std::string> get_wired() override { return m_device.get_wired(); }
  std::expected<bool, std::string> get_wifi() override { return m_device.get_wifi(); }
  std::expected<std::vector<os_actions::network::WifiNetwork>, std::string> list_wifi_networks() override {
    return m_device.list_wifi_networks();
  }
  std::expected<os_actions::network::RadioState, std::string> get_radio_state() override {
    return m_device.get_radio_state();
  }
  std::expected<os_actions::network::ConnectivityState, std::string> get_connectivity() override {
    return m_device.get_connectivity();
  }
  std::expected<std::vector<os_actions::network::SavedNetworkProfile>, std::string> list_saved_network_profiles()
      override {
    return m_device.list_saved_network_profiles();
  }
  std::expected<os_actions::network::ConnectionProfileSettings, std::string> connection_profile_settings(
      std::string_view uuid) override {
    return m_device.connection_profile_settings(uuid);
  }
  std::expected<std::vector<os_actions::network::HotspotClient>, std::string> list_hotspot_clients() override {
    return m_device.list_hotspot_clients();
  }
  std::expected<std::vector<os_actions::network::VpnConnection>, std::string> list_vpn_connections() override {
    return m_device.list_vpn_connections();
  }
  Done set_network_autoconnect(std::string_view uuid, bool enabled) override {
    service_gate().pass();
    return m_device.set_network_autoconnect(uuid, enabled);
  }
  Done forget_network_profile(std::string_view uuid) override {
    service_gate().pass();
    return m_device.forget_network_profile(uuid);
  }
  Done configure_ipv4(std::string_view uuid, const os_actions::network::Ipv4Configuration& configuration) override {
    service_gate().pass();
    return m_device.configure_ipv4(uuid, configuration);
  }
  Done configure_connection_policy_patch(std::string_view uuid,
                                         const os_actions::network::ConnectionPolicyPatch& patch) override {
    service_gate().pass();
    return m_device.configure_connection_policy_patch(uuid, patch);
  }
  Done set_wifi(bool enabled) override {
    service_gate().pass();
    return m_device.set_wifi(enabled);
  }
  Done connect_wifi(std::string_view ssid, const std::optional<base::SecretBuffer>& password) override {
    service_gate().pass();
    return m_device.connect_wifi(ssid, password);
  }
  Done set_wired(bool enabled) override {
    service_gate().pass();
    return m_device.set_wired(enabled);
  }
  Done set_airplane_mode(bool enabled) override {
    service_gate().pass();
    return m_device.set_airplane_mode(enabled);
  }
  Done set_hotspot(bool enabled) override {
    service_gate().pass();
    return m_device.set_hotspot(enabled);
  }
  Done set_mobile_broadband(bool enabled) override {
    service_gate().pass();
    return m_device.set_mobile_broadband(enabled);
  }
  Done set_vpn_connection(std::string_view id, bool active) override {
    service_gate().pass();
    return m_device.set_vpn_connection(id, active);
  }
  Done configure_hotspot(const os_actions::network::HotspotConfiguration& configuration) override {
    service_gate().pass();
    return m_device.configure_hotspot(configuration);
  }
  Done create_mobile_profile(std::string_view name, std::string_view apn) override {
    service_gate().pass();
    return m_device.create_mobile_profile(name, apn);
  }
  Done connect_enterprise_wifi(const os_actions::network::EnterpriseWifiConfig& config,
                               const base::SecretBuffer& password) override {
    service_gate().pass();
    return m_device.connect_enterprise_wifi(config, password);
  }
  std::expected<os_actions::network::ConnectionDiagnostics, std::string> connection_diagnostics() override {
    return m_device.connection_diagnostics();
  }
  std::expected<std::string, std::string> captive_portal_uri() override { return m_device.captive_portal_uri(); }

 private:
  os_actions::network::SimulatedNetwork m_device;
};

class GatedBluez final : public os_actions::bluez::BluezService {
 public:
  using Done = std::expected<void, std::string>;
  using Listed = os_actions::bluez::BluezSnapshot;
  std::expected<Listed, std::string> snapshot() override { return m_device.snapshot(); }
  std::expected<std::vector<os_actions::bluez::BluetoothDevice>, std::string> devices() override {
    return m_device.devices();
  }
  std::expected<bool, std::string> is_powered() override { return m_device.is_powered(); }
  std::expected<bool, std::string> is_scanning() override { return m_device.is_scanning(); }
  Done set_powered(bool enabled) override {
    service_gate().pass();
    return m_device.set_powered(enabled);
  }
  Done start_scan() override {
    service_gate().pass();
    return m_device.start_scan();
  }
  std::expected<os_actions::bluez::DiscoveryStop, std::string> stop_scan() override {
    service_gate().pass();
    return m_device.stop_scan();
  }
  std::expected<os_actions::bluez::PairResult, std::string> pair(std::string_view path) override {
    service_gate().pass();
    return m_device.pair(path);
  }
  Done cancel_pairing(const Listed& listed, std::string_view path) override {
    return m_device.cancel_pairing(listed, path);
  }
  Done connect(const Listed& listed, std::string_view path) override {
    service_gate().pass();
    return m_device.connect(listed, path);
  }
  Done disconnect(const Listed& listed, std::string_view path) override {
    service_gate().pass();
    return m_device.disconnect(listed, path);
  }
  Done set_trusted(const Listed& listed, std::string_view path, bool trusted) override {
    service_gate().pass();
    return m_device.set_trusted(listed, path, trusted);
  }
  Done set_alias(const Listed& listed, std::string_view path, std::string_view alias) override {
    service_gate().pass();
    return m_device.set_alias(listed, path, alias);
  }
  Done forget(const Listed& listed, std::string_view path) override {
    service_gate().pass();
    return m_device.forget(listed, path);
  }

 private:
  os_actions::bluez::SimulatedBluez m_device;
};

class GatedPrinting final : public os_actions::printing::PrintingService {
 public:
  using Done = std::expected<void, std::string>;
  std::expected<std::vector<os_actions::printing::PrintQueue>, std::string> queues() override {
    return m_device.queues();
  }
  std::expected<std::vector<os_actions::printing::PrintJob>, std::string> jobs() override { return m_device.jobs(); }
  std::expected<std::vector<os_actions::printing::DiscoveredPrinter>, std::string> discover_driverless() override {
    return m_device.discover_driverless();
  }
  std::expected<std::vector<os_actions::printing::Scanner>, std::string> scanners() override {
    return m_device.scanners();
  }
  Done add_driverless(std::string_view identifier, std::string_view name) override {
    service_gate().pass();
    return m_device.add_driverless(identifier, name);
  }
  Done set_default(std::string_view queue) override {
    service_gate().pass();
    return m_device.set_default(queue);
  }
  Done set_enabled(std::string_view queue, bool enabled) override {
    service_gate().pass();
    return m_device.set_enabled(queue, enabled);
  }
  Done remove_queue(std::string_view queue) override {
    service_gate().pass();
    return m_device.remove_queue(queue);
  }
  Done cancel_job(std::string_view id) override {
    service_gate().pass();
    return m_device.cancel_job(id);
  }
  Done retry_job(std::string_view id) override {
    service_gate().pass();
    return m_device.retry_job(id);
  }

 private:
  os_actions::printing::SimulatedPrinting m_device;
};

// The label a button draws; empty when the window holds no such button.
std::string label_of(RootWindow& window, std::string_view control) {
  auto* button = dynamic_cast<zorv_ui::widget::Button*>(zorv_ui::testing::find_by_control_id(window.root(), control));
  return button != nullptr ? button->label() : std::string();
}

// The text a line named `id` draws; empty when there is none.
std::string line_of(RootWindow& window, std::string_view id) {
  auto* text = dynamic_cast<zorv_ui::widget::Text*>(zorv_ui::testing::find_by_control_id(window.root(), id));
  return text != nullptr ? text->text() : std::string();
}

// A section of the simulated device as its file holds it now.
nlohmann::ordered_json device_section(std::string_view name) {
  auto device = sim_device::Device::from_env();
  if (!device) return nullptr;
  auto section = device->section(name);
  return section ? *section : nullptr;
}

// ---- Network ----------------------------------------------------------------------------------

constexpr std::string_view kSecured = "FRITZ!Box 7590 QX";
constexpr std::string_view kPassphrase = "quartz-harbour-7590";
constexpr std::string_view kHotspotPassword = "harbour-lights-42";

std::string connect_control() { return "settings.network.connect." + std::string(kSecured); }

bool joined() {
  const auto wifi = os_actions::network::list_wifi_networks();
  if (!wifi) return false;
  for (const auto& n : *wifi) {
    if (n.ssid == kSecured) return n.connected;
  }
  return false;
}

bool hotspot_on() {
  const auto radio = os_actions::network::get_radio_state();
  return radio && radio->hotspot_enabled;
}

// A person's click on a field, then `text` typed into it one key at a time.
bool type_by_keys(RootWindow& window, std::string_view field, std::string_view text) {
  if (!window.click(field)) return false;
  window.type_text(text);
  return true;
}

// The secured network's Connect: no shared password is known, so its row asks for one; the
// password is typed key by key and Join pressed.
bool join_with_password(RootWindow& window) {
  const std::string field = "settings.network.password." + std::string(kSecured);
  return window.click(connect_control()) &&
         window.until([&] { return zorv_ui::testing::find_by_control_id(window.root(), field) != nullptr; }) &&
         type_by_keys(window, field, kPassphrase) && window.click("settings.network.join." + std::string(kSecured));
}

// ---- Bluetooth --------------------------------------------------------------------------------

constexpr std::string_view kMousePath = "/org/bluez/hci0/dev_F4_73_35_9E_01_22";
constexpr std::string_view kMouse = "MX Master 3S";

std::string mouse_button(std::string_view word) {
  return "settings.bluetooth." + std::string(word) + "." + panes::bluetooth::device_key(kMousePath);
}

bool mouse_paired() {
  const auto bluetooth = device_section("bluetooth");
  if (!bluetooth.is_object()) return false;
  for (const auto& d : bluetooth.value("devices", nlohmann::ordered_json::array())) {
    if (d.value("path", "") == kMousePath) return d.value("paired", false);
  }
  return false;
}

// ---- Printers ---------------------------------------------------------------------------------

constexpr std::string_view kQueue = "Office_LaserJet";
constexpr std::string_view kQueueControl = "settings.printers.enabled.office_laserjet";
constexpr std::string_view kQueueLine = "settings.printers.outcome.queue.office_laserjet";

std::optional<bool> queue_paused() {
  const auto queues = os_actions::printing::queues();
  if (!queues) return std::nullopt;
  for (const auto& q : *queues) {
    if (q.name == kQueue) return q.state == os_actions::printing::QueueState::paused;
  }
  return std::nullopt;
}

// ---- Devices & Sync ---------------------------------------------------------------------------

// The device-mesh files of a fixture mesh and the device-mesh programs' stand-ins, as the program
// takes them at start on a simulated device; relay.toml beside them.
class MeshPlace {
 public:
  explicit MeshPlace(const fs::path& home)
      : m_root("ZORV_IDENTITY_ROOT", (home / "mesh-root").string()),
        m_identities("ZORV_IDENTITY_DIR", (home / "mesh-identities").string()),
        m_relay(panes::device_mesh::kRelayConfigVariable, (home / "relay.toml").string()),
        m_helpers(home / "helpers") {
    fs::create_directories(home / "mesh-root");
    fs::create_directories(home / "mesh-identities");
    fs::create_directories(m_helpers);
    for (const char* name : {"pkexec", "zorv-home-peer-control", "zorv-enroll", "zorv-relay-admin"}) {
      fs::create_symlink(ZORV_MESH_STANDIN, m_helpers / name);
    }
    programs::set_standin_folder(m_helpers);
    const auto chosen = panes::device_mesh::choose_locations_from_environment(true);
    EXPECT_TRUE(chosen.refused.empty()) << chosen.refused.front();
    const auto written = panes::device_mesh::fixture::write_mesh(
        {.identity_root = home / "mesh-root", .identity_dir = home / "mesh-identities", .config_dir = home});
    EXPECT_TRUE(written) << written.error();
    // A hybrid device that carries neither relay service yet.
    std::ofstream(home / "relay.toml") << "role = \"hybrid\"\n[services]\ninbound_relay = false\n";
  }
  ~MeshPlace() {
    panes::device_mesh::set_locations({});
    programs::set_standin_folder(std::nullopt);
  }
  MeshPlace(const MeshPlace&) = delete;
  MeshPlace& operator=(const MeshPlace&) = delete;

 private:
  base::testing::ScopedEnv m_root;
  base::testing::ScopedEnv m_identities;
  base::testing::ScopedEnv m_relay;
  fs::path m_helpers;
};

// The relay apply waits in the control program while its hold file is there, as on an
// administrator slow to agree; the file goes with the holder.
class ApplyGate {
 public:
  explicit ApplyGate(fs::path file) : m_file(std::move(file)) { std::ofstream(m_file) << ""; }
  ~ApplyGate() {
    std::error_code ec;
    fs::remove(m_file, ec);
  }
  ApplyGate(const ApplyGate&) = delete;
  ApplyGate& operator=(const ApplyGate&) = delete;

 private:
  fs::path m_file;
};

std::optional<fs::path> apply_hold_file() {
  const auto folder = programs::standin_folder();
  if (!folder) return std::nullopt;
  return *folder / "apply.hold";
}

std::shared_ptr<void> shut_apply() {
  const auto file = apply_hold_file();
  if (!file) return nullptr;
  return std::make_shared<ApplyGate>(*file);
}

// How the control program ends the apply once let through: as asked, or (`refused`) refused by
// the administrator. The apply's own limit (two minutes, for a person to agree) is too long for a
// test to wait out, so the failed run is an agreement refused.
settings_app::testing::Hold apply_ending(bool refused) {
  return [refused]() -> std::shared_ptr<void> {
    const auto file = apply_hold_file();
    if (!file) return nullptr;
    nlohmann::json apply{{"hold_while", file->string()}};
    if (refused) {
      apply["exit"] = 126;
      apply["stderr"] = "Request dismissed";
    }
    std::ofstream(file->parent_path() / "control.json") << nlohmann::json{{"apply", apply}}.dump();
    return std::make_shared<bool>(refused);
  };
}

std::optional<zorv_relay_protocol::config::RelayConfig> relay_file() {
  const char* path = std::getenv(std::string(panes::device_mesh::kRelayConfigVariable).c_str());
  if (path == nullptr) return std::nullopt;
  auto read = zorv_relay_protocol::config::RelayConfig::load(path);
  if (!read) return std::nullopt;
  return *read;
}

// ---- the table --------------------------------------------------------------------------------

// A row and what its pane needs set up before the window opens.
struct DeviceRow {
  PaneSwitchRow row;
  std::function<std::shared_ptr<void>(const fs::path& home)> set_up;
};

std::vector<DeviceRow> rows() {
  using settings_app::testing::drawn;
  const std::string connect = connect_control();
  const std::string secured(kSecured);
  const std::string services_line = panes::device_mesh::relay_line_id(panes::device_mesh::RelayPart::services);
  const auto relay_on = [](std::string_view control) {
    return [control](RootWindow& window) { return drawn(window, control) == "on"; };
  };
  return {
      {.row = {.name = "Network join",
               .pane = Pane::Network,
               .control = connect,
               .first = {.act = join_with_password},
               // A second Connect, pressed once a double-click's time has passed, waits for the join
               // and then asks again for a shared password.
               .second = {.act =
                              [connect](RootWindow& window) {
                                zorv_ui::widget::ui_clock::advance_for_testing(zorv_ui::widget::PressGuard::kSettle);
                                return window.click(connect);
                              }},
               .hold = kDeviceLock,
               .holds_first = joined,
               .holds_second = joined,
               .holds_before = [] { return !joined(); },
               .ready = [connect](RootWindow& window) { return label_of(window, connect) == "Connect"; },
               .waiting_first = [secured](RootWindow& window) { return window.shows("Connecting to " + secured); },
               .waiting_second = [secured](RootWindow& window) { return window.shows("Connecting to " + secured); },
               .ended_first =
                   [connect, secured](RootWindow& window) {
                     return label_of(window, connect) == "Connected" && window.shows("Connected to " + secured + ".");
                   },
               .ended_second =
                   [connect, secured](RootWindow& window) {
                     return label_of(window, connect) == "Connected" &&
                            window.shows("Enter the password for " + secured + ".");
                   },
               .ended_failed =
                   [connect, secured](RootWindow& window) {
                     return label_of(window, connect) == "Connect" &&
                            window.shows("Could not configure " + secured + ": " + std::string(kDeviceInUse));
                   },
               .gate = kServiceGate}},
      {.row = {.name = "Network hotspot apply and start",
               .pane = Pane::Network,
               .control = "settings.network.hotspot",
               .first = {.act =
                             [](RootWindow& window) {
                               return type_by_keys(window, "network.hotspot.password", kHotspotPassword) &&
                                      window.click("settings.network.hotspot.apply");
                             }},
               // The hotspot's switch flipped off while the start waits: the last value asked wins.
               .hold = kDeviceLock,
               .holds_first = hotspot_on,
               .holds_second = [] { return !hotspot_on(); },
               .holds_before = [] { return !hotspot_on(); },
               .drawn_first = "on",
               .drawn_second = "off",
               .drawn_before = "off",
               .ended_first =
                   [](RootWindow& window) {
                     return drawn(window, "settings.network.hotspot") == "on" && window.shows("Hotspot is active.");
                   },
               // A hotspot switched off says so in its card's status; the start's line goes with it.
               .ended_second =
                   [](RootWindow& window) {
                     return drawn(window, "settings.network.hotspot") == "off" && !window.shows("Hotspot is active.") &&
                            !window.shows("Hotspot failed");
                   },
               .ended_failed =
                   [](RootWindow& window) {
                     return drawn(window, "settings.network.hotspot") == "off" &&
                            window.shows("Hotspot failed: " + std::string(kDeviceInUse));
                   },
               .gate = kServiceGate}},
      {.row = {.name = "Bluetooth pair",
               .pane = Pane::Bluetooth,
               .control = mouse_button(bt_word::kPair),
               .hold = kDeviceLock,
               .holds_first = mouse_paired,
               .holds_before = [] { return !mouse_paired(); },
               .ready = [](RootWindow& window) { return label_of(window, mouse_button(bt_word::kPair)) == "Pair"; },
               .waiting_first =
                   [](RootWindow& window) {
                     return label_of(window, mouse_button(bt_word::kCancel)) == "Cancel pairing" &&
                            window.shows("Pairing " + std::string(kMouse));
                   },
               .ended_first =
                   [](RootWindow& window) {
                     return window.shows(std::string(kMouse) + " is paired and connected.") &&
                            label_of(window, mouse_button(bt_word::kDisconnect)) == "Disconnect";
                   },
               .ended_failed =
                   [](RootWindow& window) {
                     return label_of(window, mouse_button(bt_word::kPair)) == "Pair" && window.shows(kDeviceInUse);
                   },
               .gate = kServiceGate,
               // While a device pairs, its row offers "Cancel pairing" in place of "Pair".
               .takes_second_press = false,
               .offers_no_second_press =
                   [](RootWindow& window) {
                     return label_of(window, mouse_button(bt_word::kPair)).empty() &&
                            label_of(window, mouse_button(bt_word::kCancel)) == "Cancel pairing";
                   }}},
      {.row = {.name = "Printers pause",
               .pane = Pane::Printers,
               .control = std::string(kQueueControl),
               .hold = kDeviceLock,
               .holds_first = [] { return queue_paused() == true; },
               .holds_second = [] { return queue_paused() == false; },
               .holds_before = [] { return queue_paused() == false; },
               // The queue's button offers the opposite of the last value asked.
               .ready = [](RootWindow& window) { return label_of(window, kQueueControl) == "Pause"; },
               .waiting_first = [](RootWindow& window) { return label_of(window, kQueueControl) == "Resume"; },
               .waiting_second = [](RootWindow& window) { return label_of(window, kQueueControl) == "Pause"; },
               .ended_first =
                   [](RootWindow& window) {
                     return label_of(window, kQueueControl) == "Resume" && line_of(window, kQueueLine).empty() &&
                            window.shows("Paused");
                   },
               .ended_second =
                   [](RootWindow& window) {
                     return label_of(window, kQueueControl) == "Pause" && line_of(window, kQueueLine).empty() &&
                            !window.shows("Paused");
                   },
               .ended_failed =
                   [](RootWindow& window) {
                     return label_of(window, kQueueControl) == "Pause" &&
                            line_of(window, kQueueLine) == "Could not pause: " + std::string(kDeviceInUse);
                   },
               .gate = kServiceGate}},
      {.row = {.name = "Devices & Sync relay switches folded",
               .pane = Pane::DevicesSync,
               .control = std::string(panes::device_mesh::control::kCompute),
               // The other relay switch, clicked while the first one's apply runs, folds into the
               // apply that follows it.
               .second = {.act =
                              [](RootWindow& window) {
                                return window.click(panes::device_mesh::control::kAppServing);
                              }},
               .hold = apply_ending(false),
               .holds_first = [] { return relay_file() && relay_file()->services.compute; },
               .holds_second =
                   [] { return relay_file() && relay_file()->services.compute && relay_file()->services.app_serving; },
               .holds_before = [] { return relay_file() && !relay_file()->services.compute; },
               .drawn_first = "on",
               .drawn_before = "off",
               // The apply runs before the other switch is clicked.
               .waiting_first =
                   [=](RootWindow& window) {
                     return relay_on(panes::device_mesh::control::kCompute)(window) &&
                            line_of(window, services_line) == "Saving changes\u2026";
                   },
               .waiting_second =
                   [=](RootWindow& window) {
                     return relay_on(panes::device_mesh::control::kCompute)(window) &&
                            relay_on(panes::device_mesh::control::kAppServing)(window) &&
                            line_of(window, services_line) == "Saving latest changes\u2026";
                   },
               .ended_first =
                   [=](RootWindow& window) {
                     return relay_on(panes::device_mesh::control::kCompute)(window) &&
                            line_of(window, services_line) == "Saved";
                   },
               .ended_second =
                   [=](RootWindow& window) {
                     return relay_on(panes::device_mesh::control::kCompute)(window) &&
                            relay_on(panes::device_mesh::control::kAppServing)(window) &&
                            line_of(window, services_line) == "Saved";
                   },
               .ended_failed =
                   [=](RootWindow& window) {
                     return drawn(window, panes::device_mesh::control::kCompute) == "off" &&
                            line_of(window, services_line).starts_with("Not saved: ") &&
                            line_of(window, services_line).find("Request dismissed") != std::string::npos;
                   },
               .failing_hold = apply_ending(true),
               .gate = shut_apply},
       .set_up = [](const fs::path& home) -> std::shared_ptr<void> { return std::make_shared<MeshPlace>(home); }},
  };
}

class PaneSwitchDevice : public ::testing::TestWithParam<std::tuple<std::size_t, SwitchRun>> {};

TEST_P(PaneSwitchDevice, AChangeLeftForAnotherPaneIsDrawnWithItsLineOnceItEnds) {
  const auto& [index, run] = GetParam();
  const DeviceRow row = rows().at(index);
  settings_app::testing::TempHome home{"pane-switch-device"};
  // The services the program takes on a simulated device, their changes behind the gate.
  os_actions::network::install(std::make_shared<GatedNetwork>());
  os_actions::bluez::install(std::make_shared<GatedBluez>());
  os_actions::printing::install(std::make_shared<GatedPrinting>());
  const std::shared_ptr<void> place = row.set_up ? row.set_up(home.dir()) : nullptr;
  settings_app::testing::drive_switch(row.row, run);
  EXPECT_TRUE(settings_app::workers::finish_workers(10s));
  os_actions::network::install(nullptr);
  os_actions::bluez::install(nullptr);
  os_actions::printing::install(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    EveryDevicePaneThatChangesSomething, PaneSwitchDevice,
    ::testing::Combine(::testing::Range<std::size_t>(0, rows().size()),
                       ::testing::Values(SwitchRun::changed, SwitchRun::failed, SwitchRun::second_press)),
    [](const ::testing::TestParamInfo<PaneSwitchDevice::ParamType>& info) {
      return settings_app::testing::test_name(rows().at(std::get<0>(info.param)).row, std::get<1>(info.param));
    });

}  // namespace pane_switch_device_test
