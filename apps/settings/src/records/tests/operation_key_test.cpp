// Operation keys: one operation, one key, whatever accepted JSON form it arrived in.
#include "records/agent_model_operation.hpp"
#include "records/display_operation.hpp"
#include "records/operation_key.hpp"
#include "records/power_operation.hpp"
#include "records/update_operation.hpp"

#include <gtest/gtest.h>

namespace operation_key_test {

// A type id with several JSON spellings of one operation. The list must not be empty, because the
// test takes its first entry as the reference.
struct SameOperation {
  std::string_view type_id;
  std::vector<std::string> forms;
};

// Each spelling must give the key of the first one, so that two requests for the same operation
// can be matched by comparing strings.
TEST(OperationKey, EveryAcceptedFormOfOneOperationGivesTheSameKey) {
  const SameOperation cases[] = {
      {"settings.update-operation",
       {R"({"SetAutomatic":{"enabled":true}})", R"({"SetAutomatic": [ true ]})",
        R"({"SetAutomatic":{"enabled":true,"x":1}})", " {\n\"SetAutomatic\" : {\"x\":[[{}]],\"enabled\":true} } "}},
      {"settings.update-operation", {R"("Check")", R"({"Check":null})", R"( { "Check" : null } )"}},
      {"settings.power-operation",
       {R"({"SetSuspendTimeout":{"profile":"balanced","label":"15 minutes"}})",
        R"({"SetSuspendTimeout":{"label":"15 minutes","profile":"balanced"}})",
        R"({"SetSuspendTimeout":["balanced","15 minutes"]})"}},
      {"settings.display-operation",
       {R"({"SetBrightness":{"value":0.5}})", R"({"SetBrightness":{"value":5e-1}})",
        R"({"SetBrightness":[0.50]})"}},
      {"settings.display-operation",
       {R"({"SetColorProfile":{"connector":"eDP-1"}})", R"({"SetColorProfile":{"connector":"eDP-1","profile":null}})",
        R"({"SetColorProfile":["eDP-1",null]})"}},
      {"settings.audio-operation",
       {R"({"SetStreamVolume":{"stream_id":3,"value":1}})", R"({"SetStreamVolume":[3,1.0]})"}},
      {"settings.open-pane", {R"("network")", R"( "net\u0077ork" )"}},
  };
  for (const auto& c : cases) {
    const auto first = records::operation_key(c.type_id, c.forms.front());
    ASSERT_TRUE(first) << first.error().to_string();
    // The type id and a colon come first, which keeps equal payloads of different types apart.
    EXPECT_TRUE(first->starts_with(std::string(c.type_id) + ":"));
    for (const auto& form : c.forms) {
      const auto key = records::operation_key(c.type_id, form);
      ASSERT_TRUE(key) << form << ": " << key.error().to_string();
      EXPECT_EQ(*key, *first) << form;
    }
  }
}

// The overload that takes a typed operation and the one that takes a type id with JSON text must
// build the same string, or an operation started locally would not match the same one received as
// text.
TEST(OperationKey, TypedAndReceivedKeysAgree) {
  const records::UpdateOperation op{records::UpdateOperation::SetAutomatic{false}};
  const std::string key = records::operation_key(op);
  EXPECT_EQ(key, R"(settings.update-operation:{"SetAutomatic":{"enabled":false}})");
  EXPECT_EQ(records::operation_key("settings.update-operation", op.serialize()).value(), key);
  // The pane recovers the operation from the key's JSON part.
  const std::string_view rest = std::string_view(key).substr(records::UpdateOperation::kTypeId.size() + 1);
  // The extra 1 in the offset skips the colon after the type id. The view points into key, so key
  // has to outlive it.
  EXPECT_EQ(records::UpdateOperation::from_json_str(rest).value(), op);
}

// A key turns back into an operation only if its type id belongs to the requested type and its
// payload reads. Another type's key, an unknown variant and a key without a colon all give nullopt
// instead of an error.
TEST(OperationKey, PanesRecoverTheirOperationFromTheRunningKey) {
  using Display = records::DisplayOperation;
  const Display op{Display::SetTransform{"DP-1", settings_store::hardware::OutputTransform::rotate90}};
  EXPECT_EQ(records::operation_from_key<Display>(records::operation_key(op)), op);
  EXPECT_EQ(records::operation_from_key<Display>(R"(settings.update-operation:"Check")"), std::nullopt);
  EXPECT_EQ(records::operation_from_key<Display>(R"(settings.display-operation:"Nope")"), std::nullopt);
  EXPECT_EQ(records::operation_from_key<Display>("settings.display-operation"), std::nullopt);
}

TEST(OperationKey, DifferentOperationsGiveDifferentKeys) {
  using Models = records::AgentModelOperation;
  // Both variants hold the same two strings, so only the variant name in the payload separates the
  // keys.
  EXPECT_NE(records::operation_key(Models{Models::Install{"m", "r"}}),
            records::operation_key(Models{Models::Retry{"m", "r"}}));
  using Display = records::DisplayOperation;
  // A mode given as label text and the same mode given as numbers are different operations, even
  // though they describe the same resolution and rate.
  EXPECT_NE(records::operation_key(Display{Display::SetModeLabel{"DP-1", "1920 \u00d7 1080 @ 60 Hz"}}),
            records::operation_key(Display{Display::SetMode{"DP-1", {1920, 1080, 60000}}}));
}

TEST(OperationKey, RefusesUnknownTypeAndUnreadablePayload) {
  const auto unknown = records::operation_key("settings.coffee-operation", R"("Brew")");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "unknown operation type");
  // The type is known here, so the refusal comes from the payload reader and its message is passed
  // through unchanged.
  const auto unreadable = records::operation_key("settings.power-operation", R"({"SetChargeLimit":{}})");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message, "missing field `percent`");
}

// Each entry's position must equal its enum value, and its type id must map back to the same kind.
// A new kind therefore goes into the enum and the table at the same place, and the counts here
// change with it.
TEST(OperationKinds, TableListsSeventeenKindsInReportingOrder) {
  EXPECT_EQ(records::kOperationKinds.size(), 17u);
  for (std::size_t i = 0; i < records::kOperationKinds.size(); ++i) {
    const auto& info = records::kOperationKinds[i];
    EXPECT_EQ(static_cast<std::size_t>(info.kind), i);
    EXPECT_EQ(records::operation_kind(info.type_id), info.kind);
  }
  EXPECT_EQ(records::operation_kind("settings.action"), std::nullopt);
  int device_local = 0;
  for (const auto& info : records::kOperationKinds) device_local += info.device_local ? 1 : 0;
  // 14 of the 17 kinds are marked device-local, which leaves three that are not.
  EXPECT_EQ(device_local, 14);
  EXPECT_EQ(records::operation_kind_info(records::OperationKind::display).type_id,
            records::DisplayOperation::kTypeId);
}

}  // namespace operation_key_test
