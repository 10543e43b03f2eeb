/*
 * Records requests to open a desktop tool in the simulated device's state and reads those records
 * back. One table ties each enum value to its recorded name and its title; writing goes from enum
 * to name, reading from name to enum. open_tool refuses when no device is found or the tool is
 * listed as unavailable, and otherwise appends a JSON record. opened_tools rebuilds intents from
 * these records and passes over entries it cannot understand.
 */
#include "os_actions/tool_intent.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "sim_device/access.hpp"

namespace os_actions::tool_intent {
namespace {

using sim_device::Json;
using sim_device::member_or;

constexpr const char* kSection = "tools";

struct ToolEntry {
  Tool tool;
  std::string_view name;
  std::string_view title;
};

// The second column is the stored form: it is written into records and compared with the
// "unavailable" list, so changing a name makes opened_tools skip records written under the old
// one.
constexpr std::array<ToolEntry, 6> kTools = {{
    {Tool::Vpn, "vpn", "VPN Torvel"},
    {Tool::Disks, "disks", "Disks"},
    {Tool::Backups, "backups", "Backups"},
    {Tool::WorkspaceAppRules, "workspace-app-rules", "Workspace app rules"},
    {Tool::WorkspaceAccess, "workspace-access", "Workspace access"},
    {Tool::IdentityBackup, "identity-backup", "Identity backup"},
}};

// The search result is dereferenced without a check against end(), so each Tool value needs a row
// in kTools.
const ToolEntry& entry(Tool tool) {
  return *std::find_if(kTools.begin(), kTools.end(), [&](const ToolEntry& e) { return e.tool == tool; });
}

ToolIntent plain(Tool tool) { return ToolIntent{.tool = tool, .id = std::nullopt, .option = false}; }

// A missing id is written as an explicit null, which opened_tools reads back as no id because it
// is not a string.
Json record_of(const ToolIntent& intent) {
  Json record = Json::object();
  record["tool"] = std::string(tool_name(intent.tool));
  record["id"] = intent.id ? Json(*intent.id) : Json(nullptr);
  record["option"] = intent.option;
  return record;
}

}  // namespace

std::string_view tool_name(Tool tool) { return entry(tool).name; }

std::string_view tool_title(Tool tool) { return entry(tool).title; }

std::optional<Tool> tool_from_name(std::string_view name) {
  for (const auto& e : kTools) {
    if (e.name == name) return e.tool;
  }
  return std::nullopt;
}

ToolIntent ToolIntent::vpn(std::optional<std::string> vpn_id) {
  // Taken before vpn_id is moved from in the next statement, so the flag does not depend on
  // evaluation order there.
  const bool option = vpn_id.has_value();
  return ToolIntent{.tool = Tool::Vpn, .id = std::move(vpn_id), .option = option};
}
ToolIntent ToolIntent::disks() { return plain(Tool::Disks); }
ToolIntent ToolIntent::backups() { return plain(Tool::Backups); }
ToolIntent ToolIntent::workspace_app_rules() { return plain(Tool::WorkspaceAppRules); }
ToolIntent ToolIntent::workspace_access() { return plain(Tool::WorkspaceAccess); }
ToolIntent ToolIntent::identity_backup() { return plain(Tool::IdentityBackup); }

Result open_tool(const ToolIntent& intent, const std::optional<sim_device::Device>& device) {
  auto dev = sim_device::device_or_env(device);
  // Without a named device only the desktop's own tools could open, and this desktop installs
  // none of these: nothing is recorded, nothing is reported opened.
  if (!dev) return std::unexpected(fmt::format("{} is not installed on this device", tool_title(intent.tool)));
  return dev->update(kSection, [&](Json& section) -> Result {
    return sim_device::guarded([&]() -> Result {
      // Checked before "opened" is touched, so a refused opening adds no record.
      const auto unavailable = member_or(section, "unavailable", std::vector<std::string>{});
      if (std::find(unavailable.begin(), unavailable.end(), tool_name(intent.tool)) != unavailable.end()) {
        return std::unexpected(fmt::format("{} is not installed on this device", tool_title(intent.tool)));
      }
      Json& opened = section["opened"];
      // A missing or wrongly typed "opened" is replaced by an empty array, since the append needs
      // one.
      if (!opened.is_array()) opened = Json::array();
      opened.push_back(record_of(intent));
      return {};
    });
  });
}

std::expected<std::vector<ToolIntent>, std::string> opened_tools(const std::optional<sim_device::Device>& device) {
  auto dev = sim_device::device_or_env(device);
  if (!dev) return std::unexpected(dev.error());
  auto section = dev->section(kSection);
  if (!section) return std::unexpected(section.error());
  std::vector<ToolIntent> out;
  const Json opened = section->is_object() ? member_or(*section, "opened", Json::array()) : Json::array();
  if (!opened.is_array()) return out;
  for (const Json& record : opened) {
    if (!record.is_object()) continue;
    const auto name = record.find("tool");
    if (name == record.end() || !name->is_string()) continue;
    const auto tool = tool_from_name(name->get<std::string>());
    if (!tool) continue;
    // Starts from the form without id or option, so a record with a missing or wrongly typed "id"
    // or "option" still counts as an opening and keeps these defaults. An unknown or missing tool
    // name drops the whole record.
    ToolIntent intent = plain(*tool);
    if (const auto id = record.find("id"); id != record.end() && id->is_string()) intent.id = id->get<std::string>();
    if (const auto option = record.find("option"); option != record.end() && option->is_boolean()) {
      intent.option = option->get<bool>();
    }
    out.push_back(std::move(intent));
  }
  return out;
}

}  // namespace os_actions::tool_intent
