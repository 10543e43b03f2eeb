#pragma once
// The Devices & Sync section "settings.section:devices_sync": the device's role and replication,
// the four services it can offer, the ten Continuity switches, and one item per desktop
// workspace with its availability switch. Every action sends a device-mesh request, which the
// runner hands to the pane. The binders hand the pane exactly the published specs.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "actions/catalogue.hpp"
#include "actions/encoder_bodies.hpp"
#include "panes/device_mesh/mesh_files.hpp"

namespace actions {

inline constexpr std::string_view kMeshWorkspaceItem = "settings.device-mesh-workspace";
inline constexpr std::string_view kSetAvailableAction = "set-available";
inline constexpr std::size_t kMaxMeshWorkspaces = 256;

// The labels of the two choices, in the order offered.
inline constexpr std::array<std::string_view, 3> kRoleLabels = {"Personal device", "Available while active",
                                                                "Always-on server"};
inline constexpr std::array<std::string_view, 3> kReplicationLabels = {"On demand", "Workspace state",
                                                                       "Full workspace copy"};

[[nodiscard]] ActionSpec device_mesh_choice_spec(std::string_view action_id, std::string_view title,
                                                 std::span<const std::string_view, 3> labels,
                                                 body::MeshFromText constructor);
[[nodiscard]] ActionSpec device_mesh_service_spec(std::string_view action_id, std::string_view title,
                                                  std::string service);

// The section (without "open") from the desktop's workspaces.
[[nodiscard]] Resource devices_sync_section();
// The same over a given workspace list.
[[nodiscard]] Resource devices_sync_section_from(const std::vector<panes::device_mesh::WorkspaceEntry>& workspaces);

[[nodiscard]] std::optional<ActionBinding<bool>> bind_devices_sync_action(std::string_view action_id);
[[nodiscard]] std::optional<ActionBinding<std::string>> bind_devices_sync_choice(std::string_view action_id);
// Over the given list, so the view binds what it shows without reading the workspaces again.
[[nodiscard]] std::optional<ActionBinding<bool>> bind_workspace_action(
    std::uint64_t workspace_id, const std::vector<panes::device_mesh::WorkspaceEntry>& workspaces);

}  // namespace actions
