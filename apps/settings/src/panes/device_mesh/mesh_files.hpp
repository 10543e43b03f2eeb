#pragma once
// Where the device-mesh files lie and how each is read. The auxiliary programs and the relay
// write them; the pane reads them on every load and writes back only the health file.
#include <chrono>
#include <expected>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings_store/roaming_provenance.hpp"
#include "zorv_relay_protocol/config.hpp"
#include "zorv_relay_protocol/home_peer.hpp"

namespace panes::device_mesh {

inline constexpr std::string_view kIdentityRootVariable = "ZORV_IDENTITY_ROOT";
inline constexpr std::string_view kHomePeersFile = "home-peers.json";
inline constexpr std::string_view kHealthFile = "home-peer-health.json";
inline constexpr std::string_view kPendingRemovalsFile = "pending-home-peer-decommissions.json";
// Files other programs leave for the pane are read only up to this size; exactly 1 MiB is read.
inline constexpr std::size_t kMaxMeshFileBytes = 1024 * 1024;

// What the identity root is decided from. `system_root` is "/var/lib/zorv" except in tests.
struct IdentityRootInputs {
  std::optional<std::string> variable;  // ZORV_IDENTITY_ROOT as set
  std::filesystem::path system_root = "/var/lib/zorv";
  std::optional<std::filesystem::path> data_dir;  // the user's data directory, when known
};
[[nodiscard]] IdentityRootInputs identity_root_inputs();
// A non-empty variable; else the system root when it holds a "device" folder; else "zorv" in the
// data directory (".local/share" when there is none). An empty variable counts as unset: it
// would make every mesh file relative to whatever folder the program runs in.
[[nodiscard]] std::filesystem::path identity_root_from(const IdentityRootInputs& inputs);
[[nodiscard]] std::filesystem::path identity_root();

// The paired home servers; empty when the file is missing, too large or not a valid list.
[[nodiscard]] std::vector<zorv_relay_protocol::home_peer::HomePeerRegistration> load_home_peers_at(
    const std::filesystem::path& root);
[[nodiscard]] std::vector<zorv_relay_protocol::home_peer::HomePeerRegistration> load_home_peers();

// Home peer device node id -> when it was last reached, in milliseconds since the epoch.
using HealthMap = std::map<std::string, std::uint64_t>;
[[nodiscard]] std::filesystem::path home_peer_health_path();
[[nodiscard]] HealthMap read_health(const std::filesystem::path& path);
[[nodiscard]] std::expected<void, std::string> write_health(const std::filesystem::path& path, const HealthMap& health);

// True when the relay administration program has left at least one removal to retry.
[[nodiscard]] bool has_pending_removals(const std::filesystem::path& root);

struct WorkspaceEntry {
  std::string name;
  std::uint64_t id = 0;
  bool operator==(const WorkspaceEntry&) const = default;
};
// The desktop's "state.json": <config dir>/zorv/state.json, or "state.json" without one.
[[nodiscard]] std::filesystem::path workspace_state_path();
[[nodiscard]] std::optional<WorkspaceEntry> parse_workspace(const nlohmann::json& entry);
// The workspaces of the state file, then a "Workspace <id>" entry for each binding the file does
// not list, sorted by name (bytewise), ties by id.
[[nodiscard]] std::vector<WorkspaceEntry> load_workspaces_from(const std::filesystem::path& state_path,
                                                               const zorv_relay_protocol::config::RelayConfig& config);
[[nodiscard]] std::vector<WorkspaceEntry> load_workspaces(const zorv_relay_protocol::config::RelayConfig& config);

enum class RelayState : std::uint8_t { Offline = 0, Online = 1, Syncing = 2, Ready = 3 };
inline constexpr std::chrono::seconds kMetricsFreshFor{5};
inline constexpr std::uint64_t kSyncStatusFreshForMs = 5000;
[[nodiscard]] RelayState load_relay_metrics(const zorv_relay_protocol::config::RelayConfig& config,
                                            std::chrono::system_clock::time_point now);

struct ProvenanceReading {
  std::optional<settings_store::roaming_provenance::RoamingProvenance> record;
  std::optional<std::string> message;
  std::optional<std::filesystem::file_time_type> modified;
  bool operator==(const ProvenanceReading&) const = default;
};
[[nodiscard]] ProvenanceReading load_roaming_provenance(const std::optional<std::filesystem::path>& path);

// "Offline · Last seen just now", "… N min ago" or "… N h ago". `now_ms` is none when the clock
// is before the epoch.
[[nodiscard]] std::string last_seen_text_at(std::uint64_t last_seen_ms, std::optional<std::uint64_t> now_ms);
[[nodiscard]] std::string last_seen_text(std::uint64_t last_seen_ms);
// Milliseconds since the epoch; none before it.
[[nodiscard]] std::optional<std::uint64_t> unix_millis(std::chrono::system_clock::time_point at);

}  // namespace panes::device_mesh
