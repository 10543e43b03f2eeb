#pragma once
// The command lines through which the pane changes the device mesh: the privileged apply and
// approvals (through pkexec), nearby discovery and the relay administration. The programs come
// from one table of absolute paths; tests and pictures put stand-ins there, by construction or,
// on a simulated device, through the folder chosen at start (mesh_locations).
// Every value from outside (a node id, a label) is checked before it becomes an argument.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bounded_command.hpp"
#include "panes/device_mesh/mesh_files.hpp"
#include "panes/device_mesh/mesh_records.hpp"
#include "zorv_relay_protocol/config.hpp"

namespace panes::device_mesh {

struct MeshPrograms {
  std::string pkexec = "/usr/bin/pkexec";
  std::string home_peer_control = "/usr/libexec/zorv-home-peer-control";
  std::string enroll = "/usr/bin/zorv-enroll";
  std::string relay_admin = "/usr/bin/zorv-relay-admin";
  bool operator==(const MeshPrograms&) const = default;
};

inline constexpr std::size_t kCommandOutputCap = 1024 * 1024;
inline constexpr std::chrono::seconds kApplyLimit{120};
inline constexpr std::chrono::seconds kDiscoveryLimit{30};
inline constexpr std::chrono::seconds kApprovalLimit{600};
inline constexpr std::chrono::seconds kAdminLimit{60};
inline constexpr std::size_t kMaxOutputTextChars = 512;

enum class PairingMode : std::uint8_t { home_server = 0, personal_device = 1 };

// One command as it is started: the program by absolute path, its arguments, what it reads.
struct CommandLine {
  std::string program;
  std::vector<std::string> args;
  std::optional<std::string> stdin_bytes;
  std::chrono::seconds limit{0};
  bool operator==(const CommandLine&) const = default;
};

inline constexpr std::string_view kRootNotText = "identity root is not valid text";
inline constexpr std::string_view kInvalidNodeId = "invalid node id";

// The identity root as an argument or JSON string; refused when it is not valid UTF-8.
[[nodiscard]] std::expected<std::string, std::string> root_text(const std::filesystem::path& root);

// The configuration object the apply command reads, compact, keys in their fixed order.
[[nodiscard]] std::expected<std::string, std::string> apply_object(const std::filesystem::path& root,
                                                                   const zorv_relay_protocol::config::RelayConfig& config);

[[nodiscard]] CommandLine apply_command(const MeshPrograms& programs, std::string object);
[[nodiscard]] CommandLine discovery_command(const MeshPrograms& programs, PairingMode mode);
// The workspaces a new home server is given: the bindings' ids, or every known workspace.
[[nodiscard]] std::vector<std::uint64_t> approval_workspace_ids(const zorv_relay_protocol::config::RelayConfig& config,
                                                                const std::vector<WorkspaceEntry>& workspaces);
// Refused (kInvalidNodeId) when a node id of the candidate does not read as one.
[[nodiscard]] std::expected<CommandLine, std::string> home_server_approval_command(
    const MeshPrograms& programs, const std::string& root, const PairCandidate& candidate,
    const std::vector<std::uint64_t>& workspace_ids);
[[nodiscard]] std::expected<CommandLine, std::string> personal_device_approval_command(
    const MeshPrograms& programs, const std::string& root, const std::string& identity_dir,
    const PairCandidate& candidate);
[[nodiscard]] std::expected<CommandLine, std::string> relay_admin_command(
    const MeshPrograms& programs, std::string_view subcommand, const std::string& root,
    const std::string& device_node_id, const std::string& service_node_id, const std::optional<std::string>& label);
[[nodiscard]] CommandLine retry_removals_command(const MeshPrograms& programs, const std::string& root);

// The message text of command output: decoded, trimmed, control characters dropped, at most 512
// characters; the fallback when nothing is left after trimming.
[[nodiscard]] std::string command_output_text(std::string_view bytes, std::string_view fallback);

// A candidate's label or code as shown: control characters dropped, at most 64 characters.
[[nodiscard]] std::string shown_text(std::string_view text);

struct FinishedCommand {
  std::string stdout_bytes;
  std::string stderr_bytes;
  int exit_code = 0;  // -1 when a signal ended the program
};
// The output, or the command error's text (time-out, stopped).
using PollResult = std::expected<FinishedCommand, std::string>;

}  // namespace panes::device_mesh
