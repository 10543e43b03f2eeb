#pragma once
// The Devices & Sync pane: how this device takes part in the person's device mesh (role,
// replication, workspaces, services, Continuity), the roaming decisions, the certified devices
// with their revocation, and the paired home servers. Its state is loaded here
// (mesh_state.cpp), its view is `build_view` (mesh_view.cpp), its controller is `sync`
// (mesh_controller.cpp); every change it makes, and every command it runs, is work of its place
// (mesh_work.cpp), which outlives the instance: a relay change ends when the apply that carries
// it ends, a Continuity switch when its save ends, whichever pane is shown by then.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collab_doc/document.hpp"
#include "panes/device_mesh/continuity.hpp"
#include "panes/device_mesh/fleet.hpp"
#include "panes/device_mesh/mesh_commands.hpp"
#include "panes/device_mesh/mesh_files.hpp"
#include "panes/device_mesh/mesh_work.hpp"
#include "records/device_mesh_operation.hpp"
#include "pane_support/operation_state.hpp"
#include "pane_support/pane_widget.hpp"
#include "pane_support/readings.hpp"
#include "pane_support/status_slot.hpp"
#include "zorv_relay_protocol/config.hpp"
#include "zorv_relay_protocol/home_peer.hpp"

namespace panes::device_mesh {

inline constexpr std::chrono::seconds kRefreshInterval{2};
// How often a running status check looks whether a person's command asked it to stop.
inline constexpr std::chrono::milliseconds kCommandPoll{50};
inline constexpr std::string_view kPendingAdminPeer = "__pending__";

namespace control {
inline constexpr std::string_view kRole = "device_mesh.role";
inline constexpr std::string_view kReplication = "device_mesh.replication";
inline constexpr std::string_view kContinuityEnabled = "device_mesh.continuity.enabled";
inline constexpr std::string_view kApproveEnrollment = "device_mesh.approve_enrollment";
inline constexpr std::string_view kApproveEnrollmentEdit = "device_mesh.approve_enrollment.edit";
inline constexpr std::string_view kApprovePersonal = "device_mesh.approve_personal_device";
inline constexpr std::string_view kApprovePersonalEdit = "device_mesh.approve_personal_device.edit";
inline constexpr std::string_view kInboundRelay = "device_mesh.inbound_relay";
inline constexpr std::string_view kRemoteRelay = "device_mesh.remote_relay";
inline constexpr std::string_view kAppServing = "device_mesh.app_serving";
inline constexpr std::string_view kCompute = "device_mesh.compute";
}  // namespace control

// "device_mesh.personal_device.<field>.<64 hex digits>.edit"
[[nodiscard]] std::string personal_device_control_id(std::string_view field, const PublicKey& key);
// "device_mesh.home_peer.<field>.<device node id>.edit"
[[nodiscard]] std::string control_id(std::string_view field, std::string_view device_node_id);
[[nodiscard]] std::string workspace_control_id(std::uint64_t id);

[[nodiscard]] std::string_view role_label(zorv_relay_protocol::config::DeviceRole role);
[[nodiscard]] std::string_view replication_label(zorv_relay_protocol::config::ReplicationPolicy policy);

// The home-server availability badge from the peer's status text.
struct PeerBadge {
  std::string text;
  std::uint8_t kind = 2;
  bool operator==(const PeerBadge&) const = default;
};
[[nodiscard]] PeerBadge peer_badge(std::string_view status);

// What a control shows in place of a value of the relay configuration that was never read.
inline constexpr std::string_view kNotRead = settings_app::kNotRead;

// The pane's parts, each read on a worker by the pane base's rule: the relay configuration with
// the relay's state and the workspaces it binds, the certified devices, the paired home servers,
// the Continuity choices and the roaming decisions. Each part's line and Refresh ("<id>.refresh")
// is drawn in its own card.
inline constexpr std::string_view kRelayPart = "device_mesh.relay";
inline constexpr std::string_view kRelayConfigurationWhat = "Relay configuration";
inline constexpr std::string_view kFleetPart = "device_mesh.fleet";
inline constexpr std::string_view kFleetWhat = "Your trusted devices";
inline constexpr std::string_view kHomeServersPart = "device_mesh.home_servers";
inline constexpr std::string_view kHomeServersWhat = "Paired home servers";
inline constexpr std::string_view kContinuityPart = "device_mesh.continuity";
inline constexpr std::string_view kContinuityWhat = "Continuity choices";
inline constexpr std::string_view kRoamingPart = "device_mesh.roaming";
inline constexpr std::string_view kRoamingWhat = "Roaming decisions";

// One reading of the relay part: the file, the workspaces it may bind and the relay's state.
struct RelayReading {
  zorv_relay_protocol::config::RelayConfig config;
  // False when there is no file: the device is not configured.
  bool configured = true;
  std::vector<WorkspaceEntry> workspaces;
  RelayState state = RelayState::Offline;
};
// One reading of the home servers: the registrations, when each was last reached, and whether
// the relay administration left removals to retry.
struct HomeServersReading {
  std::vector<zorv_relay_protocol::home_peer::HomePeerRegistration> peers;
  HealthMap seen;
  bool pending_removals = false;
};

class DeviceMeshPane final : public settings_app::PaneWidget {
 public:
  // The pane over `sources`; the requests its place carries out without it reach the same (the
  // place keeps what its first instance was built with).
  explicit DeviceMeshPane(MeshSources sources);
  ~DeviceMeshPane() override;

  // ---- Widget ----
  std::string_view widget_type_name() const override { return "settings::panes::device_mesh::DeviceMeshPane"; }
  std::string_view type_name() const override { return "DeviceMeshPane"; }
  void sync(zorv_ui::widget::SyncContext& ctx) override;
  bool take_structure_dirty() override { return take_structure_dirty_own_first(); }
  [[nodiscard]] std::optional<zorv_ui::widget::Deadline> next_wake_deadline() const override;
  std::optional<zorv_ui::widget::CommitTarget> commit_target() override;
  // Keeps what the pane's own controls hand over for the next pass: the buttons, the reason list
  // and the name fields (by their document keys), and the relay and Continuity controls, whose
  // changes the pane asks of its place itself, so that one asked while an apply runs folds into
  // the apply that follows it, whoever started the running one. What names a handler goes on.
  std::optional<zorv_ui::widget::ControlInvocation> take_control_invocation() override;

  // ---- application cells ----
  void attach_intent_cell(settings_app::DeviceMeshIntentCell cell);
  void attach_status_cell(settings_app::StatusCell cell);

  // ---- what the view, the controller and the tests read ----
  [[nodiscard]] collab_doc::Document& document() { return m_doc; }
  // What the pane shows of the relay configuration: the last values read, with the changes asked
  // since; the defaults when the file was never read (`relay_read` says so).
  [[nodiscard]] const zorv_relay_protocol::config::RelayConfig& config() const { return m_config; }
  // Read by this instance or an earlier one in this run.
  [[nodiscard]] bool relay_read() const { return m_relay.has_value(); }
  // "Relay configuration could not be read: <why>" while its latest reading failed.
  [[nodiscard]] const std::optional<std::string>& relay_failure() const { return part(kRelayPart).failure; }
  // Whether a reading of any part runs.
  [[nodiscard]] bool reading() const;
  // The kept line of a part of the relay configuration: the last change's progress or outcome.
  [[nodiscard]] std::optional<settings_app::StatusLine> relay_line(RelayPart part) const;
  [[nodiscard]] const std::string& status() const { return m_status_text; }
  // The kept line of a pairing card: where its discovery or approval stands, or how it ended.
  [[nodiscard]] std::optional<settings_app::StatusLine> pairing_line(PairingMode mode) const;
  [[nodiscard]] std::optional<settings_app::StatusLine> fleet_line() const;
  [[nodiscard]] const std::vector<WorkspaceEntry>& workspaces() const { return m_workspaces; }
  [[nodiscard]] const std::vector<zorv_relay_protocol::home_peer::HomePeerRegistration>& home_peers() const {
    return m_home_peers;
  }
  [[nodiscard]] const std::vector<FleetDevice>& fleet_devices() const { return m_fleet; }
  // The fleet has been read at least once (it is read on a worker).
  [[nodiscard]] bool fleet_read() const { return part(kFleetPart).read; }
  // A reading of the fleet runs.
  [[nodiscard]] bool fleet_reading() const { return part(kFleetPart).reading; }
  // "Your trusted devices could not be read: <why>" while its latest reading failed.
  [[nodiscard]] const std::optional<std::string>& fleet_error() const { return part(kFleetPart).failure; }
  [[nodiscard]] const ContinuityPrivacy& continuity() const { return m_continuity; }
  [[nodiscard]] const std::optional<std::string>& continuity_error() const { return m_shared->continuity_error; }
  [[nodiscard]] const ProvenanceReading& provenance() const { return m_provenance; }
  [[nodiscard]] RelayState relay_state() const { return m_relay_state; }
  [[nodiscard]] const std::map<std::string, std::string>& peer_status() const { return m_shared->peer_status; }
  [[nodiscard]] const HealthMap& peer_last_seen() const { return m_last_seen; }
  [[nodiscard]] const std::set<PublicKey>& pending_revocations() const { return m_pending_revocations; }
  [[nodiscard]] const std::set<std::string>& pending_removals() const { return m_pending_removals; }
  [[nodiscard]] const std::optional<PairCandidate>& pair_candidate() const { return m_shared->candidate; }
  [[nodiscard]] PairingMode pairing_mode() const { return m_shared->pairing_mode; }
  [[nodiscard]] bool apply_running() const;
  [[nodiscard]] bool continuity_saving() const;
  [[nodiscard]] bool enrollment_running() const;
  // A relay administration runs: a person's command or a status check.
  [[nodiscard]] bool admin_running() const;
  // An apply waits to carry the changes folded while the running one runs.
  [[nodiscard]] bool apply_again() const;

  // ---- steps of the controller, also called by the tests ----
  void refresh_status();
  void run_enrollment(PairingMode mode);
  // Starts a relay-admin command for the home server. A status check ("home-peer-status") only
  // reads: it is skipped while another command runs, and stopped when a person's command comes.
  // A person's command that comes while another person's runs waits for it, in order.
  void run_relay_admin(const zorv_relay_protocol::home_peer::HomePeerRegistration& peer, std::string_view subcommand,
                       const std::optional<std::string>& label);

  // ---- the ends of the place's work, while this instance is shown ----
  // An apply ended: the file as it is after it.
  void take_relay_apply(std::expected<zorv_relay_protocol::config::RelayConfig, zorv_relay_protocol::config::ConfigError> read);
  // A Continuity switch's save ended: the section as saved, or why not.
  void take_continuity_save(const std::expected<ContinuityPrivacy, std::string>& saved);
  // A pairing, a revocation or a home server's administration ended: the lists it changed are
  // read again (the pane base does so once the change has ended).
  void take_lists_changed(bool fleet, bool home_peers);

 protected:
  zorv_ui::widget::WidgetBox build_view() override;

 private:
  friend struct MeshViewBuilder;
  void add_parts();
  void set_status(std::string text);
  // Takes a good reading of the relay configuration, shown with the changes asked since.
  void take_relay_reading(zorv_relay_protocol::config::RelayConfig read);
  // Takes a reading of the relay part; true when it changed what the pane shows.
  bool take_relay(RelayReading reading);
  // Takes away the "Saved" of each part whose saved values `read` no longer holds; true if any.
  bool clear_saved_lines(const zorv_relay_protocol::config::RelayConfig& read);
  // Takes the home servers as read; their new cards' controls are written into `doc`, or at the
  // next pass with none.
  void take_home_servers(HomeServersReading reading, collab_doc::Document* doc);
  // What the pane shows: the last reading with the relay changes asked and not yet ended made on it.
  void show_asked();
  // The Continuity switches as read, with those whose saves have not ended shown as asked.
  void show_asked_continuity(ContinuityPrivacy record);
  // A relay or Continuity control's change, asked by a click in the window.
  void ask(const records::DeviceMeshOperation& operation);
  void seed(collab_doc::Document& doc);
  void handle_buttons(collab_doc::Document& doc);
  void revoke(const FleetDevice& device, const std::string& reason);
  // While the device serves, its relay's state, the roaming decisions and one home server are
  // looked at again now and then.
  void timer();
  // The status check of one home server, or the retry of pending removals: they only read (or
  // finish what was decided), so a person's command stops them.
  void start_check(CommandLine line, std::optional<std::string> peer);
  void stop_check();
  void take_fleet(std::vector<FleetDevice> fleet, collab_doc::Document& doc);
  [[nodiscard]] std::string root_argument(bool* ok) const;

  std::shared_ptr<MeshShared> m_shared;
  MeshSources m_sources;
  collab_doc::Document m_doc;
  zorv_relay_protocol::config::RelayConfig m_config;
  // The relay configuration as last read; none before its part was read.
  std::optional<zorv_relay_protocol::config::RelayConfig> m_relay;
  std::string m_status_text;
  std::vector<WorkspaceEntry> m_workspaces;
  std::vector<zorv_relay_protocol::home_peer::HomePeerRegistration> m_home_peers;
  std::size_t m_home_peer_count = 0;
  std::vector<FleetDevice> m_fleet;
  bool m_pending_removals_left = false;
  ContinuityPrivacy m_continuity;
  ProvenanceReading m_provenance;
  RelayState m_relay_state = RelayState::Offline;
  std::chrono::steady_clock::time_point m_refresh_deadline;
  HealthMap m_last_seen;
  std::set<PublicKey> m_pending_revocations;
  std::set<std::string> m_pending_removals;
  std::uint64_t m_probe_cursor = 0;
  // The status check that runs (its home server, or none for the retry of removals), with the flag
  // that stops it.
  std::optional<std::string> m_check_peer;
  bool m_checking = false;
  std::shared_ptr<std::atomic<bool>> m_check_stop;
  bool m_needs_seeding = true;
  // Values the pane's own controls handed over since the last pass, in the order they came, and
  // the relay and Continuity changes they asked.
  std::vector<std::pair<std::string, zorv_ui::widget::ControlValue>> m_handed;
  std::vector<records::DeviceMeshOperation> m_asked;
  settings_app::DeviceMeshIntentCell m_intent;
  settings_app::StatusCell m_status;
  bool m_intent_attached = false;
  bool m_status_attached = false;
};

[[nodiscard]] std::unique_ptr<DeviceMeshPane> load_state();
[[nodiscard]] std::unique_ptr<DeviceMeshPane> load_state_with(MeshSources sources);
std::unique_ptr<DeviceMeshPane> attach_app_wake_slot(std::unique_ptr<DeviceMeshPane> pane,
                                                     settings_app::DeviceMeshIntentCell intent);
std::unique_ptr<DeviceMeshPane> attach_app_operation_slot(std::unique_ptr<DeviceMeshPane> pane,
                                                          settings_app::StatusCell status);
[[nodiscard]] std::unique_ptr<DeviceMeshPane> load_attached(settings_app::DeviceMeshIntentCell intent,
                                                            settings_app::StatusCell status);

}  // namespace panes::device_mesh
