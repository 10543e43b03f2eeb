/*
 * Exercises the recording of tool openings on a simulated device. A ToolIntent built by one of its
 * named forms goes through open_tool, which writes to the device's "tools" section, and
 * opened_tools reads the record back for comparison. Tests that need a refusal or a malformed
 * section edit that same section first with Device::update. The fixture keeps the state file in
 * its own temporary folder, so no record passes from one test to another.
 */
#include "os_actions/tool_intent.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "sim_device/tests/temp_dir.hpp"

namespace tool_intent_test {

using os_actions::tool_intent::open_tool;
using os_actions::tool_intent::opened_tools;
using os_actions::tool_intent::Tool;
using os_actions::tool_intent::ToolIntent;
using sim_device::Device;
using sim_device::testing::ScopedEnv;
using sim_device::testing::TempDir;

struct Fixture {
  TempDir dir;
  // Declared after dir because members are built in order: the path must exist first, and the
  // device goes before its folder does.
  Device device{dir.path() / "device.json"};
};

TEST(ToolIntent, EachFormNamesItsToolAndOnlyTheVpnFormWithAnIdSetsTheOption) {
  struct Case {
    ToolIntent intent;
    Tool tool;
    std::optional<std::string> id;
    bool option;
  };
  const Case cases[] = {
      {ToolIntent::vpn("office"), Tool::Vpn, "office", true},
      {ToolIntent::vpn(std::nullopt), Tool::Vpn, std::nullopt, false},
      {ToolIntent::disks(), Tool::Disks, std::nullopt, false},
      {ToolIntent::backups(), Tool::Backups, std::nullopt, false},
      {ToolIntent::workspace_app_rules(), Tool::WorkspaceAppRules, std::nullopt, false},
      {ToolIntent::workspace_access(), Tool::WorkspaceAccess, std::nullopt, false},
      {ToolIntent::identity_backup(), Tool::IdentityBackup, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(os_actions::tool_intent::tool_name(c.tool)));
    EXPECT_EQ(c.intent.tool, c.tool);
    EXPECT_EQ(c.intent.id, c.id);
    EXPECT_EQ(c.intent.option, c.option);
    // The round trip through tool_name and tool_from_name must return the same tool, so a new tool
    // needs both directions.
    EXPECT_EQ(os_actions::tool_intent::tool_from_name(os_actions::tool_intent::tool_name(c.tool)), c.tool);
  }
  EXPECT_EQ(os_actions::tool_intent::tool_from_name("shell"), std::nullopt);
}

TEST(ToolIntent, EveryOpeningIsRecordedInOrderWithItsIdAndOption) {
  Fixture f;
  ASSERT_TRUE(open_tool(ToolIntent::disks(), f.device));
  // The quotes inside the id check that it survives being stored and read back unchanged.
  ASSERT_TRUE(open_tool(ToolIntent::vpn("home \"wg\""), f.device));
  ASSERT_TRUE(open_tool(ToolIntent::backups(), f.device));
  ASSERT_TRUE(open_tool(ToolIntent::disks(), f.device));
  auto opened = opened_tools(f.device);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, (std::vector<ToolIntent>{ToolIntent::disks(), ToolIntent::vpn("home \"wg\""),
                                              ToolIntent::backups(), ToolIntent::disks()}));
}

TEST(ToolIntent, AnUnavailableToolFailsWithItsNameAndIsNotRecorded) {
  Fixture f;
  ASSERT_TRUE(f.device.update("tools", [](sim_device::Json& s) -> std::expected<void, std::string> {
    // A list holding one name is the proper shape; the next test stores a bare string instead.
    s["unavailable"] = {"backups"};
    return {};
  }));
  auto result = open_tool(ToolIntent::backups(), f.device);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Backups is not installed on this device");
  EXPECT_TRUE(open_tool(ToolIntent::disks(), f.device));
  // Only the disks opening is listed, so the refused one before it left no trace.
  EXPECT_EQ(*opened_tools(f.device), std::vector<ToolIntent>{ToolIntent::disks()});
}

TEST(ToolIntent, ASectionEditedIntoTheWrongShapeGivesAnErrorNotACrash) {
  Fixture f;
  ASSERT_TRUE(f.device.update("tools", [](sim_device::Json& s) -> std::expected<void, std::string> {
    s["unavailable"] = "disks";
    return {};
  }));
  auto result = open_tool(ToolIntent::disks(), f.device);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("simulated device state is invalid"), std::string::npos);
}

TEST(ToolIntent, WithoutADeviceTheEnvironmentNamesTheStateFile) {
  TempDir dir;
  const auto path = dir.path() / "env-device.json";
  ScopedEnv env(sim_device::kPathEnv, path.c_str());
  ASSERT_TRUE(open_tool(ToolIntent::identity_backup()));
  // Reading through an explicit Device on the same path proves that the call without a device
  // wrote to that file.
  EXPECT_EQ(*opened_tools(Device(path)), std::vector<ToolIntent>{ToolIntent::identity_backup()});
}

}  // namespace tool_intent_test
