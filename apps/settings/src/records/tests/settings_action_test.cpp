// The "settings.action" payload: a preference key and a typed value.
#include "records/settings_action.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace settings_action_test {

using records::SettingsAction;
using records::SettingValue;
namespace json = base::json;

// The outer braces fill the action and the inner ones pick its variant. Both arguments are taken
// by value and moved in, so callers can pass temporaries without a further copy.
SettingsAction set(std::string key, SettingValue value) {
  return SettingsAction{SettingsAction::SetSetting{std::move(key), std::move(value)}};
}

TEST(SettingsActionPayload, ReadsObjectAndArrayFormsAndWritesKeyFirst) {
  // The input puts value before key, yet the output starts with key: the order written follows the
  // payload's description and not the text that was read.
  const auto object = SettingsAction::from_json_slice(R"({"SetSetting":{"value":{"Bool":false},"key":"shortcuts.vim_mode"}})");
  ASSERT_TRUE(object) << object.error().to_string();
  EXPECT_EQ(*object, set("shortcuts.vim_mode", SettingValue{false}));
  EXPECT_EQ(object->serialize(), R"({"SetSetting":{"key":"shortcuts.vim_mode","value":{"Bool":false}}})");

  // In the array form position replaces names: the key comes first, then the value. The empty key
  // in the next check is accepted, so reading a payload does not prove that its key names a
  // preference.
  EXPECT_EQ(SettingsAction::from_json_slice(R"({"SetSetting":["appearance.theme",{"Text":"x"}]})").value(),
            set("appearance.theme", SettingValue{std::string("x")}));
  EXPECT_EQ(SettingsAction::from_json_slice(R"({"SetSetting":{"key":"","value":{"Int":0}}})").value(),
            set("", SettingValue{std::int64_t{0}}));
  // An integer is accepted for Float and stored as 1.0. The reverse does not hold: Int refuses 1.0
  // in the table of refusals below.
  EXPECT_EQ(SettingsAction::from_json_slice(R"({"SetSetting":{"key":"a","value":{"Float":1}}})").value(),
            set("a", SettingValue{1.0}));
}

TEST(SettingsActionPayload, WritesEachValueKind) {
  EXPECT_EQ(set("a11y.text_size", SettingValue{1.25}).serialize(),
            R"({"SetSetting":{"key":"a11y.text_size","value":{"Float":1.25}}})");
  // Naming std::int64_t and std::string selects the value kind by exact type, not through a
  // conversion from int or a character array.
  EXPECT_EQ(SettingValue{std::int64_t{-3}}.serialize(), R"({"Int":-3})");
  EXPECT_EQ(SettingValue{true}.serialize(), R"({"Bool":true})");
  EXPECT_EQ(SettingValue{std::string("a\"b")}.serialize(), R"({"Text":"a\"b"})");
  // Infinity has no JSON number and is written as null without an error. Reading refuses a null
  // Float, so such a value does not survive a round trip.
  EXPECT_EQ(SettingValue{std::numeric_limits<double>::infinity()}.serialize(), R"({"Float":null})");
}

TEST(SettingsActionPayload, RefusesWithTheSharedTexts) {
  // A repeated key is refused instead of letting the last one win. The two Int rows differ in
  // kind: 1.0 has the wrong type, while 9223372036854775808 is an integer one above the largest
  // signed 64-bit value and is reported as a wrong value. A bare string counts as a unit variant,
  // which is why "Float" without content is refused.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"SetSetting":{"key":"a11y.text_size"}})", "missing field `value`"},
      {R"({"SetSetting":{"value":{"Int":1}}})", "missing field `key`"},
      {R"({"SetSetting":{"key":"a","key":"b","value":{"Int":1}}})", "duplicate field `key`"},
      {R"({"SetSetting":["a"]})", "invalid length 1, expected struct variant SettingsAction::SetSetting with 2 elements"},
      {R"({"SetSetting":[]})", "invalid length 0, expected struct variant SettingsAction::SetSetting with 2 elements"},
      {R"({"SetSetting":{"key":"a11y.text_size","value":"Float"}})",
       "invalid type: unit variant, expected newtype variant"},
      {R"("SetSetting")", "invalid type: unit variant, expected struct variant"},
      {R"({"Set":{}})", "unknown variant `Set`, expected `SetSetting`"},
      {R"({"SetSetting":{"key":"a","value":{"Char":"x"}}})",
       "unknown variant `Char`, expected one of `Bool`, `Int`, `Float`, `Text`"},
      {R"({"SetSetting":{"key":"a","value":{"Int":1.0}}})", "invalid type: floating point `1.0`, expected i64"},
      {R"({"SetSetting":{"key":"a","value":{"Int":9223372036854775808}}})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"SetSetting":{"key":"a","value":{"Bool":null}}})", "invalid type: null, expected a boolean"},
      {R"({"SetSetting":{"key":"a","value":{"Text":null}}})", "invalid type: null, expected a string"},
      {R"({"SetSetting":{"key":"a","value":{"Float":null}}})", "invalid type: null, expected f64"},
  };
  for (const auto& [input, message] : cases) {
    const auto result = SettingsAction::from_json_slice(input);
    ASSERT_FALSE(result) << input;
    // The texts are compared whole, so any change of wording in the reader shows up here.
    EXPECT_EQ(result.error().message, message) << input;
  }
}

TEST(SettingsActionPayload, InMemoryValueKeepsMemberOrder) {
  // An ordered_json keeps members as inserted, whereas a plain nlohmann::json sorts them by name;
  // converting the result to the latter would give up the declared order.
  const nlohmann::ordered_json value = set("appearance.theme", SettingValue{std::string("Dark")}).to_value();
  EXPECT_EQ(value.dump(), R"({"SetSetting":{"key":"appearance.theme","value":{"Text":"Dark"}}})");
  EXPECT_EQ(SettingValue{std::int64_t{7}}.to_value().dump(), R"({"Int":7})");
}

}  // namespace settings_action_test
