#pragma once
// The Devices & Sync pane's work in its work place, which outlives every instance of the pane:
// the privileged apply of the relay configuration, the saves of the Continuity switches, the
// pairings, the relay administration of the home servers and the revocations. Each is a change
// of the place: its end says what it came to on the line of the part that asked for it, logs a
// failure and answers the request that waited on it, whether or not an instance of the pane is
// shown then. A child process runs to its end (or its time limit) on the change's own worker.
//
// The relay configuration is applied by one apply at a time. A relay change asked while an apply
// runs, whoever started it (a click in the window or another program), is folded into the apply
// that follows it ("Saving latest changes…"), and its request ends with that apply; each apply is
// built from relay.toml as it is then, with only the asked changes made on it. A Continuity switch
// is saved in the settings document alone, never waiting for an apply.
#include <atomic>
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "panes/device_mesh/continuity.hpp"
#include "panes/device_mesh/fleet.hpp"
#include "panes/device_mesh/mesh_commands.hpp"
#include "panes/device_mesh/mesh_files.hpp"
#include "panes/device_mesh/mesh_records.hpp"
#include "pane_support/operation_state.hpp"
#include "pane_support/work_place.hpp"
#include "records/device_mesh_operation.hpp"
#include "zorv_relay_protocol/config.hpp"

namespace panes::device_mesh {

class DeviceMeshPane;

inline constexpr std::string_view kSavedMessage = "Device & Sync settings saved on this device";
inline constexpr std::string_view kNoBoundWorkspace =
    "No workspace is synced on this device yet; the replication policy applies to synced workspaces.";

// The parts of the pane whose controls change the relay configuration; a change's progress and
// outcome are drawn on the kept line of the part whose control asked for it.
enum class RelayPart : std::uint8_t { role, replication, services, workspaces };
inline constexpr std::size_t kRelayPartCount = 4;
// The kept line's id of each part.
[[nodiscard]] std::string relay_line_id(RelayPart part);
// The part whose control asks for a relay change.
[[nodiscard]] RelayPart part_of(const records::DeviceMeshOperation& operation);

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
  // Reads the person's fleet; it lists the identity folder, so the pane calls it on a worker.
  std::function<std::expected<std::vector<FleetDevice>, FleetError>()> fleet = [] { return check_device_fleet(); };
  std::optional<std::filesystem::path> settings_path;
  std::optional<std::filesystem::path> provenance_path;
  MeshPrograms programs;
  std::function<std::chrono::system_clock::time_point()> wall_now = [] { return std::chrono::system_clock::now(); };
  std::function<std::chrono::steady_clock::time_point()> steady_now = [] { return std::chrono::steady_clock::now(); };

  // The live paths: the settings document and the roaming provenance of this user, the relay
  // configuration and the programs chosen at start.
  [[nodiscard]] static MeshSources real();
};

// The place's keys and lanes.
inline constexpr std::string_view kApplyKey = "device_mesh.apply";
inline constexpr std::string_view kContinuityLane = "device_mesh.continuity";
inline constexpr std::string_view kPairingKey = "device_mesh.pairing";
inline constexpr std::string_view kAdminLane = "device_mesh.admin";
inline constexpr std::string_view kFleetLane = "device_mesh.fleet";

// A relay change asked: by a click in the window (no request) or by another program's request.
struct RelayAsk {
  records::DeviceMeshOperation operation;
  std::optional<std::string> request_key;
};

// What the place keeps of the pane between its instances.
struct MeshShared {
  MeshSources sources;
  // The relay changes the running apply carries, and those folded into the apply that follows it:
  // every instance draws them as asked until their apply ended.
  std::vector<RelayAsk> applying;
  std::vector<RelayAsk> folded;
  // What the file held of each part when its change was last saved, while its line says "Saved".
  std::array<std::optional<zorv_relay_protocol::config::RelayConfig>, kRelayPartCount> relay_saved;
  // The Continuity switches asked whose saves have not ended (the last value of each), and why the
  // last save failed.
  std::map<std::string, ContinuitySwitch, std::less<>> continuity_asked;
  std::optional<std::string> continuity_error;
  // Where the pairing stands: the device discovery found, for the person to approve.
  PairingMode pairing_mode = PairingMode::home_server;
  std::optional<PairCandidate> candidate;
  bool discovering = false;
  // What the last relay administration said of each home server.
  std::map<std::string, std::string> peer_status;
  // The relay configuration as last read in this run, with the workspaces it may bind and the
  // relay's state: an instance built while a change runs, whose own reading is taken only once the
  // change has ended, draws these meanwhile (with what is asked made on them).
  std::optional<zorv_relay_protocol::config::RelayConfig> relay_last;
  std::vector<WorkspaceEntry> workspaces_last;
  RelayState relay_state_last = RelayState::Offline;
};

// The shared part of the place of Devices & Sync; made with `sources` (the real ones when none)
// the first time.
[[nodiscard]] const std::shared_ptr<MeshShared>& mesh_shared(settings_app::WorkPlace& work,
                                                             std::optional<MeshSources> sources = std::nullopt);

// Makes the relay change the operation asks for on `config`, whose workspaces are `workspaces`.
[[nodiscard]] std::expected<void, std::string> change_relay(const records::DeviceMeshOperation& operation,
                                                            zorv_relay_protocol::config::RelayConfig& config,
                                                            const std::vector<WorkspaceEntry>& workspaces);

// The Continuity switch an operation asks for: none when it asks for no Continuity switch, a
// failure when it names no capability the pane knows.
[[nodiscard]] std::optional<std::expected<ContinuitySwitch, std::string>> continuity_switch_of(
    const records::DeviceMeshOperation& operation);

// Why no relay configuration could take the change (a role, a policy or a service it does not
// know); none when it depends on the file only.
[[nodiscard]] std::optional<std::string> relay_change_refusal(const records::DeviceMeshOperation& operation);

// Takes away the "Saved" line of each part whose saved values `read` (a later reading of the file)
// no longer holds, another tool or another change having changed them since; true if any went.
bool clear_saved_lines(MeshShared& shared, settings_app::OutcomeSlots& lines,
                       const zorv_relay_protocol::config::RelayConfig& read);

// Asks a relay change: started as an apply, or folded into the one that follows the apply running.
void ask_relay_change(settings_app::WorkPlace& work, RelayAsk ask);
// Asks a Continuity switch: saved in turn with the other switches asked, never after an apply.
void ask_continuity(settings_app::WorkPlace& work, ContinuitySwitch change, std::optional<std::string> request_key);
// Carries out another program's request in the place, whether or not the pane is shown: the
// performer hook of the pane's registration, and the shown instance's for a request left in its
// own intent cell.
void perform_mesh_request(settings_app::WorkPlace& work, const records::DeviceMeshOperation& operation,
                          const settings_app::StatusCell& status);

// Runs the command to its end or its time limit, waiting for it: on a worker of the place only.
[[nodiscard]] PollResult run_command(const CommandLine& line);
// As `run_command`, looking every `step` whether `stop` was asked: then the command and what it
// started are ended, and the result is the error `stopped_text`.
[[nodiscard]] PollResult run_command_until(const CommandLine& line, const std::atomic<bool>& stop,
                                           std::chrono::milliseconds step, std::string_view stopped_text);

}  // namespace panes::device_mesh
