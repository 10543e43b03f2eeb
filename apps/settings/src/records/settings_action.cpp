/*
 * Gives a preference change its JSON form, as text or as an in-memory value, and reads it back
 * from a payload. Two descriptions nest: SettingsAction names the key and value members, and that
 * value is a SettingValue with a json_desc of its own. Only the outer type has a reader for whole
 * payloads.
 */
#include "records/settings_action.hpp"

#include "base/json/value.hpp"
#include "records/operation_codec.hpp"

namespace records {

namespace json = base::json;

namespace {

// Each row wraps one bare value under the name of its kind, so an integer and a float stay
// distinct even when equal. The order follows the std::variant in SettingValue.
constexpr json::Variant kSettingValueVariants[] = {
    json::newtype<bool>("Bool"),
    json::newtype<std::int64_t>("Int"),
    json::newtype<double>("Float"),
    json::newtype<std::string>("Text"),
};

constexpr json::Field kSetSetting[] = {
    json::field<&SettingsAction::SetSetting::key>("key"),
    json::field<&SettingsAction::SetSetting::value>("value"),
};
// Even with a single alternative the action is written under its name, as the outer member.
constexpr json::Variant kSettingsActionVariants[] = {json::structure("SetSetting", kSetSetting)};

}  // namespace

const json::EnumDesc& json_desc(json::Tag<SettingValue>) {
  static constexpr auto desc = json::enum_desc<SettingValue>("SettingValue", kSettingValueVariants);
  return desc;
}

const json::EnumDesc& json_desc(json::Tag<SettingsAction>) {
  static constexpr auto desc = json::enum_desc<SettingsAction>("SettingsAction", kSettingsActionVariants);
  return desc;
}

std::string SettingValue::serialize() const { return json::to_text(*this); }
nlohmann::ordered_json SettingValue::to_value() const { return json::to_value(*this); }

std::string SettingsAction::serialize() const { return json::to_text(*this); }
nlohmann::ordered_json SettingsAction::to_value() const { return json::to_value(*this); }

std::expected<SettingsAction, json::Error> SettingsAction::from_json_slice(std::span<const std::uint8_t> bytes) {
  return read_payload<SettingsAction>(payload_text(bytes));
}

std::expected<SettingsAction, json::Error> SettingsAction::from_json_slice(std::string_view bytes) {
  return read_payload<SettingsAction>(bytes);
}

}  // namespace records
