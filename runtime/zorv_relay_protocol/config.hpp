#pragma once
// This device's relay configuration ("/etc/zorv/relay.toml"): its role in the device mesh, the
// services it offers and the workspaces it keeps. The settings program reads it and hands
// changes to the privileged home-peer program; it never writes the file itself.
//
//   role = "always-on"            # "interactive", "always-on" or "hybrid"
//   serving = true
//   full_content = true
//   state_dir = "/var/lib/zorv/relay"
//   [services]
//   inbound_relay = true
//   remote_control_relay = false
//   app_serving = false
//   compute = false
//   [[workspaces]]
//   id = 42
//   replication = "full"           # "workspace-only", "on-demand" or "full"
//   serving = true
//   peers = []
//
// Every key may be left out and keeps its default; a key of the wrong type is an error.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace zorv_relay_protocol::config {

inline constexpr std::string_view kDefaultPath = "/etc/zorv/relay.toml";

enum class DeviceRole : std::uint8_t { Interactive = 0, AlwaysOn = 1, Hybrid = 2 };
enum class ReplicationPolicy : std::uint8_t { WorkspaceOnly = 0, OnDemand = 1, Full = 2 };

struct WorkspaceBinding {
  ReplicationPolicy replication = ReplicationPolicy::OnDemand;
  std::uint64_t workspace_id = 0;
  bool serving = false;
  std::vector<std::string> peers;  // node ids this binding is limited to; empty for every peer
  bool operator==(const WorkspaceBinding&) const = default;
};

struct Services {
  bool inbound_relay = true;
  bool remote_control_relay = false;
  bool app_serving = false;
  bool compute = false;
  bool operator==(const Services&) const = default;
};

struct ConfigError {
  enum class Kind : std::uint8_t { NotFound, Io, Parse };
  Kind kind = Kind::Io;
  std::string message;
  [[nodiscard]] bool is_not_found() const { return kind == Kind::NotFound; }
  [[nodiscard]] std::string to_string() const;
};

struct RelayConfig {
  DeviceRole role = DeviceRole::Interactive;
  bool serving = false;
  bool full_content = false;
  Services services;
  std::vector<WorkspaceBinding> workspaces;
  std::filesystem::path state_dir = "/var/lib/zorv/relay";
  bool operator==(const RelayConfig&) const = default;

  [[nodiscard]] static RelayConfig defaults() { return RelayConfig{}; }
  // NotFound for a missing file, Io for any other read failure, Parse (with the parser's text
  // and position) for a file that is not a valid configuration.
  [[nodiscard]] static std::expected<RelayConfig, ConfigError> load(const std::filesystem::path& path);
  [[nodiscard]] static std::expected<RelayConfig, ConfigError> parse(std::string_view text, std::string_view source);

  // Drops every binding of the workspace; true when there was one.
  bool remove_workspace(std::uint64_t workspace_id);

  // Where the relay publishes its health and sync progress.
  [[nodiscard]] std::filesystem::path metrics_path() const { return state_dir / "metrics.json"; }
  [[nodiscard]] std::filesystem::path sync_status_path() const { return state_dir / "sync-status.json"; }
};

// The texts of the roles and policies, as in the configuration and the apply request.
[[nodiscard]] std::string_view role_text(DeviceRole role);
[[nodiscard]] std::string_view replication_text(ReplicationPolicy policy);

}  // namespace zorv_relay_protocol::config
