/*
 * Builds the command lines for the mesh helper programs and tidies text for display; nothing here
 * starts a process. Applying a configuration takes two steps, apply_object for the JSON and
 * apply_command for the line that carries it. The approval and relay administration builders that
 * take node ids check both before they put together any arguments, and return an error instead of
 * a command when one is malformed.
 */
#include "panes/device_mesh/mesh_commands.hpp"


#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "zorv_relay_protocol/transport.hpp"

namespace panes::device_mesh {

namespace config = zorv_relay_protocol::config;

// The root ends up in JSON, and nlohmann's dump throws on invalid UTF-8. Checking here turns such
// a path into an ordinary error.
std::expected<std::string, std::string> root_text(const std::filesystem::path& root) {
  std::string text = root.string();
  if (!base::text::is_valid_utf8(text)) return std::unexpected(std::string(kRootNotText));
  return text;
}

std::expected<std::string, std::string> apply_object(const std::filesystem::path& root,
                                                     const config::RelayConfig& cfg) {
  auto root_string = root_text(root);
  if (!root_string) return std::unexpected(root_string.error());
  // nlohmann's ordered_json keeps insertion order, which the apply program's reader relies on.
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["identity_root"] = *root_string;
  object["role"] = std::string(config::role_text(cfg.role));
  nlohmann::ordered_json ids = nlohmann::ordered_json::array();
  for (const auto& binding : cfg.workspaces) ids.push_back(binding.workspace_id);
  object["workspace_ids"] = std::move(ids);
  // The object has one replication value for all workspaces, taken from the first binding.
  // Bindings set to different policies are therefore sent with the first one's, and an empty list
  // gives OnDemand.
  const auto policy = cfg.workspaces.empty() ? config::ReplicationPolicy::OnDemand : cfg.workspaces.front().replication;
  object["replication"] = std::string(config::replication_text(policy));
  object["inbound_relay"] = cfg.services.inbound_relay;
  object["remote_control_relay"] = cfg.services.remote_control_relay;
  object["app_serving"] = cfg.services.app_serving;
  object["compute"] = cfg.services.compute;
  return object.dump();
}

// The JSON travels in the field that the other commands leave empty, not among the arguments.
CommandLine apply_command(const MeshPrograms& programs, std::string object) {
  return {programs.pkexec, {programs.home_peer_control, "apply"}, std::move(object), kApplyLimit};
}

CommandLine discovery_command(const MeshPrograms& programs, PairingMode mode) {
  const char* sub = mode == PairingMode::home_server ? "discover" : "discover-device";
  return {programs.enroll, {sub, "--timeout", "15"}, std::nullopt, kDiscoveryLimit};
}

// The two sources are never merged. If the configuration binds 4 and 7 while the desktop lists 1,
// 4 and 7, the result is 4 and 7; only a configuration without bindings gives 1, 4 and 7.
std::vector<std::uint64_t> approval_workspace_ids(const config::RelayConfig& cfg,
                                                  const std::vector<WorkspaceEntry>& workspaces) {
  std::vector<std::uint64_t> ids;
  if (!cfg.workspaces.empty()) {
    for (const auto& binding : cfg.workspaces) ids.push_back(binding.workspace_id);
  } else {
    for (const auto& workspace : workspaces) ids.push_back(workspace.id);
  }
  return ids;
}

namespace {

bool node_ids_valid(const std::string& device, const std::string& service) {
  return zorv_relay_protocol::transport::is_node_id(device) && zorv_relay_protocol::transport::is_node_id(service);
}

}  // namespace

std::expected<CommandLine, std::string> home_server_approval_command(const MeshPrograms& programs,
                                                                     const std::string& root,
                                                                     const PairCandidate& candidate,
                                                                     const std::vector<std::uint64_t>& workspace_ids) {
  // Checked again here, so the command does not depend on how the caller obtained the candidate.
  if (!node_ids_valid(candidate.device_node_id, candidate.relay_service_node_id)) {
    return std::unexpected(std::string(kInvalidNodeId));
  }
  CommandLine line{programs.pkexec,
                   {programs.home_peer_control, "approve-enrollment", "--identity-root", root, "--expected-device",
                    candidate.device_node_id, "--expected-service", candidate.relay_service_node_id},
                   std::nullopt,
                   kApprovalLimit};
  // The option is repeated for each id: 4 and 7 become "--workspace-id 4 --workspace-id 7". An
  // empty list adds no option at all.
  for (std::uint64_t id : workspace_ids) {
    line.args.emplace_back("--workspace-id");
    line.args.push_back(std::to_string(id));
  }
  return line;
}

std::expected<CommandLine, std::string> personal_device_approval_command(const MeshPrograms& programs,
                                                                         const std::string& root,
                                                                         const std::string& identity_dir,
                                                                         const PairCandidate& candidate) {
  if (!node_ids_valid(candidate.device_node_id, candidate.relay_service_node_id)) {
    return std::unexpected(std::string(kInvalidNodeId));
  }
  return CommandLine{programs.pkexec,
                     {programs.home_peer_control, "approve-device", "--identity-root", root, "--identity-dir",
                      identity_dir, "--expected-device", candidate.device_node_id, "--expected-service",
                      candidate.relay_service_node_id},
                     std::nullopt,
                     kApprovalLimit};
}

// Runs the admin program directly, whereas the approvals go through pkexec. The caller chooses the
// subcommand, which is passed on unchecked; only the node ids are validated.
std::expected<CommandLine, std::string> relay_admin_command(const MeshPrograms& programs, std::string_view subcommand,
                                                            const std::string& root, const std::string& device_node_id,
                                                            const std::string& service_node_id,
                                                            const std::optional<std::string>& label) {
  if (!node_ids_valid(device_node_id, service_node_id)) return std::unexpected(std::string(kInvalidNodeId));
  CommandLine line{programs.relay_admin,
                   {std::string(subcommand), "--identity-root", root, "--device", device_node_id, "--service",
                    service_node_id},
                   std::nullopt,
                   kAdminLimit};
  // An absent label leaves the option out, while an empty one is still passed as an empty
  // argument.
  if (label) {
    line.args.emplace_back("--label");
    line.args.push_back(*label);
  }
  return line;
}

// Takes no node ids, so there is nothing to validate and no error to return.
CommandLine retry_removals_command(const MeshPrograms& programs, const std::string& root) {
  return {programs.relay_admin, {"home-peer-retry-removals", "--identity-root", root}, std::nullopt, kAdminLimit};
}

std::string command_output_text(std::string_view bytes, std::string_view fallback) {
  // Program output may be any bytes, so it is decoded before trimming and cutting, which work on
  // text. The trimmed view points into this string, which must therefore stay alive until the
  // return.
  const std::string decoded = base::text::decode_utf8_lossy(bytes);
  const std::string_view trimmed = base::text::trim(decoded);
  if (trimmed.empty()) return std::string(fallback);
  return base::text::truncate_chars(base::text::drop_control(trimmed), kMaxOutputTextChars);
}

// Control characters go first so that they do not use up the limit: 70 characters with 10 controls
// among them leave 60, which fit within the 64.
std::string shown_text(std::string_view text) {
  return base::text::truncate_chars(base::text::drop_control(text), 64);
}

}  // namespace panes::device_mesh
