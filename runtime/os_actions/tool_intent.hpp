#pragma once
// Handing the person over to one of the desktop's own tools: the VPN tool, the disk and backup
// tools, the workspace tool at its app rules or access section, and the identity backup tool.
//
// The desktop's tools are not part of this machine, so each opening is recorded in the simulated
// device's "tools" section: "opened" gains one record per call ({"tool", "id", "option"}), and a
// tool named in "unavailable" fails with a text saying it is not installed.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim_device/device.hpp"

namespace os_actions::tool_intent {

enum class Tool {
  Vpn,
  Disks,
  Backups,
  WorkspaceAppRules,
  WorkspaceAccess,
  IdentityBackup,
};

// The name a tool is recorded and looked up under ("vpn", "disks", …).
[[nodiscard]] std::string_view tool_name(Tool tool);
[[nodiscard]] std::optional<Tool> tool_from_name(std::string_view name);
// The tool's name for people ("VPN Torvel", "Disks", …), used in error texts.
[[nodiscard]] std::string_view tool_title(Tool tool);

struct ToolIntent {
  Tool tool = Tool::Disks;
  // The item the tool opens at; only the VPN form carries one (a VPN id).
  std::optional<std::string> id;
  // Asks the tool to open at the given item rather than its start page. The VPN form sets it
  // exactly when it passes an id; every other form leaves it clear.
  bool option = false;

  [[nodiscard]] static ToolIntent vpn(std::optional<std::string> vpn_id);
  [[nodiscard]] static ToolIntent disks();
  [[nodiscard]] static ToolIntent backups();
  [[nodiscard]] static ToolIntent workspace_app_rules();
  [[nodiscard]] static ToolIntent workspace_access();
  [[nodiscard]] static ToolIntent identity_backup();

  friend bool operator==(const ToolIntent&, const ToolIntent&) = default;
};

using Result = std::expected<void, std::string>;

// Opens the tool the intent names; the error says why it could not be opened.
Result open_tool(const ToolIntent& intent, const std::optional<sim_device::Device>& device = std::nullopt);

// The openings recorded so far, oldest first; records that do not read as an intent are skipped.
std::expected<std::vector<ToolIntent>, std::string> opened_tools(
    const std::optional<sim_device::Device>& device = std::nullopt);

}  // namespace os_actions::tool_intent
