/*
 * Builds the catalogue section through which device mesh settings can be changed as actions, and
 * binds those actions by id. The section carries fixed actions for the role, replication, services
 * and Continuity, plus one child for each workspace up to a limit. The binders keep no state: each
 * builds a section anew and looks the action up in it, so what is published and what can be bound
 * come from the same code.
 */
#include "panes/device_mesh/devices_sync_section.hpp"

#include <algorithm>
#include <array>

#include "actions/item_specs.hpp"
#include "actions/spec_builders.hpp"
#include "records/device_mesh_operation.hpp"
#include "pane_support/pane.hpp"

namespace actions {
namespace {

using records::DeviceMeshOperation;

constexpr std::array<std::string_view, 3> kMeshTags = {"device-local", "security", "device-mesh"};
constexpr std::array<std::string_view, 3> kWorkspaceTags = {"device-local", "device-mesh", "workspace"};
constexpr std::string_view kControlPrefix = "device_mesh.";

struct ServiceRow {
  std::string_view action_id;
  std::string_view title;
  std::string_view service;
};
// The action id and the service name are separate spellings: "remote-control" is what a caller
// asks for, "remote_control_relay" is what the operation's body carries.
constexpr std::array<ServiceRow, 4> kServices = {{
    {"inbound-relay", "Set inbound relay", "inbound_relay"},
    {"remote-control", "Set remote-control relay", "remote_control_relay"},
    {"app-serving", "Set app serving", "app_serving"},
    {"compute", "Set remote compute", "compute"},
}};

// The Continuity switches by the pane's control key; the service is the key without its prefix.
struct ContinuityRow {
  std::string_view action_id;
  std::string_view control_key;
  std::string_view title;
};
// After "device_mesh.continuity." each key ends in the capability's key from
// kContinuityCapabilities, or in "enabled" for the master switch. Action ids use hyphens where the
// keys use underscores.
constexpr std::array<ContinuityRow, 10> kContinuity = {{
    {"continuity-enabled", "device_mesh.continuity.enabled", "Continuity on this device"},
    {"continuity-clipboard", "device_mesh.continuity.clipboard", "Continuity clipboard"},
    {"continuity-notifications", "device_mesh.continuity.notifications", "Continuity notifications"},
    {"continuity-wifi-settings", "device_mesh.continuity.wifi_settings", "Continuity Wi-Fi and settings"},
    {"continuity-media", "device_mesh.continuity.media", "Continuity media"},
    {"continuity-display-input", "device_mesh.continuity.display_input", "Continuity display and input"},
    {"continuity-file-transfer", "device_mesh.continuity.file_transfer", "Continuity file transfer"},
    {"continuity-realtime-sessions", "device_mesh.continuity.realtime_sessions", "Continuity realtime sessions"},
    {"continuity-typed-gamepad", "device_mesh.continuity.typed_gamepad", "Continuity typed gamepad forwarding"},
    {"continuity-app-continuations", "device_mesh.continuity.app_continuations", "Continuity app continuations"},
}};

// Turns "device_mesh.continuity.media" into "continuity.media"; a key without the prefix comes
// back unchanged. The view is a copy, so shortening it does not alter the caller's key.
std::string service_of(std::string_view control_key) {
  if (control_key.starts_with(kControlPrefix)) control_key.remove_prefix(kControlPrefix.size());
  return std::string(control_key);
}

Resource empty_devices_sync_section() {
  return Resource(section_id(settings_app::Pane::DevicesSync), std::string(kSectionKind),
                  std::string(settings_app::title(settings_app::Pane::DevicesSync)));
}

// Used both to publish a workspace and to find it again, so the two ids match exactly; workspace 7
// gets an id ending in ":7".
std::string workspace_item_id(std::uint64_t id) { return std::string(kMeshWorkspaceItem) + ":" + std::to_string(id); }

// The action id is the same for every workspace. What tells them apart is the child that holds the
// action and the workspace id placed in its body.
ActionSpec workspace_spec(std::uint64_t id) {
  std::vector<ActionParam> params;
  params.push_back(make_param(shape::kWorkspaceToggle));
  return input_spec_strings(kSetAvailableAction, "Set availability on this device", shape::kWorkspaceToggle.input_description,
                            kEffectOperation, DeviceMeshOperation::kTypeId, std::move(params), body::mesh_workspace(id))
      .with_contract(device_local_contract(kWorkspaceTags));
}

// The section's own actions only, with no workspace read: what the binders of the fixed
// actions need.
Resource fixed_section() { return devices_sync_section_from({}); }

}  // namespace

// The span's fixed extent makes the compiler refuse a label list that does not have exactly three
// entries. The labels are copied into strings and become the parameter's allowed values.
ActionSpec device_mesh_choice_spec(std::string_view action_id, std::string_view title,
                                   std::span<const std::string_view, 3> labels, body::MeshFromText constructor) {
  std::vector<std::string> allowed(labels.begin(), labels.end());
  std::vector<ActionParam> params;
  params.push_back(make_param(shape::kMeshChoice, std::move(allowed)));
  ActionSpec spec = input_spec_strings(action_id, title, shape::kMeshChoice.input_description, kEffectOperation,
                                       DeviceMeshOperation::kTypeId, std::move(params), body::mesh_text(constructor))
                        .with_contract(device_local_contract(kMeshTags));
  // A new role can stop the services other devices rely on, so another program must confirm it.
  if (action_id == "role") return std::move(spec).destructive();
  return spec;
}

// Serves the relay services and the Continuity switches alike: both are a toggle plus a service
// name, and the name alone decides what the operation addresses.
ActionSpec device_mesh_service_spec(std::string_view action_id, std::string_view title, std::string service) {
  std::vector<ActionParam> params;
  params.push_back(make_param(shape::kServiceToggle));
  return input_spec_strings(action_id, title, shape::kServiceToggle.input_description, kEffectOperation,
                            DeviceMeshOperation::kTypeId, std::move(params), body::mesh_service(std::move(service)))
      .with_contract(device_local_contract(kMeshTags));
}

// The fixed part is the same whatever the workspaces are: two choices, four services and ten
// Continuity switches, so sixteen actions. An empty list gives a section with those and no
// children.
Resource devices_sync_section_from(const std::vector<panes::device_mesh::WorkspaceEntry>& workspaces) {
  Resource section = empty_devices_sync_section();
  section.actions.push_back(
      device_mesh_choice_spec("role", "Set device role on this device", kRoleLabels, &body::make_mesh_role));
  section.actions.push_back(device_mesh_choice_spec("replication", "Set local replication policy", kReplicationLabels,
                                                    &body::make_mesh_replication));
  for (const auto& row : kServices) {
    section.actions.push_back(device_mesh_service_spec(row.action_id, row.title, std::string(row.service)));
  }
  for (const auto& row : kContinuity) {
    section.actions.push_back(device_mesh_service_spec(row.action_id, row.title, service_of(row.control_key)));
  }
  // Workspaces past the limit, in list order, are not published, and bind_workspace_action cannot
  // find them either.
  const std::size_t n = std::min(workspaces.size(), kMaxMeshWorkspaces);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& workspace = workspaces[i];
    section.children.push_back(
        Resource(workspace_item_id(workspace.id), std::string(kMeshWorkspaceItem), workspace.name)
            .with_action(workspace_spec(workspace.id)));
  }
  return section;
}

// The workspaces are loaded with a default RelayConfig, so building the catalogue does not first
// read the device's relay configuration here.
Resource devices_sync_section() {
  return devices_sync_section_from(panes::device_mesh::load_workspaces(zorv_relay_protocol::config::RelayConfig{}));
}

// Looks among the section's fixed actions. A workspace's availability action sits on a child and
// is bound through bind_workspace_action.
std::optional<ActionBinding<bool>> bind_devices_sync_action(std::string_view action_id) {
  return dropped(bind_toggle(fixed_section(), action_id));
}

// For the actions whose value is a text, role and replication, where the binding takes a string
// instead of a bool.
std::optional<ActionBinding<std::string>> bind_devices_sync_choice(std::string_view action_id) {
  return dropped(bind_choice(fixed_section(), action_id));
}

std::optional<ActionBinding<bool>> bind_workspace_action(
    std::uint64_t workspace_id, const std::vector<panes::device_mesh::WorkspaceEntry>& workspaces) {
  const std::string id = workspace_item_id(workspace_id);
  // Built from the caller's list, so the limit on workspaces applies here as it does when
  // publishing.
  Resource section = devices_sync_section_from(workspaces);
  for (const auto& child : section.children) {
    if (child.id == id) return dropped(bind_toggle(child, kSetAvailableAction));
  }
  // Reached when the id is not in the list or its workspace lies past the limit.
  return std::nullopt;
}

}  // namespace actions
