/*
 * Checks how a type name and a JSON payload become one key text: the type, a colon, then the
 * payload in compact form. The first test feeds differently written payloads and expects one key
 * for each operation, the second compares that route with the builders that start from a typed
 * record, and the last covers the two ways of getting an error in place of a key.
 */
#include "actions/operation_keys.hpp"

#include <gtest/gtest.h>

namespace operation_keys_test {

// Every accepted JSON form of one operation gives the key its compact form gives.
TEST(OperationKeys, EqualAcrossAcceptedJsonForms) {
  struct Case {
    std::string_view type;
    std::string_view compact;
    // Spellings that differ from compact in spacing, member order or shape, yet must give the same
    // key.
    std::vector<std::string_view> other_forms;
  };
  // The rows go beyond spacing: a unit operation may be written as an object holding null, fields
  // may come as an array by position, and the unknown "note" member is dropped from the key. The
  // id 18446744073709551615 is the largest unsigned 64-bit value, so a detour through a double or
  // a signed integer would change its digits.
  const Case cases[] = {
      {"settings.audio-operation",
       R"({"RouteStream":{"stream_id":103,"playback":true,"device_id":71}})",
       {R"( { "RouteStream" : { "device_id" : 71 , "playback" : true , "stream_id" : 103 } } )",
        "{\n\"RouteStream\":{\"playback\":true,\"stream_id\":103,\n\"device_id\":71}}"}},
      {"settings.update-operation", R"("Check")", {R"( "Check" )", R"({"Check":null})"}},
      {"settings.display-operation",
       R"({"SetPosition":{"connector":"eDP-1","label":"Left of DELL"}})",
       {R"({"SetPosition":{"label":"Left of DELL","connector":"eDP-1"}})"}},
      {"settings.power-operation", R"({"SetChargeLimit":{"percent":80}})",
       {R"({ "SetChargeLimit" : { "percent" : 80 }})", R"({"SetChargeLimit":[80]})",
        R"({"SetChargeLimit":{"percent":80,"note":"from a newer writer"}})"}},
      {"settings.device-mesh-operation",
       R"({"SetWorkspace":{"id":18446744073709551615,"enabled":false}})",
       {R"({"SetWorkspace":{"enabled":false,"id":18446744073709551615}})"}},
  };
  for (const auto& c : cases) {
    const auto expected = actions::device_local_operation_key(c.type, c.compact);
    ASSERT_TRUE(expected) << expected.error();
    // The compact text is both input and expected tail, so it must already have the fields in the
    // key's own order.
    EXPECT_EQ(*expected, std::string(c.type) + ":" + std::string(c.compact));
    for (auto form : c.other_forms) {
      const auto key = actions::device_local_operation_key(c.type, form);
      ASSERT_TRUE(key) << form << ": " << key.error();
      EXPECT_EQ(*key, *expected) << form;
    }
  }
}

TEST(OperationKeys, BuildersAgreeWithThePayloadForm) {
  const records::AudioOperation volume{records::AudioOperation::SetOutputVolume{0.5}};
  EXPECT_EQ(actions::audio_operation_key(volume), "settings.audio-operation:" + volume.serialize());
  EXPECT_EQ(actions::audio_operation_key("settings.audio-operation", volume),
            *actions::device_local_operation_key("settings.audio-operation", volume.serialize()));
  const records::BluetoothOperation refresh{records::BluetoothOperation::Refresh{}};
  EXPECT_EQ(actions::bluetooth_operation_key(refresh), R"(settings.bluetooth-operation:"Refresh")");
}

TEST(OperationKeys, OtherKindsAndUnreadablePayloadsHaveNoKey) {
  // The payload is valid JSON throughout, so the type alone decides the refusal, the empty type
  // included.
  for (std::string_view type : {"settings.open-pane", "settings.account-operation",
                                "settings.agent-provider-operation", "settings.action", ""}) {
    const auto key = actions::device_local_operation_key(type, R"("about")");
    ASSERT_FALSE(key) << type;
    EXPECT_EQ(key.error(), "unknown device-local operation type");
  }
  // A known type with a required field left out: the error has to name the field, here "value".
  const auto bad = actions::device_local_operation_key("settings.audio-operation", R"({"SetOutputVolume":{}})");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("value"), std::string::npos) << bad.error();
}

}  // namespace operation_keys_test
