/*
 * Checks the section that publishes the device mesh settings as actions: which ones exist, how
 * they encode into the operations the pane carries out, and how workspaces become child items with
 * an action of their own. Most of the tests pass a workspace list straight in, while one goes
 * through the real state file by pointing the configuration folder elsewhere. The binder tests
 * check that an action can be bound when the section publishes it and is refused otherwise.
 */
#include "panes/device_mesh/devices_sync_section.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include <string>
#include <vector>

#include "actions/sections.hpp"
#include "records/device_mesh_operation.hpp"

namespace devices_sync_section_test {

using records::DeviceMeshOperation;

// Turns an encoded action back into an operation so that tests can compare it with the one they
// want. A payload that does not parse is recorded as a failure and gives a default operation,
// since a gtest assertion that returns early cannot be used in a function with a result.
DeviceMeshOperation decode(const zorv_actions::EncodedAction& request) {
  EXPECT_EQ(request.operation_type, DeviceMeshOperation::kTypeId);
  auto op = DeviceMeshOperation::from_json_slice(std::string_view(request.payload));
  EXPECT_TRUE(op.has_value()) << request.payload;
  return op.value_or(DeviceMeshOperation{});
}

zorv_actions::ActionArgs args(nlohmann::json j) { return zorv_actions::ActionArgs(std::move(j)); }

TEST(DevicesSyncSection, PublishesTheSixteenActionsInOrderOnlyRoleDestructive) {
  const auto section = actions::devices_sync_section_from({});
  EXPECT_EQ(section.id, "settings.section:devices_sync");
  EXPECT_EQ(section.title, "Devices & Sync");
  // Compared as a list, so the order counts as well as the names. A new action has to be added
  // here at its published position.
  const std::vector<std::string> want = {
      "role", "replication", "inbound-relay", "remote-control", "app-serving", "compute", "continuity-enabled",
      "continuity-clipboard", "continuity-notifications", "continuity-wifi-settings", "continuity-media",
      "continuity-display-input", "continuity-file-transfer", "continuity-realtime-sessions",
      "continuity-typed-gamepad", "continuity-app-continuations"};
  std::vector<std::string> got;
  for (const auto& spec : section.actions) {
    got.push_back(spec.id);
    EXPECT_EQ(spec.is_destructive, spec.id == "role") << spec.id;
    // Asserted because the next line reads through the contract.
    ASSERT_TRUE(spec.contract) << spec.id;
    EXPECT_EQ(spec.contract->tags, (std::vector<std::string>{"device-local", "security", "device-mesh"})) << spec.id;
  }
  EXPECT_EQ(got, want);
  // These labels are the exact texts the pane accepts for a role, so changing one here alone would
  // make its request fail.
  EXPECT_EQ(section.find_action("role")->params.front().allowed_values,
            (std::vector<std::string>{"Personal device", "Available while active", "Always-on server"}));
}

TEST(DevicesSyncSection, ActionsEncodeTheirRequests) {
  const auto section = actions::devices_sync_section_from({{"Design", 42}});
  struct Case {
    std::string action;
    nlohmann::json arguments;
    DeviceMeshOperation want;
  };
  // Action ids and service names are spelled differently: "continuity-media" becomes
  // "continuity.media" and "remote-control" becomes "remote_control_relay". Choices are passed
  // under "choice" and switches under "value".
  const std::vector<Case> cases = {
      {"role", {{"choice", "Always-on server"}}, {DeviceMeshOperation::SetRole{"Always-on server"}}},
      {"replication", {{"choice", "On demand"}}, {DeviceMeshOperation::SetReplication{"On demand"}}},
      {"continuity-media", {{"value", false}}, {DeviceMeshOperation::SetService{"continuity.media", false}}},
      {"remote-control", {{"value", true}}, {DeviceMeshOperation::SetService{"remote_control_relay", true}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode(section.find_action(c.action)->encode(args(c.arguments))), c.want) << c.action;
  }
  // The child is read by index below, so its presence is asserted first.
  ASSERT_EQ(section.children.size(), 1u);
  const auto& item = section.children[0];
  // The item id is the kind followed by the workspace number, and the encoded request carries that
  // same number.
  EXPECT_EQ(item.id, "settings.device-mesh-workspace:42");
  EXPECT_EQ(item.kind, "settings.device-mesh-workspace");
  EXPECT_EQ(item.title, "Design");
  EXPECT_EQ(decode(item.find_action("set-available")->encode(args({{"value", true}}))),
            (DeviceMeshOperation{DeviceMeshOperation::SetWorkspace{42, true}}));
}

TEST(DevicesSyncSection, AtMost256WorkspacesArePublished) {
  std::vector<panes::device_mesh::WorkspaceEntry> many;
  // With 300 workspaces offered, 256 are published: the list is cut at the limit, not refused as a
  // whole.
  for (std::uint64_t i = 0; i < 300; ++i) many.push_back({"W" + std::to_string(i), i});
  EXPECT_EQ(actions::devices_sync_section_from(many).children.size(), 256u);
}

TEST(DevicesSyncSection, AnUnreadableStateFilePublishesNoWorkspaces) {
  // The process id in the name keeps test runs at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("mesh-section-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "zorv");
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // section is read.
  std::ofstream(dir / "zorv" / "state.json") << "{ not json";
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // Copied, because the pointer from getenv may no longer be valid once the variable is set again.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  const auto section = actions::devices_sync_section();
  // The environment is shared by the whole process, so it is put back before the checks; a
  // variable that was unset is unset again and not left empty.
  if (saved) ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
  std::filesystem::remove_all(dir);
  // The broken file costs the workspace items alone; the sixteen actions do not depend on it.
  EXPECT_TRUE(section.children.empty());
  EXPECT_EQ(section.actions.size(), 16u);
}

TEST(DevicesSyncSection, BindersBindWhatIsPublished) {
  const auto toggle = actions::bind_devices_sync_action("continuity-wifi-settings");
  ASSERT_TRUE(toggle);
  EXPECT_EQ(toggle->address.resource_id, "settings.section:devices_sync");
  EXPECT_TRUE(actions::bind_devices_sync_choice("role"));
  // An unknown name gives no binding, so a control cannot end up tied to an action that is not
  // published.
  EXPECT_FALSE(actions::bind_devices_sync_action("teleport"));
  const std::vector<panes::device_mesh::WorkspaceEntry> workspaces = {{"Design", 42}};
  const auto ws = actions::bind_workspace_action(42, workspaces);
  ASSERT_TRUE(ws);
  EXPECT_EQ(ws->address.resource_id, "settings.device-mesh-workspace:42");
  // Workspace 43 is not in the list that was passed in, so there is no item to bind to.
  EXPECT_FALSE(actions::bind_workspace_action(43, workspaces));
}

}  // namespace devices_sync_section_test
