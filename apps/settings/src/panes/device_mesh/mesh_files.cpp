/*
 * Finds the device-mesh files and turns each into plain values the pane can show. The list, map
 * and flag readers give an empty or false result when a file can't be read or decoded, so their
 * callers need no error path; write_health returns its error, and the provenance reader carries a
 * message. Several lookups come in pairs: one takes its path, inputs or clock as arguments, the
 * other fills in the real ones. Nothing is cached here, so each load goes back to the disk.
 */
#include "panes/device_mesh/mesh_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/environment.hpp"
#include "base/json/codec.hpp"
#include "base/small_file.hpp"
#include "panes/device_mesh/private_write.hpp"
#include "settings_store/paths.hpp"
#include "zorv_relay_protocol/metrics.hpp"
#include "zorv_relay_protocol/room.hpp"

namespace panes::device_mesh {

namespace fs = std::filesystem;
namespace json = base::json;
using zorv_relay_protocol::config::DeviceRole;
using zorv_relay_protocol::config::RelayConfig;
using zorv_relay_protocol::home_peer::HomePeerRegistration;

namespace {

// A relative XDG_DATA_HOME is passed over as if unset, and HOME is tried next: HOME=/home/a gives
// /home/a/.local/share. With neither usable the result is empty, and identity_root_from picks the
// fallback.
std::optional<fs::path> data_dir() {
  if (auto data = base::environment::value("XDG_DATA_HOME"); data && fs::path(*data).is_absolute()) return fs::path(*data);
  if (auto home = base::environment::value("HOME"); home && !home->empty()) return fs::path(*home) / ".local" / "share";
  return std::nullopt;
}

}  // namespace

IdentityRootInputs identity_root_inputs() { return {.variable = base::environment::value(kIdentityRootVariable), .data_dir = data_dir()}; }

fs::path identity_root_from(const IdentityRootInputs& inputs) {
  if (inputs.variable && !inputs.variable->empty()) return fs::path(*inputs.variable);
  std::error_code ec;
  // The error_code overload keeps a missing or unreadable folder from throwing; it just counts as
  // no directory, and the user's data directory is used.
  if (fs::is_directory(inputs.system_root / "device", ec)) return inputs.system_root;
  return inputs.data_dir.value_or(fs::path(".local") / "share") / "zorv";
}

fs::path identity_root() { return identity_root_from(identity_root_inputs()); }

std::vector<HomePeerRegistration> load_home_peers_at(const fs::path& root) {
  const auto text = base::read_small_file(root / kHomePeersFile, kMaxMeshFileBytes);
  if (!text) return {};
  auto peers = json::from_text<std::vector<HomePeerRegistration>>(*text, kMaxMeshFileBytes);
  // A failed decode drops the whole list; no partly read peers are handed on.
  if (!peers) return {};
  return std::move(*peers);
}

std::vector<HomePeerRegistration> load_home_peers() { return load_home_peers_at(identity_root()); }

fs::path home_peer_health_path() { return identity_root() / kHealthFile; }

HealthMap read_health(const fs::path& path) {
  const auto text = base::read_small_file(path, kMaxMeshFileBytes);
  if (!text) return {};
  auto map = json::from_text<HealthMap>(*text, kMaxMeshFileBytes);
  if (!map) return {};
  return std::move(*map);
}

std::expected<void, std::string> write_health(const fs::path& path, const HealthMap& health) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  // HealthMap iterates in key order and ordered_json keeps insertion order, so the same map gives
  // the same text on each write.
  for (const auto& [peer, ms] : health) object[peer] = ms;
  // Peer ids come from the home-peer file and may hold any text; replace what is not UTF-8
  // rather than fail the write.
  return write_private_file(path, object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

bool has_pending_removals(const fs::path& root) {
  const auto text = base::read_small_file(root / kPendingRemovalsFile, static_cast<std::size_t>(-1));
  if (!text) return false;
  // With exceptions turned off, malformed text parses to a discarded value, which is not an array,
  // so it reads as nothing pending.
  const auto value = nlohmann::json::parse(*text, nullptr, false);
  return value.is_array() && !value.empty();
}

fs::path workspace_state_path() {
  if (auto dir = settings_store::config_dir()) return *dir / "zorv" / "state.json";
  return "state.json";
}

// The id is what makes an entry usable: without one the entry is dropped, while a missing name
// only falls back to a default.
std::optional<WorkspaceEntry> parse_workspace(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  std::optional<std::uint64_t> id;
  if (const auto room = entry.find("room"); room != entry.end() && room->is_string()) {
    id = zorv_relay_protocol::room_workspace_id(room->get_ref<const std::string&>());
  }
  // The numeric id is consulted only when the room is absent, not a string, or yields no workspace
  // id, so the room wins when both are present.
  if (!id) {
    if (const auto raw = entry.find("id"); raw != entry.end()) {
      // The unsigned test comes first so that ids above the signed 64-bit maximum survive. A
      // negative number is refused, since casting -1 would turn it into 18446744073709551615; a
      // float such as 3.0 matches neither branch and gives no id.
      if (raw->is_number_unsigned()) id = raw->get<std::uint64_t>();
      else if (raw->is_number_integer() && raw->get<std::int64_t>() >= 0) id = static_cast<std::uint64_t>(raw->get<std::int64_t>());
    }
  }
  if (!id) return std::nullopt;
  std::string name = "Workspace";
  if (const auto n = entry.find("name"); n != entry.end() && n->is_string()) name = n->get<std::string>();
  return WorkspaceEntry{std::move(name), *id};
}

std::vector<WorkspaceEntry> load_workspaces_from(const fs::path& state_path, const RelayConfig& config) {
  std::vector<WorkspaceEntry> out;
  if (const auto text = base::read_small_file(state_path, static_cast<std::size_t>(-1))) {
    const auto doc = nlohmann::json::parse(*text, nullptr, false);
    if (doc.is_object()) {
      if (const auto list = doc.find("workspaces"); list != doc.end() && list->is_array()) {
        for (const auto& entry : *list) {
          // An unusable entry is skipped on its own, and the rest of the list is still read.
          if (auto w = parse_workspace(entry)) out.push_back(std::move(*w));
        }
      }
    }
  }
  for (const auto& binding : config.workspaces) {
    // The search covers entries added earlier in this loop, so two bindings with the same id add
    // one entry. Repeated ids inside the state file itself are kept.
    const bool known = std::any_of(out.begin(), out.end(), [&](const auto& w) { return w.id == binding.workspace_id; });
    if (!known) out.push_back({fmt::format("Workspace {}", binding.workspace_id), binding.workspace_id});
  }
  // Names compare as text, so "Workspace 10" sorts before "Workspace 9".
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.name != b.name) return a.name < b.name;
    return a.id < b.id;
  });
  return out;
}

std::vector<WorkspaceEntry> load_workspaces(const RelayConfig& config) {
  return load_workspaces_from(workspace_state_path(), config);
}

std::optional<std::uint64_t> unix_millis(std::chrono::system_clock::time_point at) {
  // The cast truncates towards zero, so a time less than one millisecond before the epoch gives 0,
  // not an empty result.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  if (ms < 0) return std::nullopt;
  return static_cast<std::uint64_t>(ms);
}

// Works through gates, each of which can settle the answer: metrics that are stale or don't load
// mean Offline, a device that is not an always-on one with full content stops at Online, and only
// the sync status file can raise the rest from Syncing to Ready.
RelayState load_relay_metrics(const RelayConfig& config, std::chrono::system_clock::time_point now) {
  std::error_code ec;
  const auto modified = fs::last_write_time(config.metrics_path(), ec);
  if (ec) return RelayState::Offline;
  // File times use a clock with its own epoch, so they must be converted before they can be
  // compared with the system clock.
  const auto modified_sys = std::chrono::file_clock::to_sys(modified);
  // A file time ahead of now counts as age zero, so a small clock difference doesn't show the
  // relay as offline. An age of exactly kMetricsFreshFor still passes the check below.
  const auto age = modified_sys > now ? std::chrono::system_clock::duration::zero() : now - modified_sys;
  if (age > kMetricsFreshFor) return RelayState::Offline;
  if (!zorv_relay_protocol::metrics::load_metrics(config.metrics_path())) return RelayState::Offline;
  if (config.role != DeviceRole::AlwaysOn || !config.full_content) return RelayState::Online;

  const auto text = base::read_small_file(config.sync_status_path(), kMaxMeshFileBytes);
  if (!text) return RelayState::Syncing;
  const auto status = nlohmann::json::parse(*text, nullptr, false);
  if (!status.is_object()) return RelayState::Syncing;
  bool fresh = false;
  // With a clock before the epoch no age can be worked out, so the status counts as fresh and its
  // content alone decides.
  if (const auto now_ms = unix_millis(now); !now_ms) {
    fresh = true;
  } else if (const auto at = status.find("updated_at_ms"); at != status.end() && at->is_number_unsigned()) {
    const auto updated = at->get<std::uint64_t>();
    // The first test guards the unsigned subtraction, which would wrap for a time in the future.
    // With updated at 10000, a now of 15000 is still fresh and 15001 is not.
    fresh = updated >= *now_ms || *now_ms - updated <= kSyncStatusFreshForMs;
  }
  const auto state = status.find("state");
  const auto full = status.find("full_content_replication");
  // The type of each value is checked before get, which throws on a mismatch; a wrongly typed
  // field therefore means Syncing.
  const bool ready = state != status.end() && state->is_string() && state->get<std::string>() == "ready" &&
                     full != status.end() && full->is_boolean() && full->get<bool>();
  return ready && fresh ? RelayState::Ready : RelayState::Syncing;
}

// No path or no readable file time gives a wholly empty reading, a failed load gives a message,
// and success gives the record. The file time is part of the reading, so a changed time alone
// makes it differ from the one the pane holds and causes a redraw.
ProvenanceReading load_roaming_provenance(const std::optional<fs::path>& path) {
  if (!path) return {};
  std::error_code ec;
  const auto modified = fs::last_write_time(*path, ec);
  if (ec) return {};
  auto loaded = settings_store::roaming_provenance::RoamingProvenance::load(*path);
  if (!loaded) {
    return {std::nullopt,
            "Roaming provenance is unavailable; no conflict decision is shown: " + loaded.error().text(), modified};
  }
  return {std::move(*loaded), std::nullopt, modified};
}

std::string last_seen_text_at(std::uint64_t last_seen_ms, std::optional<std::uint64_t> now_ms) {
  // A last-seen time later than now gives 0 instead of wrapping. Divisions below round down: 59999
  // ms is "just now", 60000 is 1 min, 3599999 is 59 min and 7199999 is 1 h.
  const std::uint64_t elapsed = now_ms && *now_ms > last_seen_ms ? *now_ms - last_seen_ms : 0;
  if (!now_ms || elapsed < 60'000) return "Offline · Last seen just now";
  if (elapsed < 3'600'000) return fmt::format("Offline · Last seen {} min ago", elapsed / 60'000);
  return fmt::format("Offline · Last seen {} h ago", elapsed / 3'600'000);
}

std::string last_seen_text(std::uint64_t last_seen_ms) {
  return last_seen_text_at(last_seen_ms, unix_millis(std::chrono::system_clock::now()));
}

}  // namespace panes::device_mesh
