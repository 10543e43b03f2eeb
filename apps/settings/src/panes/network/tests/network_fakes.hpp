/*
 * Lets tests drive a NetworkPane against scripted in-memory services and then inspect what it
 * asked for. World owns the fakes and binds them together in providers(); request() and the pass
 * helpers push work through the pane, and each fake notes a call before answering from its
 * scripted state. A switch accepted by RecordingDispatcher is written into the linked FakeNetwork,
 * so the pane's next read shows it. Error strings mean success while empty, except clients_error,
 * which counts only with fail_clients. Hold flags stall a call for up to five seconds, and the
 * World must outlive any worker still using its providers.
 */
#pragma once
// Stand-ins for the Network pane's providers: a network service over plain values (every read or
// change can be made to fail), a dispatcher that records the switches and joins it was asked for,
// and a continuity command with a scripted reply.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "actions/operation_keys.hpp"
#include "lib/control_doc.hpp"
#include "panes/network/network_pane.hpp"
#include "zorv_ui/widget/widget.hpp"

namespace network_test {

using namespace os_actions::network;
using panes::network::NetworkPane;
using panes::network::NetworkProviders;

// These uuids tie a row in profiles to its entry in settings, so the constructor must use the same
// constant in both places.
inline const std::string kWifiUuid = "11111111-aaaa-4bbb-8ccc-000000000001";
inline const std::string kOfficeUuid = "22222222-aaaa-4bbb-8ccc-000000000002";
inline const std::string kWiredUuid = "33333333-aaaa-4bbb-8ccc-000000000003";
// Listed in profiles but given no entry in settings, so connection_profile_settings answers
// "unreadable" for it even while other reads work.
inline const std::string kUnreadUuid = "44444444-aaaa-4bbb-8ccc-000000000004";

class FakeNetwork : public NetworkService {
 public:
  FakeNetwork() {
    // Only Home also has a saved profile. Cafe and Attic have none under their names, while the
    // saved Office profile has no network in this list, so the two lists overlap without being
    // equal.
    wifi = {{"Home", true, true, 1, 3}, {"Cafe", false, false, 0, 2}, {"Attic", true, false, 2, 1}};
    wired = WiredState{.interface = "enp2s0", .connection = "Wired connection 1", .ipv4 = "10.0.0.2/24", .enabled = true};
    profiles = {{"Home", kWifiUuid, std::string(kWifiProfileType), true},
                {"Office", kOfficeUuid, std::string(kWifiProfileType), false},
                {"Wired connection 1", kWiredUuid, std::string(kWiredProfileType), true},
                {"Lab", kUnreadUuid, std::string(kWiredProfileType), false}};
    settings[kWifiUuid] = ConnectionProfileSettings{.ipv4 = Ipv4ProfileSettings{.automatic = true},
                                                    .proxy = {.applicable = true, .url = std::nullopt, .kind = 0},
                                                    .metered = 0,
                                                    .mac = 2};
    // No ipv4 is given here, so the field keeps its default. Home asks for automatic addressing
    // and the wired profile carries explicit addresses, which gives the pane three different
    // shapes to show.
    settings[kOfficeUuid] = ConnectionProfileSettings{
        .proxy = {.applicable = true, .url = "http://proxy/p.pac", .kind = 1}, .metered = 1, .mac = 1};
    settings[kWiredUuid] = ConnectionProfileSettings{
        .ipv4 = Ipv4ProfileSettings{.addresses = {"10.0.0.2/24"}, .dns = {"10.0.0.1", "9.9.9.9"}, .gateway = "10.0.0.1"},
        .metered = 2,
        .mac = 0};
  }

  // Common path for most getters. The value comes in by reference and is copied only at the end,
  // so a held read returns the state as it stands on release, not as it was when the call began.
  template <class T>
  std::expected<T, std::string> read(const T& value) const {
    // A service that hangs: the read waits until released (or five seconds have gone).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The wait comes before the lock. Holding the mutex here would block took() for as long as the
    // read hangs, and a test could not change the state behind a slow read.
    while (hold_reads && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard lock(mutex);
    // Checked after the wait, so a read can hang first and then fail.
    if (fail_reads) return std::unexpected(std::string("service is down"));
    return value;
  }
  // A change that went through is what the service reads from then on, as NetworkManager's.
  void took(const std::function<void()>& effect) {
    // The mutex is not recursive, so an effect must not call read() or took() itself; it should
    // touch the fields directly.
    std::lock_guard lock(mutex);
    effect();
  }
  // Takes no lock, which lets configure_hotspot call it with the mutex already held. It only
  // decides the outcome; applying the change is left to the caller.
  Done change() const {
    if (!change_error.empty()) return std::unexpected(change_error);
    return {};
  }

  std::expected<WiredState, std::string> get_wired() override { return read(wired); }
  std::expected<bool, std::string> get_wifi() override { return read(wifi_on); }
  std::expected<std::vector<WifiNetwork>, std::string> list_wifi_networks() override {
    // Counted before any failure, so a failed scan still shows up as an attempt.
    ++wifi_lists;
    // A failed scan answers at once, without waiting on hold_reads, and leaves every other getter
    // working.
    if (fail_scan) return std::unexpected(std::string("scan failed"));
    return read(wifi);
  }
  std::expected<RadioState, std::string> get_radio_state() override { return read(radio); }
  std::expected<ConnectivityState, std::string> get_connectivity() override { return read(connectivity); }
  std::expected<std::vector<SavedNetworkProfile>, std::string> list_saved_network_profiles() override {
    return read(profiles);
  }
  // Looks the profile up directly instead of going through read(), so hold_reads does not delay
  // it. An unknown uuid and fail_reads give the same error text.
  std::expected<ConnectionProfileSettings, std::string> connection_profile_settings(std::string_view uuid) override {
    auto it = settings.find(std::string(uuid));
    if (fail_reads || it == settings.end()) return std::unexpected(std::string("unreadable"));
    return it->second;
  }
  std::expected<std::vector<HotspotClient>, std::string> list_hotspot_clients() override {
    if (fail_clients) return std::unexpected(clients_error);
    return read(clients);
  }
  std::expected<std::vector<VpnConnection>, std::string> list_vpn_connections() override { return read(vpns); }
  Done set_network_autoconnect(std::string_view uuid, bool enabled) override {
    // Recorded before the outcome is known, so tests can see refused calls too.
    autoconnect_calls.emplace_back(uuid, enabled);
    auto done = change();
    if (done) {
      // The profile is matched by uuid, and a uuid that matches nothing still reports success. For
      // example, enabling kOfficeUuid turns its autoconnect from false to true and leaves the
      // other three profiles alone.
      took([&] {
        for (auto& p : profiles) {
          if (p.uuid == uuid) p.autoconnect = enabled;
        }
      });
    }
    return done;
  }
  // Removes the row from profiles only. After forgetting kOfficeUuid the list drops from four rows
  // to three, yet connection_profile_settings still answers for that uuid because its settings
  // entry stays.
  Done forget_network_profile(std::string_view uuid) override {
    forgotten.emplace_back(uuid);
    auto done = change();
    if (done) took([&] { std::erase_if(profiles, [&](const SavedNetworkProfile& p) { return p.uuid == uuid; }); });
    return done;
  }
  // The configuration is recorded but settings is left as it was, so check ipv4_calls rather than
  // reading the profile back. The policy patch below works the same way.
  Done configure_ipv4(std::string_view uuid, const Ipv4Configuration& c) override {
    ipv4_calls.emplace_back(uuid, c);
    return change();
  }
  Done configure_connection_policy_patch(std::string_view uuid, const ConnectionPolicyPatch& p) override {
    policy_calls.emplace_back(uuid, p);
    return change();
  }
  // This switch and those after it, up to set_vpn_connection, only report change()'s outcome and
  // alter no state. The state moves when the same switch goes through RecordingDispatcher, which
  // edits this object by way of took().
  Done set_wifi(bool) override { return change(); }
  Done connect_wifi(std::string_view, const std::optional<base::SecretBuffer>&) override { return change(); }
  Done set_wired(bool) override { return change(); }
  Done set_airplane_mode(bool) override { return change(); }
  Done set_hotspot(bool) override { return change(); }
  Done set_mobile_broadband(bool) override { return change(); }
  Done set_vpn_connection(std::string_view, bool) override { return change(); }
  Done configure_hotspot(const HotspotConfiguration& c) override {
    // Held for the whole call, so the record and the radio flag change together.
    std::lock_guard lock(mutex);
    hotspot_calls.emplace_back(c.ssid, c.band);
    auto done = change();
    // Written directly, not through took(), which would lock the same mutex again and deadlock.
    if (done) radio.hotspot_enabled = true;
    return done;
  }
  Done create_mobile_profile(std::string_view name, std::string_view apn) override {
    std::lock_guard lock(mutex);
    mobile_calls.emplace_back(name, apn);
    // Fails through job_error, not change_error, so a test can break this job while ordinary
    // changes succeed. No profile is added on success.
    if (!job_error.empty()) return std::unexpected(job_error);
    return {};
  }
  Done connect_enterprise_wifi(const EnterpriseWifiConfig& c, const base::SecretBuffer& password) override {
    std::lock_guard lock(mutex);
    enterprise_calls.push_back(c);
    // The text is copied out inside the callback so that a test can compare what was typed after
    // the buffer itself has been wiped.
    password.with_text([&](std::string_view t) { enterprise_passwords.emplace_back(t); });
    if (!job_error.empty()) return std::unexpected(job_error);
    return {};
  }
  std::expected<ConnectionDiagnostics, std::string> connection_diagnostics() override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (hold_diagnostics && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Counted after the hold, so a run that is still waiting is not included, while one that ends
    // in diagnostics_error is.
    ++diagnostics_runs;
    if (!diagnostics_error.empty()) return std::unexpected(diagnostics_error);
    return diagnostics;
  }
  std::expected<std::string, std::string> captive_portal_uri() override {
    if (!portal_error.empty()) return std::unexpected(portal_error);
    return portal_uri;
  }

  bool fail_reads = false;
  // Atomic because a worker polls it while the test thread clears it.
  std::atomic<bool> hold_reads = false;
  std::string change_error;
  bool wifi_on = true;
  std::vector<WifiNetwork> wifi;
  WiredState wired;
  RadioState radio;
  ConnectivityState connectivity = 4;
  std::vector<SavedNetworkProfile> profiles;
  std::map<std::string, ConnectionProfileSettings> settings;
  std::vector<HotspotClient> clients;
  std::vector<VpnConnection> vpns;
  int wifi_lists = 0;
  std::vector<std::pair<std::string, bool>> autoconnect_calls;
  std::vector<std::string> forgotten;
  std::vector<std::pair<std::string, Ipv4Configuration>> ipv4_calls;
  std::vector<std::pair<std::string, ConnectionPolicyPatch>> policy_calls;

  // Mutable because read() is const and still has to lock.
  mutable std::mutex mutex;
  std::string job_error;  // create_mobile_profile and connect_enterprise_wifi
  std::vector<std::pair<std::string, std::uint8_t>> hotspot_calls;
  std::vector<std::pair<std::string, std::string>> mobile_calls;
  std::vector<EnterpriseWifiConfig> enterprise_calls;
  std::vector<std::string> enterprise_passwords;
  ConnectionDiagnostics diagnostics{.state = "connected", .connectivity = 4, .device = "wlan0",
                                    .address = "10.0.0.7/24", .gateway = "10.0.0.1", .dns = {"10.0.0.1"},
                                    .findings = {"No problems found."}};
  std::string diagnostics_error;
  std::atomic<int> diagnostics_runs = 0;
  // While set, a diagnostics run waits, as a slow service would.
  std::atomic<bool> hold_diagnostics = false;
  std::string portal_uri = "https://portal.example/login";
  std::string portal_error;
  // Failures of single reads (the others keep answering).
  bool fail_scan = false;
  bool fail_clients = false;
  // Used only while fail_clients is set; unlike the other error strings, being non-empty does not
  // cause a failure by itself.
  std::string clients_error = "no station list";
};

// Records what the pane (and its workers) asked for; joins are checked against `passwords`.
class RecordingDispatcher final : public os_actions::Dispatcher {
 public:
  std::expected<void, std::string> set_volume(float) override { return {}; }
  std::expected<void, std::string> set_mute(bool) override { return {}; }
  std::expected<void, std::string> set_wifi(bool enabled) override {
    // Waits before locking, so a held call leaves the records free to be read. It also means the
    // call is not in wifi_calls until it is released.
    wait_while_held();
    std::lock_guard lock(mutex);
    wifi_calls.push_back(enabled);
    if (!error.empty()) return std::unexpected(error);
    // Takes the network's mutex while holding the dispatcher's. FakeNetwork never calls back into
    // the dispatcher, and that one-way order must stay, or the two could deadlock.
    if (network != nullptr) network->took([&] { network->wifi_on = enabled; });
    return {};
  }
  std::expected<void, std::string> set_wired(bool enabled) override {
    wait_while_held();
    std::lock_guard lock(mutex);
    wired_calls.push_back(enabled);
    if (!error.empty()) return std::unexpected(error);
    if (network != nullptr) network->took([&] { network->wired.enabled = enabled; });
    return {};
  }
  std::expected<void, std::string> connect_wifi(std::string_view ssid,
                                                const std::optional<base::SecretBuffer>& password) override {
    std::lock_guard lock(mutex);
    std::string typed;
    if (password) password->with_text([&](std::string_view t) { typed = std::string(t); });
    // Keeps "no password" apart from an empty one: a join without a buffer is stored as nullopt,
    // one with an empty buffer as an empty string.
    joins.emplace_back(std::string(ssid), password ? std::optional<std::string>(typed) : std::nullopt);
    // The outcome depends on connect_error alone, so neither the password nor the `error` string
    // affects it. A successful join does not alter the network's state.
    if (!connect_error.empty()) return std::unexpected(connect_error);
    return {};
  }
  std::expected<void, std::string> set_airplane_mode(bool enabled) override { return radio("airplane", enabled); }
  std::expected<void, std::string> set_hotspot(bool enabled) override { return radio("hotspot", enabled); }
  std::expected<void, std::string> set_mobile_broadband(bool enabled) override { return radio("mobile", enabled); }
  std::expected<void, std::string> set_vpn_connection(std::string_view id, bool active) override {
    // Unlike the radio switches this does not wait on hold. An id that matches no connection is
    // recorded and still succeeds.
    std::lock_guard lock(mutex);
    vpn_calls.emplace_back(std::string(id), active);
    if (!error.empty()) return std::unexpected(error);
    if (network != nullptr) {
      network->took([&] {
        for (auto& v : network->vpns) {
          if (v.id == id) v.active = active;
        }
      });
    }
    return {};
  }
  // Shared by three switches, with the label serving both as the recorded name and as the choice
  // of flag. Any label other than "airplane" or "hotspot" lands on mobile_enabled, so a new switch
  // needs its own case.
  std::expected<void, std::string> radio(std::string label, bool enabled) {
    wait_while_held();
    std::lock_guard lock(mutex);
    if (!error.empty()) {
      radio_calls.emplace_back(std::move(label), enabled);
      return std::unexpected(error);
    }
    if (network != nullptr) {
      network->took([&] {
        bool& flag = label == "airplane" ? network->radio.airplane_mode
                     : label == "hotspot" ? network->radio.hotspot_enabled
                                          : network->radio.mobile_enabled;
        flag = enabled;
      });
    }
    // The label is moved only here, after the lambda above has compared it; moving it earlier
    // would leave nothing reliable to choose the flag by.
    radio_calls.emplace_back(std::move(label), enabled);
    return {};
  }
  // The service whose state a change that went through changes; none leaves it as it is.
  FakeNetwork* network = nullptr;
  // A change that hangs: it waits until released (or five seconds have gone).
  void wait_while_held() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (hold && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Stalls the Wi-Fi, wired and radio switches; joins and VPN changes ignore it.
  std::atomic<bool> hold = false;
  std::vector<std::pair<std::string, bool>> radio_calls;
  std::vector<std::pair<std::string, bool>> vpn_calls;
  std::mutex mutex;
  std::vector<bool> wifi_calls;
  std::vector<bool> wired_calls;
  std::vector<std::pair<std::string, std::optional<std::string>>> joins;
  std::string error;
  std::string connect_error;
};

// A file chooser that answers what the test scripts, once released.
class FakeChooser final : public runtime_portal_xdg::FileChooser {
 public:
  std::expected<std::vector<std::string>, runtime_portal_xdg::PortalError> open(std::string_view title) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (hold && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Locked only after the wait, so a test can set the answer while the chooser is held open. The
    // title likewise appears in titles only after release.
    std::lock_guard lock(mutex);
    titles.emplace_back(title);
    return answer;
  }
  std::mutex mutex;
  std::atomic<bool> hold = false;
  std::vector<std::string> titles;
  // Starts as a success with no files, which is different from a PortalError; tests assign either
  // kind.
  std::expected<std::vector<std::string>, runtime_portal_xdg::PortalError> answer = std::vector<std::string>{};
};

class FakeOpener final : public runtime_portal_xdg::OpenUri {
 public:
  std::expected<void, runtime_portal_xdg::PortalError> open(std::string_view uri) override {
    // Stored before the error check, so a refused address can still be inspected.
    opened.emplace_back(uri);
    if (!error.empty()) return std::unexpected(runtime_portal_xdg::PortalError{error});
    return {};
  }
  std::vector<std::string> opened;
  std::string error;
};

struct World {
  // The member initialisers have already built both fakes when this runs. The link is a plain
  // pointer that keeps nothing alive, so the service has to last as long as the dispatcher uses
  // it.
  World() { dispatcher->network = service.get(); }
  // A copy would share the fakes, while callbacks made by providers() would still point at the
  // original World.
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  std::shared_ptr<FakeNetwork> service = std::make_shared<FakeNetwork>();
  std::shared_ptr<RecordingDispatcher> dispatcher = std::make_shared<RecordingDispatcher>();
  std::vector<panes::network::broker::ContinuityRequest> requests;
  std::mutex mutex;
  // While set, the continuity command waits: a job stays in flight.
  std::atomic<bool> hold = false;
  std::expected<panes::network::broker::ContinuityReply, std::string> reply =
      panes::network::broker::ContinuityReply{panes::network::broker::NoPasswordReply{}};
  std::vector<os_actions::modem::MobileSim> sims;
  std::vector<std::pair<std::string, std::string>> unlocks;
  std::string unlock_error;
  std::shared_ptr<FakeChooser> chooser = std::make_shared<FakeChooser>();
  std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>();
  std::vector<os_actions::tool_intent::ToolIntent> tools;
  std::string tool_error;

  // Each call builds a new set of callbacks over the same fakes and records, so calling it
  // repeatedly is fine. The lambdas capture this, so no worker may run them after the World is
  // gone.
  NetworkProviders providers() {
    return NetworkProviders{
        .service = service,
        .dispatcher = dispatcher,
        .continuity =
            [this](const panes::network::broker::ContinuityRequest& r) {
              const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
              while (hold && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
              // Taken after the wait, so a test can replace reply under the mutex while a job is
              // in flight and the job returns the new one.
              std::lock_guard lock(mutex);
              requests.push_back(r);
              return reply;
            },
        .sims = [this]() -> std::expected<std::vector<os_actions::modem::MobileSim>, std::string> { return sims; },
        .unlock_sim =
            [this](const std::string& target, const base::SecretBuffer& pin) -> std::expected<void, std::string> {
              // The same hold flag also stalls an unlock, so a test that needs only one of the two
              // in flight should start only that one.
              const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
              while (hold && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
              std::lock_guard lock(mutex);
              std::string typed;
              pin.with_text([&](std::string_view t) { typed = std::string(t); });
              // The typed text is recorded even when unlock_error then refuses it, so wrong-PIN
              // tests can check what was sent.
              unlocks.emplace_back(target, typed);
              if (!unlock_error.empty()) return std::unexpected(unlock_error);
              return {};
            },
        .chooser = chooser,
        .opener = opener,
        .open_tool = [this](const os_actions::tool_intent::ToolIntent& intent) -> os_actions::tool_intent::Result {
          std::lock_guard lock(mutex);
          tools.push_back(intent);
          if (!tool_error.empty()) return std::unexpected(tool_error);
          return {};
        },
    };
  }
};

// The result of the write is dropped, so a failed put shows up only when the test reads the
// document.
inline void put(collab_doc::Document& doc, std::string_view key, collab_doc::ScalarValue value) {
  (void)doc.put(control_doc::ROOT, std::string(key), std::move(value));
}

inline std::optional<bool> flag(const collab_doc::Document& doc, std::string_view key) {
  return control_doc::to_optional(control_doc::get_bool(doc, control_doc::ROOT, key));
}

// One pass, then more until the work the pass started on workers (refresh, diagnostics, the
// sign-in page, the hotspot start, a join, an unlock) has been applied, as the woken loop would.
inline void pass(NetworkPane& pane) {
  zorv_ui::widget::SyncContext ctx{};
  pane.sync(ctx);
  // Stops a stuck worker from hanging the test run. Reaching the limit is not reported, so check
  // the expected result afterwards. With a hold flag set this loop can spin for the full five
  // seconds; use pass_once to look at work in flight.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (pane.tasks_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pane.sync(ctx);
  }
}

// One pass only: what it started on workers (a join, an unlock, a chooser held open) runs on.
inline void pass_once(NetworkPane& pane) {
  zorv_ui::widget::SyncContext ctx{};
  pane.sync(ctx);
}

inline std::string key_of(const records::NetworkOperation& op) { return actions::network_operation_key(op); }

// What the runner does with an accepted request: marks it running in the status cell, then hands
// it to the pane's performer, which carries it out in the pane's work place.
inline void request(NetworkPane& pane, World& world, const settings_app::StatusCell& status,
                    const records::NetworkOperation& op) {
  // Set before perform receives the same cell; written afterwards, it could replace a result that
  // was already reported.
  local_state::set_status(status, settings_app::OperationStatus::running(key_of(op)));
  panes::network::perform(op, pane.work(), status, world.providers());
}

inline void put_text(collab_doc::Document& doc, std::string_view key, std::string text) {
  put(doc, key, collab_doc::ScalarValue(std::move(text)));
}

// Passes until `done` holds; the pane's workers run on threads of their own meanwhile.
inline void pass_until(NetworkPane& pane, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The condition is tested first, so no pass runs if it already holds. The deadline is checked
  // only between passes, and one pass may itself take five seconds, so the total can approach ten.
  // A timeout returns silently, so assert the condition again afterwards.
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    pass(pane);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// True when every byte the buffer ever held is zero now.
inline bool all_zero(const base::SecretBuffer& buffer) {
  bool zero = true;
  base::SecretBufferTesting::inspect_storage(buffer, [&](std::span<const char> bytes) {
    for (char c : bytes) zero = zero && c == 0;
  });
  // Zeroed bytes alone are not enough: a buffer that still reports content fails, even if that
  // content is all zeros.
  return zero && buffer.is_empty();
}

}  // namespace network_test
