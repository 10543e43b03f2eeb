#pragma once
// The Network pane, the first pane a person sees: the Wi-Fi switch and the networks in range
// with joining (the password typed into a masked entry), the wired link and the IPv4 settings of
// a wired profile, the saved Wi-Fi profiles (auto-connect, forget, share with the user's
// devices) and their connection policy (metered, MAC address, automatic proxy URL), enterprise
// Wi-Fi, diagnostics and the captive portal's sign-in page, VPN switches, airplane mode, the
// hotspot with its join code, and mobile broadband with its SIM.
//
// State and the pane's parts (each one call of the service, read by the pane base's one rule):
// network_state.cpp; controller (`sync`): network_controller.cpp; Wi-Fi
// rows and join jobs: network_wifi.cpp; wired IPv4, profiles and policy: network_profiles.cpp;
// radios, hotspot, mobile broadband and SIM: network_radio.cpp; enterprise Wi-Fi, refresh,
// diagnostics, portal and VPN: network_services.cpp; the requests the runner hands the pane and the
// switches' changes: network_requests.cpp; view: network_view.cpp.
//
// Every change, reading and task runs on a worker of the pane's work place, which the root keeps
// for the whole run: a change started here runs on to its end when the person opens another pane,
// says what it came to in the place's lines (drawn by whichever instance is shown then) and answers
// the requests that waited on it. A press on a switch whose change runs or waits is kept there too,
// the last value asked replacing an older one still waiting. The Wi-Fi and wired switches are bound
// to the catalogue's Network actions: a flip travels through the runner, which hands the request to
// `perform`, shown pane or not.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/secret_buffer.hpp"
#include "collab_doc/document.hpp"
#include "os_actions/dispatcher.hpp"
#include "os_actions/modem.hpp"
#include "os_actions/network.hpp"
#include "os_actions/tool_intent.hpp"
#include "records/network_operation.hpp"
#include "runtime_portal_xdg/portal.hpp"
#include "pane_support/change_ledger.hpp"
#include "pane_support/operation_state.hpp"
#include "pane_support/pane_widget.hpp"
#include "pane_support/readings.hpp"
#include "pane_support/status_slot.hpp"
#include "pane_support/work_place.hpp"
#include "zorv_ui/collaboration/broker.hpp"

namespace panes::network {

using os_actions::network::ConnectionPolicyPatch;
using os_actions::network::ConnectionProfileSettings;
using os_actions::network::Ipv4Configuration;
using os_actions::network::NetworkService;
using os_actions::network::SavedNetworkProfile;
using os_actions::network::WifiNetwork;
using os_actions::network::WiredState;
namespace broker = zorv_ui::collaboration::broker;

// Control ids of the pane's document; per-item ids append the SSID or the profile's uuid.
namespace control {
inline constexpr std::string_view kWifiEnabled = "network.wifi_enabled";
inline constexpr std::string_view kWiredEnabled = "network.wired_enabled";
inline constexpr std::string_view kAirplane = "network.airplane_mode";
inline constexpr std::string_view kHotspot = "network.hotspot";
inline constexpr std::string_view kMobile = "network.mobile_broadband";
inline constexpr std::string_view kRefresh = "network.refresh";
inline constexpr std::string_view kDiagnostics = "network.diagnostics.run";
inline constexpr std::string_view kExpanded = "network.expanded";
inline constexpr std::string_view kAdvanced = "network.advanced";
inline constexpr std::string_view kAdvancedProfile = "network.advanced.profile";
inline constexpr std::string_view kIpv4Profile = "network.ipv4.profile";
inline constexpr std::string_view kConnectPrefix = "network.connect.";
inline constexpr std::string_view kJoinPrefix = "network.join.";
inline constexpr std::string_view kAutoconnectPrefix = "network.profile.autoconnect.";
inline constexpr std::string_view kForgetPrefix = "network.profile.forget.";
inline constexpr std::string_view kSharePrefix = "network.profile.share.";
inline constexpr std::string_view kMeteredPrefix = "network.profile.metered.";
inline constexpr std::string_view kMacPrefix = "network.profile.mac.";
inline constexpr std::string_view kProxyPrefix = "network.profile.proxy.";
inline constexpr std::string_view kPolicyPrefix = "network.profile.policy.";
inline constexpr std::string_view kVpnPrefix = "network.vpn.";
inline constexpr std::string_view kVpnToolPrefix = "network.vpn.torvel.";
inline constexpr std::string_view kVpnToolOpen = "network.vpn.torvel.open";
inline constexpr std::string_view kHotspotApply = "network.hotspot.apply";
inline constexpr std::string_view kHotspotQr = "network.hotspot.qr";
inline constexpr std::string_view kHotspotSsid = "network.hotspot.ssid";
inline constexpr std::string_view kHotspotBand = "network.hotspot.band";
inline constexpr std::string_view kMobileProfile = "network.mobile.profile";
inline constexpr std::string_view kMobileApn = "network.mobile.apn";
inline constexpr std::string_view kMobileSim = "network.mobile.sim";
inline constexpr std::string_view kMobileCreate = "network.mobile.create";
inline constexpr std::string_view kMobileUnlock = "network.mobile.unlock";
inline constexpr std::string_view kEnterpriseEditor = "network.enterprise.editor";
inline constexpr std::string_view kEnterpriseConnect = "network.enterprise.connect";
inline constexpr std::string_view kEnterpriseChoose = "network.enterprise.ca.choose";
inline constexpr std::string_view kEnterpriseCa = "network.enterprise.ca";
inline constexpr std::string_view kCaptivePortal = "network.captive_portal.open";
}  // namespace control

inline constexpr std::string_view kDefaultHotspotName = "Zorv Hotspot";
inline constexpr std::string_view kAutomaticBand = "Automatic";
// The policy editor's fields, as its rows and its outcomes name them.
inline constexpr std::string_view kMeteredField = "Metered";
inline constexpr std::string_view kMacField = "Wi-Fi address";
inline constexpr std::string_view kCaChooserTitle = "Choose organization CA certificate";
inline constexpr std::string_view kNotAWebAddress = "the sign-in address is not a web address";
// What a failed reading of the lists is called in a refresh request's answer.
inline constexpr std::string_view kDetailsWhat = "Network details";
inline constexpr std::string_view kRefreshingText = "Refreshing networks\u2026";
// The loading line while a switch, a profile change or a request's fresh reading is on a worker.
inline constexpr std::string_view kCheckingText = "Checking\u2026";
// A refresh asked while a change of the pane runs: it ends at once, failed, and the lists are read
// once the change has ended.
inline constexpr std::string_view kRefreshRefusedStart = "Network list not refreshed: ";
[[nodiscard]] std::string refresh_refused_text(std::string_view running_change);

// Names of the fixed secret buffers; Wi-Fi passwords live apart, keyed by SSID.
inline constexpr std::string_view kMobilePinBuffer = "__mobile_pin";
inline constexpr std::string_view kEnterprisePasswordBuffer = "__enterprise_password";

// More addresses or DNS servers than this are refused.
inline constexpr std::size_t kMaxAddresses = 17;
inline constexpr std::string_view kTooManyAddresses =
    "IP settings were not applied: at most 17 addresses and 17 DNS servers are allowed";

// The pane's parts, one for each call of the service it reads: each is read on its own, fails on its
// own and says so, with its Refresh, in the card that draws it.
namespace part {
inline constexpr std::string_view kWifiPower = "network.part.wifi_power";
inline constexpr std::string_view kWifiNetworks = "network.part.wifi_networks";
inline constexpr std::string_view kConnectivity = "network.part.connectivity";
inline constexpr std::string_view kWired = "network.part.wired";
// Airplane mode, the hotspot and mobile broadband: one reading of the radios.
inline constexpr std::string_view kRadios = "network.part.radios";
inline constexpr std::string_view kHotspotClients = "network.part.hotspot_clients";
// The saved connection profiles with each one's settings.
inline constexpr std::string_view kProfiles = "network.part.profiles";
inline constexpr std::string_view kVpns = "network.part.vpns";
inline constexpr std::string_view kSims = "network.part.sims";
}  // namespace part

// ---- small pure helpers (network_profiles.cpp) ---------------------------------------------

// "{name} · {first 8 characters of the uuid}".
[[nodiscard]] std::string profile_label(const SavedNetworkProfile& profile);
// "network.ipv4.<field>.<uuid>".
[[nodiscard]] std::string ipv4_control_id(std::string_view uuid, std::string_view field);
// Comma-separated entries, trimmed, empty ones dropped; none when there are more than 17.
[[nodiscard]] std::optional<std::vector<std::string>> parse_address_list(const std::optional<std::string>& text);
[[nodiscard]] std::string_view metered_label(std::uint8_t value);  // empty for unknown
[[nodiscard]] std::string_view mac_label(std::uint8_t value);      // empty for unknown
[[nodiscard]] std::optional<std::uint8_t> parse_metered(std::string_view label);
[[nodiscard]] std::optional<std::uint8_t> parse_mac(std::string_view label);
[[nodiscard]] std::string_view connectivity_label(os_actions::network::ConnectivityState state);

// ---- worker jobs ---------------------------------------------------------------------------

struct NetworkJob {
  enum class Kind : std::uint8_t { wifi_connect, saved_wifi_profile, mobile_profile, sim, enterprise_wifi };
  Kind kind = Kind::wifi_connect;
  std::string ssid;  // wifi_connect only

  // The SSID, or "saved Wi-Fi profile", "mobile profile", "SIM", "enterprise Wi-Fi".
  [[nodiscard]] std::string label() const;
  bool operator==(const NetworkJob&) const = default;
};

struct NetworkJobResult {
  enum class Kind : std::uint8_t { failed, connected, needs_password, profile_sealed, done };
  Kind kind = Kind::failed;
  // Failed: the message; Connected: the note; NeedsPassword: the reason; ProfileSealed: the
  // name; Done: the message.
  std::optional<std::string> text;
  bool operator==(const NetworkJobResult&) const = default;
};

struct NetworkJobOutcome {
  NetworkJob job;
  NetworkJobResult result;
  bool operator==(const NetworkJobOutcome&) const = default;
};

using ContinuityCommand =
    std::function<std::expected<broker::ContinuityReply, std::string>(const broker::ContinuityRequest&)>;

// The connect job's input; the password is the job's own copy and is zeroed when the job ends.
struct WifiConnectInput {
  std::string ssid;
  std::optional<base::SecretBuffer> password;
  bool lookup_shared_password = false;
  std::uint8_t security = 0;
};

// Worker bodies: each runs on a worker of the pane's and ends in exactly one outcome.
[[nodiscard]] NetworkJobOutcome wifi_connect_job(WifiConnectInput input, const ContinuityCommand& continuity,
                                                 os_actions::Dispatcher& dispatcher);
[[nodiscard]] NetworkJobOutcome share_profile_job(const std::string& uuid, const ContinuityCommand& continuity);

using SimUnlock = std::function<std::expected<void, std::string>(const std::string&, const base::SecretBuffer&)>;
using ToolOpener = std::function<os_actions::tool_intent::Result(const os_actions::tool_intent::ToolIntent&)>;

[[nodiscard]] NetworkJobOutcome create_mobile_profile_job(const std::string& name, const std::string& apn,
                                                          NetworkService& service);
// `pin` is the job's own copy; it is zeroed when the job ends, whatever the outcome.
[[nodiscard]] NetworkJobOutcome unlock_sim_job(const std::optional<std::string>& target, base::SecretBuffer pin,
                                               const SimUnlock& unlock);
// `password` is the job's own copy; it is zeroed when the job ends.
[[nodiscard]] NetworkJobOutcome connect_enterprise_job(const os_actions::network::EnterpriseWifiConfig& config,
                                                       base::SecretBuffer password, NetworkService& service);

// The chooser's one message: a chosen path, no choice, or why no chooser could be shown.
struct CaCertificateChoice {
  enum class Kind : std::uint8_t { path, none, error };
  Kind kind = Kind::none;
  std::string text;
  bool operator==(const CaCertificateChoice&) const = default;
};
[[nodiscard]] CaCertificateChoice choose_ca_certificate_job(runtime_portal_xdg::FileChooser& chooser);

// "2.4 GHz" 1, "5 GHz" 2, any other text 0 (automatic).
[[nodiscard]] std::uint8_t band_byte(std::string_view label);
// The hotspot form as a configuration, or the validation text.
[[nodiscard]] std::expected<os_actions::network::HotspotConfiguration, std::string> hotspot_configuration(
    const std::string& name, std::string_view band_label, const base::SecretBuffer& password);

// ---- the pane ------------------------------------------------------------------------------

// The pane's changes and readings follow the one rule of `settings_app::ChangeLedger`: a reading
// that began before a change of the pane ended, or while one runs, is never applied.
using Mark = settings_app::ChangeLedger::Mark;

class NetworkPane;

// Every list a refresh request reads inside its job, to judge what it answers.
struct RefreshReading {
  std::expected<std::vector<WifiNetwork>, std::string> wifi;
  std::expected<WiredState, std::string> wired;
  std::expected<os_actions::network::RadioState, std::string> radio;
  std::expected<std::vector<os_actions::network::HotspotClient>, std::string> clients;
  std::expected<os_actions::network::ConnectivityState, std::string> connectivity;
  std::expected<std::vector<SavedNetworkProfile>, std::string> profiles;
  std::map<std::string, ConnectionProfileSettings> settings;
  std::expected<std::vector<os_actions::network::VpnConnection>, std::string> vpns;

  // Stops at the first read that reaches its time limit: the lists after it fail with it.
  [[nodiscard]] static RefreshReading read(NetworkService& service, settings_app::ReadsInTurn& ask);
  [[nodiscard]] static RefreshReading read(NetworkService& service);
  [[nodiscard]] static RefreshReading failed(const std::string& error);
  // The first failure of the reading, if a list failed. The hotspot's clients are left out: that
  // list needs `iw` besides the service, and its failure is said in the hotspot card alone.
  [[nodiscard]] std::optional<std::string> first_failure() const;
};

// What a change's worker brings back: whether the service made it (or, for a request judged on a
// fresh reading, whether it was in effect already) and, when it did not, the state read afterwards
// (a change that failed may still have changed something). A job that threw or never ran is the
// outer failure.
struct Applied {
  std::expected<void, std::string> done;
  std::optional<bool> read_after;
  // False when the request was judged on its reading and nothing was asked of the service: the
  // reading failed, or found no device (`done` says so in full).
  bool tried = true;
  // Wi-Fi: the networks seen once the radio was switched.
  std::optional<std::vector<WifiNetwork>> networks;
};
using AppliedResult = std::expected<Applied, std::string>;
[[nodiscard]] Applied applied(AppliedResult result);

struct NetworkProviders {
  std::shared_ptr<NetworkService> service;
  std::shared_ptr<os_actions::Dispatcher> dispatcher;
  ContinuityCommand continuity;
  std::function<std::expected<std::vector<os_actions::modem::MobileSim>, std::string>()> sims;
  SimUnlock unlock_sim;
  std::shared_ptr<runtime_portal_xdg::FileChooser> chooser;
  std::shared_ptr<runtime_portal_xdg::OpenUri> opener;
  ToolOpener open_tool;

  // The process's network and modem services, the real dispatcher and the continuity command.
  [[nodiscard]] static NetworkProviders system();
  // Fills in what a test left out with the process's own.
  void complete();
};

// The pane's change jobs as their workers see them: how many run now, and how many have returned
// since the start. A refresh a request asks for reads while none runs, and again when one returned
// meanwhile, so that its answer never rests on a reading a change overtook.
struct ChangeJobs {
  std::atomic<int> running{0};
  std::atomic<std::uint64_t> returned{0};
  // Held by a change job on its worker for as long as it runs.
  class Running {
   public:
    explicit Running(ChangeJobs& jobs) : m_jobs(jobs) { ++m_jobs.running; }
    ~Running() {
      ++m_jobs.returned;
      --m_jobs.running;
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

   private:
    ChangeJobs& m_jobs;
  };
};

// What the pane keeps in its work place between its instances.
struct NetworkKept {
  // The value asked last of each switch whose change runs or waits its turn, by its control: the
  // switch is drawn at it, and a request for it waits on that change, until the change has ended.
  std::map<std::string, bool, std::less<>> asked;
  std::shared_ptr<ChangeJobs> jobs = std::make_shared<ChangeJobs>();
};

// `job` as a change job of the pane's, counted in `work` while it runs.
template <class Job>
auto counted(settings_app::WorkPlace& work, Job job) {
  return [jobs = work.kept<NetworkKept>().jobs, job = std::move(job)]() mutable {
    const ChangeJobs::Running running(*jobs);
    return job();
  };
}

// Starts the change of a switch (`control`: Wi-Fi, wired, airplane mode, the hotspot or mobile
// broadband) to `value` in `work`, or keeps it there until the change of that switch before it has
// ended; the switch is drawn at `value` until then. `judged` (a request) first reads the switch:
// when that reading fails, or shows `value` in effect already, nothing is asked of the service.
void change_switch(settings_app::WorkPlace& work, const NetworkProviders& providers, std::string_view control,
                   bool value, bool judged);

// The keys of the changes a refresh or diagnostics request runs in the work place: they change
// nothing, so a refresh asked meanwhile is not refused for them.
inline constexpr std::string_view kRefreshRequestKey = "network.refresh.request";
inline constexpr std::string_view kDiagnosticsRequestKey = "network.diagnostics.request";
// The id of the status line at the top of the Wi-Fi card, and of its slot in the work place.
inline constexpr std::string_view kStatusSlot = "network.status";
// The slot of "Refreshing networks…" while a reading runs: drawn in the status line's place, which
// says again what it said once the reading has ended.
inline constexpr std::string_view kProgressSlot = "network.progress";

// Carries out a Network request in the pane's work place, whether or not the pane is shown: each
// switch request is judged on a fresh reading inside its change and answered with what that change
// came to; a refresh and diagnostics read on a worker of the place. A request that meets a change
// of the same switch going where it asks waits on it and starts nothing; one the running change
// would undo is refused at once, naming it; a refresh is refused while a change of the pane runs,
// and the lists are read once it has ended. A request `status` does not show running is dropped.
void perform(const records::NetworkOperation& operation, settings_app::WorkPlace& work,
             const settings_app::StatusCell& status, const NetworkProviders& providers);

// What a join, a sealing, a mobile profile, an enterprise connection or an unlock came to: said in
// its line in the place's `lines`, a failure logged; with an instance (`pane`, and its document
// `doc`) it also takes what the job changed (the joined row closes, the lists are read again).
// The outcome is the answer of a request that waited on the job.
settings_app::ChangeOutcome take_job_outcome(NetworkJobOutcome outcome, settings_app::OutcomeSlots& lines,
                                             NetworkPane* pane, collab_doc::Document* doc);

class NetworkPane final : public settings_app::PaneWidget {
 public:
  explicit NetworkPane(NetworkProviders providers);
  ~NetworkPane() override;
  NetworkPane(const NetworkPane&) = delete;
  NetworkPane& operator=(const NetworkPane&) = delete;

  // Never fails: each part the service does not give is drawn as not read, and asked again.
  [[nodiscard]] static std::unique_ptr<NetworkPane> load(NetworkProviders providers = NetworkProviders::system());
  // The pane inside the application: the requests its work place answers are those `cell` shows
  // running, and it works on a control document of its own.
  [[nodiscard]] static std::unique_ptr<NetworkPane> with_operation_status_cell(std::unique_ptr<NetworkPane> pane,
                                                                               settings_app::StatusCell cell);

  // The outcome slots of the hotspot card and the enterprise Wi-Fi card: what a press there came
  // to is said in that card, where the person made it.
  static constexpr std::string_view kHotspotSlot = "hotspot";
  static constexpr std::string_view kEnterpriseSlot = "enterprise";
  static constexpr std::string_view kEnterpriseCaSlot = "enterprise.ca";
  // The mobile broadband card's lines: what "Create profile" and "Unlock SIM" came to.
  static constexpr std::string_view kMobileProfileSlot = "mobile.profile";
  static constexpr std::string_view kSimSlot = "mobile.sim";

  // ---- Widget ----
  std::string_view widget_type_name() const override { return "settings::panes::network::NetworkPane"; }
  std::string_view type_name() const override { return "NetworkPane"; }
  void sync(zorv_ui::widget::SyncContext& ctx) override;
  bool take_structure_dirty() override { return take_structure_dirty_own_first(); }

  // ---- what tests and the view look at ----
  [[nodiscard]] const collab_doc::Document& document() const { return m_doc; }
  [[nodiscard]] collab_doc::Document& document() { return m_doc; }
  [[nodiscard]] const std::vector<WifiNetwork>& wifi_networks() const { return m_wifi; }
  [[nodiscard]] const std::vector<SavedNetworkProfile>& profiles() const { return m_profiles; }
  [[nodiscard]] const std::map<std::string, ConnectionProfileSettings>& profile_settings() const {
    return m_settings;
  }
  [[nodiscard]] const WiredState& wired() const { return m_wired; }
  [[nodiscard]] const os_actions::network::RadioState& radio() const { return m_radio; }
  [[nodiscard]] os_actions::network::ConnectivityState connectivity() const { return m_connectivity; }
  [[nodiscard]] const std::vector<os_actions::modem::MobileSim>& sims() const { return m_sims; }
  [[nodiscard]] const std::vector<os_actions::network::VpnConnection>& vpns() const { return m_vpns; }
  [[nodiscard]] const std::vector<os_actions::network::HotspotClient>& hotspot_clients() const {
    return m_hotspot_clients;
  }
  // Why the hotspot's client list could not be read when it was last asked; none once read. The
  // list is a part of its own (it needs `iw`): its failure fails no other list.
  [[nodiscard]] const std::optional<std::string>& hotspot_clients_unread() const {
    return part(part::kHotspotClients).failure;
  }
  // The networks a join runs for.
  [[nodiscard]] std::vector<std::string> in_flight() const;
  // The status line: what runs ("Connecting to …"), then what came of it.
  [[nodiscard]] std::optional<std::string> status_line() const;
  // What the hotspot card and the enterprise Wi-Fi card say of the presses made in them.
  [[nodiscard]] std::optional<std::string> hotspot_line() const { return card_line(kHotspotSlot); }
  [[nodiscard]] std::optional<std::string> enterprise_line() const { return card_line(kEnterpriseSlot); }
  [[nodiscard]] std::optional<std::string> enterprise_ca_line() const { return card_line(kEnterpriseCaSlot); }
  [[nodiscard]] std::optional<std::string> mobile_profile_line() const { return card_line(kMobileProfileSlot); }
  [[nodiscard]] std::optional<std::string> sim_line() const { return card_line(kSimSlot); }
  [[nodiscard]] const std::optional<std::string>& expanded() const { return m_expanded; }
  [[nodiscard]] const std::optional<std::string>& selected_wifi_profile() const { return m_selected_wifi; }
  [[nodiscard]] const std::optional<std::string>& selected_wired_profile() const { return m_selected_wired; }
  [[nodiscard]] bool wifi_enabled() const { return m_wifi_applied; }
  [[nodiscard]] bool advanced_open() const { return m_advanced_open; }
  [[nodiscard]] bool enterprise_open() const { return m_enterprise_open; }
  [[nodiscard]] bool hotspot_qr_shown() const { return m_hotspot_qr_shown; }
  [[nodiscard]] bool chooser_open() const { return m_chooser_open; }
  [[nodiscard]] bool unlock_running() const { return work().running(control::kMobileUnlock); }
  // Every service call runs on a worker of the work place; true while one has not been taken yet,
  // or a change waits its turn.
  [[nodiscard]] bool tasks_running() const;
  // True while a part never read is being read: its first reading, or one after a failure.
  [[nodiscard]] bool loading() const;
  // True while any part is being read.
  [[nodiscard]] bool reading_parts() const;
  [[nodiscard]] const std::string& hotspot_name() const { return m_hotspot_name; }
  [[nodiscard]] const std::string& hotspot_band() const { return m_hotspot_band; }
  [[nodiscard]] const std::optional<os_actions::network::ConnectionDiagnostics>& diagnostics() const {
    return m_diagnostics;
  }
  [[nodiscard]] bool status_attached() const { return m_status_attached; }
  // The fixed buffers ("__mobile_pin", "__enterprise_password") and the Wi-Fi password buffers.
  [[nodiscard]] const std::map<std::string, base::SecretBuffer, std::less<>>& fixed_buffers() const {
    return m_fixed_buffers;
  }
  [[nodiscard]] const std::map<std::string, base::SecretBuffer, std::less<>>& wifi_passwords() const {
    return m_wifi_passwords;
  }
  [[nodiscard]] const base::SecretBuffer& hotspot_password() const { return m_hotspot_password; }
  // The join code the view shows: the hotspot configuration of the stored name and band and the
  // password buffer; none while the QR code is hidden or the configuration is invalid.
  [[nodiscard]] std::optional<base::SecretBuffer> shown_qr_payload() const;
  // The buffer the expanded row's entry edits (a fresh one when there is none).
  [[nodiscard]] base::SecretBuffer password_buffer(std::string_view ssid) const;

  // Expands the row of `ssid` (none collapses): the old row's buffer is zeroed and removed.
  void set_expanded_network(collab_doc::Document& doc, std::optional<std::string> ssid);

  // ---- what a change that ended gives the shown instance (network_requests.cpp) ----
  // A switch's change ended at `value` (or, failed, at what was read after it): the pane's flag
  // follows, and the switch too unless a newer change of it waits its turn.
  void take_switch(collab_doc::Document& doc, std::string_view control, bool value, const Applied& applied,
                   bool newer_waits);
  // A refresh a request asked for has ended, with the lists it read when no change of the pane
  // ended since it began.
  void take_refresh(collab_doc::Document& doc, std::optional<RefreshReading> reading);
  void take_diagnostics(os_actions::network::ConnectionDiagnostics report) { m_diagnostics = std::move(report); }

 protected:
  zorv_ui::widget::WidgetBox build_view() override;

 private:
  // ---- controller (network_controller.cpp) ----
  void seed(collab_doc::Document& doc);
  // The value a switch is drawn at: the one asked last while its change runs or waits, else `read`.
  [[nodiscard]] bool shown_switch(std::string_view control, bool read) const;
  void put_switch(collab_doc::Document& doc, std::string_view control, bool read);
  // Puts what a reading found into a switch drawn at `before` (what the last reading found),
  // unless the person flipped it since: that flip is this pass's press, judged against what was
  // just read, and a reading that ends in the same pass does not take it back.
  void put_read_switch(collab_doc::Document& doc, std::string_view control, bool before, bool read);
  // Draws each switch whose change runs or waits at the value asked last, once for each value: a
  // request's, or one asked while another instance was shown. The person's own flip then differs
  // from it, and is taken as a new value asked.
  void show_asked(collab_doc::Document& doc);
  friend settings_app::ChangeOutcome take_job_outcome(NetworkJobOutcome, settings_app::OutcomeSlots&, NetworkPane*,
                                                      collab_doc::Document*);
  // Whether a press of `key` is the second half of a double-press whose first half started work
  // (pressed again within the toolkit's settle time): such a press spends nothing more.
  [[nodiscard]] bool repeats_started_press(std::string_view key);
  [[nodiscard]] std::optional<std::string> card_line(std::string_view slot) const;
  // Said until the next press in the pane or, with `holds`, until the work it names has ended.
  void say_in_card(std::string_view slot, settings_app::StatusLine line, settings_app::OutcomeSlots::Holds holds = {});
  // Work under way, said until its outcome takes its place.
  void say_running_in_card(std::string_view slot, std::string text);
  // The status line says `text` until something else is said there.
  void set_status_line(std::string text);
  // "Checking…" while a change of the pane runs or waits its turn.
  void say_checking();
  // "Refreshing networks…" while a reading of the pane's runs.
  void say_refreshing();
  // Declares the pane's parts (network_state.cpp).
  void add_parts();

  // ---- Wi-Fi (network_wifi.cpp) ----
  void share_buttons(collab_doc::Document& doc);
  void wifi_rows(collab_doc::Document& doc);
  void start_wifi_connect(const std::string& ssid, std::uint8_t security, std::optional<base::SecretBuffer> password,
                          bool lookup);

  // ---- radios, hotspot, mobile broadband (network_radio.cpp) ----
  void set_radio(collab_doc::Document& doc);
  void take_radio(collab_doc::Document& doc, os_actions::network::RadioState read);
  void read_hotspot_form(collab_doc::Document& doc);
  void hotspot_apply(collab_doc::Document& doc);
  void hotspot_qr(collab_doc::Document& doc);
  void mobile_create(collab_doc::Document& doc);
  void sim_unlock(collab_doc::Document& doc);

  // ---- enterprise Wi-Fi, refresh, diagnostics, portal, VPN (network_services.cpp) ----
  void chooser_result(collab_doc::Document& doc, std::expected<CaCertificateChoice, std::string> chosen);
  void enterprise_editor(collab_doc::Document& doc);
  void enterprise_connect(collab_doc::Document& doc);
  void enterprise_choose(collab_doc::Document& doc);
  void vpn_switches(collab_doc::Document& doc);
  void vpn_tools(collab_doc::Document& doc);
  void captive_portal(collab_doc::Document& doc);
  void run_diagnostics(collab_doc::Document& doc);
  void refresh(collab_doc::Document& doc);
  // A refresh asked while a change of the pane runs ends at once, saying which; the list is read
  // once the changes have ended. True when it ended so.
  bool refuse_refresh_during_change();
  void finish_diagnostics(std::expected<os_actions::network::ConnectionDiagnostics, std::string> report);
  // Starts a join, a connection, a profile or an unlock: the change `key` whose outcome its line
  // says (and after which what it changed is read again). Answers whether it started now.
  bool start_job(std::string key, std::string words, std::move_only_function<NetworkJobOutcome()> job,
                 NetworkJob failed_as);
  // What each part read; the switches show what was taken, and rows that appeared get their
  // buttons.
  void take_wifi_power(collab_doc::Document& doc, bool on);
  void take_vpns(collab_doc::Document& doc, std::vector<os_actions::network::VpnConnection> read);
  void take_profiles(collab_doc::Document& doc, std::vector<SavedNetworkProfile> read,
                     std::map<std::string, ConnectionProfileSettings> settings);
  void take_wired(collab_doc::Document& doc, WiredState read);
  void revalidate_selections();

  // ---- profiles (network_profiles.cpp) ----
  // The controls of a profile just read, where nothing is there yet.
  void seed_profile(collab_doc::Document& doc, const SavedNetworkProfile& profile);
  void profile_switches(collab_doc::Document& doc);
  void profile_selectors(collab_doc::Document& doc);
  void ipv4_apply(collab_doc::Document& doc);
  void start_profile_change(std::string key, std::string words,
                            std::move_only_function<std::expected<void, std::string>()> change, std::string success,
                            std::string failure);
  void advanced_toggle(collab_doc::Document& doc);
  void policy_apply(collab_doc::Document& doc);
  [[nodiscard]] const SavedNetworkProfile* edited_profile(std::string_view type,
                                                          const std::optional<std::string>& selected) const;

  // ---- view (network_view.cpp) ----
  // What the Wi-Fi card's status line says: work under way, else what the last press came to.
  [[nodiscard]] std::optional<settings_app::StatusLine> status_shown() const;
  // The line of `id` where its card draws it: while the part is not read, or its last reading
  // failed.
  void add_part_line(std::vector<zorv_ui::widget::WidgetBox>& rows, std::string_view id);
  zorv_ui::widget::WidgetBox internet_card();
  zorv_ui::widget::WidgetBox wifi_card();
  zorv_ui::widget::WidgetBox wired_card();
  zorv_ui::widget::WidgetBox wired_section();
  zorv_ui::widget::WidgetBox profiles_card();
  zorv_ui::widget::WidgetBox enterprise_card();
  zorv_ui::widget::WidgetBox diagnostics_card();
  zorv_ui::widget::WidgetBox vpn_card();
  zorv_ui::widget::WidgetBox airplane_card();
  zorv_ui::widget::WidgetBox hotspot_card();
  zorv_ui::widget::WidgetBox mobile_card();
  // The switch of a radio: drawn unknown, taking no flip, while the radios were never read.
  zorv_ui::widget::WidgetBox radio_toggle(std::string action, std::string_view control_id, bool on);
  zorv_ui::widget::WidgetBox button(std::string action, std::string_view label, std::string control_id);

  NetworkProviders m_providers;
  collab_doc::Document m_doc;

  std::vector<WifiNetwork> m_wifi;
  std::vector<SavedNetworkProfile> m_profiles;
  std::map<std::string, ConnectionProfileSettings> m_settings;
  std::vector<os_actions::modem::MobileSim> m_sims;
  std::vector<os_actions::network::VpnConnection> m_vpns;
  WiredState m_wired;
  os_actions::network::RadioState m_radio;
  os_actions::network::ConnectivityState m_connectivity = 0;
  std::vector<os_actions::network::HotspotClient> m_hotspot_clients;

  std::optional<os_actions::network::ConnectionDiagnostics> m_diagnostics;
  bool m_chooser_open = false;
  bool m_diagnostics_running = false;
  bool m_portal_running = false;
  std::string m_hotspot_name{kDefaultHotspotName};
  std::string m_hotspot_band{kAutomaticBand};

  std::optional<std::string> m_selected_wifi;
  std::optional<std::string> m_selected_wired;
  std::optional<std::string> m_expanded;
  // The value `show_asked` last drew each switch at, while its change runs or waits.
  std::map<std::string, bool, std::less<>> m_asked_shown;
  // The status line the view was built with: a line that changed since (work it named ended, or
  // another instance's change said what it came to) builds the view again.
  std::optional<settings_app::StatusLine> m_drawn_status;

  base::SecretBuffer m_hotspot_password;
  std::map<std::string, base::SecretBuffer, std::less<>> m_fixed_buffers;
  // When each once-per-press control (an unlock spends a PIN attempt) last started work.
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> m_started_presses;
  std::map<std::string, base::SecretBuffer, std::less<>> m_wifi_passwords;

  bool m_wifi_live = true;
  bool m_wifi_applied = true;
  bool m_status_attached = false;
  bool m_needs_seeding = true;
  // The Wi-Fi power has been put in the document once: a value restored there from an earlier run
  // is taken as it stands the first time.
  bool m_wifi_power_seeded = false;
  bool m_advanced_open = false;
  bool m_enterprise_open = false;
  bool m_hotspot_qr_shown = false;
};

// What the pane factory builds: the loaded pane attached to the application's two cells.
[[nodiscard]] std::unique_ptr<NetworkPane> load_attached(settings_app::StatusCell status);

}  // namespace panes::network
