#pragma once
// The Devices & Sync pane: how this device takes part in the person's device mesh (role,
// replication, workspaces, services, Continuity), the roaming decisions, the certified devices
// with their revocation, and the paired home servers. Its state is loaded here
// (mesh_state.cpp), its view is `build_view` (mesh_view.cpp), its controller is `sync`
// (mesh_controller.cpp) and the commands it starts are in mesh_commands. A request from another
// program comes through the device-mesh intent cell. A relay change ends when the apply it
// started ends; the apply is built from relay.toml as it is then, with only the asked changes
// made on it. A Continuity switch is saved in the settings document alone, on a worker (the
// document's lock may be held by another program), and ends when that save ends.
#include <array>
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

#include "base/channel.hpp"
#include "collab_doc/document.hpp"
#include "panes/device_mesh/continuity.hpp"
#include "panes/device_mesh/fleet.hpp"
#include "panes/device_mesh/mesh_commands.hpp"
#include "panes/device_mesh/mesh_files.hpp"
#include "records/device_mesh_operation.hpp"
#include "pane_support/operation_state.hpp"
#include "pane_support/pane_widget.hpp"
#include "pane_support/readings.hpp"
#include "pane_support/status_slot.hpp"
#include "zorv_relay_protocol/config.hpp"
#include "zorv_relay_protocol/home_peer.hpp"

namespace panes::device_mesh {

inline constexpr std::chrono::seconds kRefreshInterval{2};
inline constexpr std::chrono::milliseconds kCommandPoll{100};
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

inline constexpr std::string_view kSavedMessage = "Device & Sync settings saved on this device";
inline constexpr std::string_view kNoBoundWorkspace =
    "No workspace is synced on this device yet; the replication policy applies to synced workspaces.";
// What a control shows in place of a value of the relay configuration that was never read.
inline constexpr std::string_view kNotRead = "Not read";
inline constexpr std::string_view kRelayConfigurationWhat = "Relay configuration";

// The parts of the pane whose controls change the relay configuration; a change's progress and
// outcome are drawn on the kept line of the part whose control asked for it.
enum class RelayPart : std::uint8_t { role, replication, services, workspaces };
inline constexpr std::size_t kRelayPartCount = 4;
// The kept line's id of each part.
[[nodiscard]] std::string relay_line_id(RelayPart part);

// The kept line's id of the trusted devices' card: how the last revocation ended.
inline constexpr std::string_view kFleetLineId = "device_mesh.fleet-status";
// The kept line's id of each pairing card (the home server's, the personal device's).
[[nodiscard]] std::string pairing_line_id(PairingMode mode);

// The relay configuration as its file holds it. A missing file is a device not configured: the
// personal role and no service.
[[nodiscard]] std::expected<zorv_relay_protocol::config::RelayConfig, zorv_relay_protocol::config::ConfigError>
read_relay_config(const std::filesystem::path& path);

// Where the pane reads and what it runs; the real ones by default. Tests and pictures replace
// them by construction; the running program takes the locations chosen at its start.
struct MeshSources {
  std::filesystem::path config_path = std::string(zorv_relay_protocol::config::kDefaultPath);
  std::function<std::filesystem::path()> identity_root = [] { return device_mesh::identity_root(); };
  std::function<std::vector<WorkspaceEntry>(const zorv_relay_protocol::config::RelayConfig&)> workspaces =
      [](const zorv_relay_protocol::config::RelayConfig& c) { return load_workspaces(c); };
  std::optional<std::filesystem::path> settings_path;
  std::optional<std::filesystem::path> provenance_path;
  MeshPrograms programs;
  std::function<std::chrono::system_clock::time_point()> wall_now = [] { return std::chrono::system_clock::now(); };
  std::function<std::chrono::steady_clock::time_point()> steady_now = [] { return std::chrono::steady_clock::now(); };
  // Starts the worker that saves a Continuity switch; the program's own by default.
  std::function<bool(std::optional<std::string> name, std::move_only_function<void()> body)> spawn;

  // The live paths: the settings document and the roaming provenance of this user, the relay
  // configuration and the programs chosen at start.
  [[nodiscard]] static MeshSources real();
};

class DeviceMeshPane final : public settings_app::PaneWidget {
 public:
  explicit DeviceMeshPane(MeshSources sources);
  ~DeviceMeshPane() override;

  // ---- Widget ----
  std::string_view widget_type_name() const override { return "settings::panes::device_mesh::DeviceMeshPane"; }
  std::string_view type_name() const override { return "DeviceMeshPane"; }
  void sync(zorv_ui::widget::SyncContext& ctx) override;
  std::optional<std::chrono::milliseconds> hand_over(std::string_view running_key,
                                                     const settings_app::StatusCell& status) override;
  void continue_handed() override;
  // While an apply runs, a change of the relay configuration asked in the window is folded into
  // the apply that follows it, and a Continuity switch, which needs no apply, is saved at once.
  [[nodiscard]] bool takes_changes_alongside() const override { return m_apply.has_value(); }
  bool take_alongside(const records::DeviceMeshOperation& operation, const settings_app::StatusCell& status) override;
  bool take_structure_dirty() override { return take_structure_dirty_own_first(); }
  [[nodiscard]] std::optional<zorv_ui::widget::Deadline> next_wake_deadline() const override;
  std::optional<zorv_ui::widget::CommitTarget> commit_target() override;
  // Keeps what the pane's own controls (buttons, the reason list, the name fields) hand over for
  // the next pass; what names an action or a handler goes to the host.
  std::optional<zorv_ui::widget::ControlInvocation> take_control_invocation() override;

  // ---- application cells ----
  void attach_intent_cell(settings_app::DeviceMeshIntentCell cell);
  void attach_status_cell(settings_app::StatusCell cell);

  // ---- what the view, the controller and the tests read ----
  [[nodiscard]] collab_doc::Document& document() { return m_doc; }
  // What the pane shows of the relay configuration: the last values read, with the changes asked
  // since; the defaults when the file was never read (`relay_reading` says so).
  [[nodiscard]] const zorv_relay_protocol::config::RelayConfig& config() const { return m_config; }
  [[nodiscard]] const settings_app::ReadState<zorv_relay_protocol::config::RelayConfig>& relay_reading() const {
    return m_relay;
  }
  // The kept line of a part: a failed reading of the relay configuration beside the role and the
  // services, else the last change's progress or outcome.
  [[nodiscard]] std::optional<settings_app::StatusLine> relay_line(RelayPart part) const;
  [[nodiscard]] const std::string& status() const { return m_status_text; }
  // The kept line of a pairing card: where its discovery or approval stands, or how it ended.
  [[nodiscard]] const std::optional<settings_app::StatusLine>& pairing_line(PairingMode mode) const {
    return m_pairing_lines[static_cast<std::size_t>(mode)];
  }
  [[nodiscard]] const std::optional<settings_app::StatusLine>& fleet_line() const { return m_fleet_line; }
  [[nodiscard]] const std::vector<WorkspaceEntry>& workspaces() const { return m_workspaces; }
  [[nodiscard]] const std::vector<zorv_relay_protocol::home_peer::HomePeerRegistration>& home_peers() const {
    return m_home_peers;
  }
  [[nodiscard]] const std::vector<FleetDevice>& fleet_devices() const { return m_fleet; }
  [[nodiscard]] const std::optional<std::string>& fleet_error() const { return m_fleet_error; }
  [[nodiscard]] const ContinuityPrivacy& continuity() const { return m_continuity; }
  [[nodiscard]] const std::optional<std::string>& continuity_error() const { return m_continuity_error; }
  [[nodiscard]] const ProvenanceReading& provenance() const { return m_provenance; }
  [[nodiscard]] RelayState relay_state() const { return m_relay_state; }
  [[nodiscard]] const std::map<std::string, std::string>& peer_status() const { return m_peer_status; }
  [[nodiscard]] const HealthMap& peer_last_seen() const { return m_last_seen; }
  [[nodiscard]] const std::set<PublicKey>& pending_revocations() const { return m_pending_revocations; }
  [[nodiscard]] const std::set<std::string>& pending_removals() const { return m_pending_removals; }
  [[nodiscard]] const std::optional<PairCandidate>& pair_candidate() const { return m_candidate; }
  [[nodiscard]] PairingMode pairing_mode() const { return m_pairing_mode; }
  [[nodiscard]] bool apply_running() const { return m_apply.has_value(); }
  [[nodiscard]] bool continuity_saving() const { return m_continuity_save.has_value(); }
  [[nodiscard]] bool enrollment_running() const { return m_enrollment.has_value(); }
  [[nodiscard]] bool admin_running() const { return m_admin.has_value(); }
  [[nodiscard]] bool apply_again() const { return m_apply_again; }

  // ---- steps of the controller, also called by the tests ----
  void refresh_status();
  void apply_home_peer_config();
  void run_enrollment(PairingMode mode);
  // Starts a relay-admin command for the home server. A status check ("home-peer-status") only
  // reads: it is skipped while another command runs, and stopped when a person's command comes.
  // A person's command that comes while another person's runs waits for it, in order.
  void run_relay_admin(const zorv_relay_protocol::home_peer::HomePeerRegistration& peer, std::string_view subcommand,
                       const std::optional<std::string>& label);
  // Ends the requests the running apply was started for (or folded into), as it ended.
  void post_saved(const records::DeviceMeshOperation& operation, bool succeeded, std::string message);

 protected:
  zorv_ui::widget::WidgetBox build_view() override;

 private:
  friend struct MeshViewBuilder;
  void load();
  void set_status(std::string text);
  // A pairing's progress or outcome, on the card of the pairing that asked for it.
  void set_pairing_line(PairingMode mode, settings_app::StatusLine line);
  // Takes a reading of the relay configuration: a good one is shown; a failed one keeps the last
  // values read, with the changes asked since dropped, as they were not saved.
  void take_relay_reading(std::expected<zorv_relay_protocol::config::RelayConfig,
                                        zorv_relay_protocol::config::ConfigError> read);
  // Ends a relay change: its outcome goes to its requester and to the line of its part.
  void end_relay_change(const records::DeviceMeshOperation& operation, bool succeeded, std::string message);
  void set_relay_line(const records::DeviceMeshOperation& operation, settings_app::StatusLine line);
  void poll_apply();
  // The apply that just ended, judged on the file: empty when the file holds what it carried,
  // else the failure text, with the pane showing what the file holds.
  std::optional<std::string> check_applied();
  void fail_apply(std::string text);
  void poll_enrollment();
  void poll_admin();
  void stop_status_check();
  void start_waiting_admin();
  void perform(const records::DeviceMeshOperation& operation);
  // Makes the relay change the operation asks for on `config`.
  std::expected<void, std::string> perform_change(const records::DeviceMeshOperation& operation,
                                                  zorv_relay_protocol::config::RelayConfig& config);
  void start_continuity_save();
  void poll_continuity_save();
  void finish_waiting(bool succeeded, const std::string& message);
  void seed(collab_doc::Document& doc);
  void handle_buttons(collab_doc::Document& doc);
  void revoke(const FleetDevice& device, const std::string& reason);
  void timer();
  void reload_home_peers();
  [[nodiscard]] std::string root_argument(bool* ok) const;

  MeshSources m_sources;
  collab_doc::Document m_doc;
  zorv_relay_protocol::config::RelayConfig m_config;
  settings_app::ReadState<zorv_relay_protocol::config::RelayConfig> m_relay;
  std::array<std::optional<settings_app::StatusLine>, kRelayPartCount> m_relay_lines;
  // What the file held of each part when its change was last saved, while its line says so.
  std::array<std::optional<zorv_relay_protocol::config::RelayConfig>, kRelayPartCount> m_relay_saved;
  std::string m_status_text;
  std::array<std::optional<settings_app::StatusLine>, 2> m_pairing_lines;
  std::optional<settings_app::StatusLine> m_fleet_line;
  std::vector<WorkspaceEntry> m_workspaces;
  std::vector<zorv_relay_protocol::home_peer::HomePeerRegistration> m_home_peers;
  std::size_t m_home_peer_count = 0;
  std::vector<FleetDevice> m_fleet;
  std::optional<std::string> m_fleet_error;
  ContinuityPrivacy m_continuity;
  std::optional<std::string> m_continuity_error;
  ProvenanceReading m_provenance;
  RelayState m_relay_state = RelayState::Offline;
  std::chrono::steady_clock::time_point m_refresh_deadline;
  std::map<std::string, std::string> m_peer_status;
  HealthMap m_last_seen;
  std::set<PublicKey> m_pending_revocations;
  std::set<std::string> m_pending_removals;
  std::uint64_t m_probe_cursor = 0;
  std::optional<RunningCommand> m_apply;
  // What the running apply carried, to be found in the file once it ends.
  zorv_relay_protocol::config::RelayConfig m_applied;
  std::optional<RunningCommand> m_enrollment;
  std::optional<RunningCommand> m_admin;
  std::optional<std::string> m_admin_peer;
  // The running relay-admin command is a status check, which only reads.
  bool m_admin_checks = false;
  // A person's relay-admin commands waiting for the running one: home server id, subcommand, label.
  struct WaitingAdmin {
    std::string peer;
    std::string subcommand;
    std::optional<std::string> label;
  };
  std::deque<WaitingAdmin> m_admin_waiting;
  std::optional<PairCandidate> m_candidate;
  PairingMode m_pairing_mode = PairingMode::home_server;
  bool m_discovering = false;
  bool m_apply_again = false;
  bool m_controls_changed = false;
  bool m_needs_seeding = true;
  // The requests waiting for the running apply (those that started it and those folded into
  // it by the apply-again flag), and those waiting for the apply that follows.
  std::vector<records::DeviceMeshOperation> m_waiting_current;
  std::vector<records::DeviceMeshOperation> m_waiting_next;
  // The Continuity switches asked for, in order; the first one's save runs on a worker, which
  // answers on `m_continuity_save`.
  std::deque<std::pair<records::DeviceMeshOperation, ContinuitySwitch>> m_continuity_waiting;
  std::optional<base::Receiver<std::expected<ContinuityPrivacy, std::string>>> m_continuity_save;
  // Values the pane's own controls handed over since the last pass, in the order they came.
  std::vector<std::pair<std::string, zorv_ui::widget::ControlValue>> m_handed;
  // The cells of the changes taken alongside the running request, by the change's key: each
  // answers when the change ends.
  std::vector<std::pair<std::string, settings_app::StatusCell>> m_alongside;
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
