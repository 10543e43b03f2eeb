#pragma once
// Builders of the SetSetting payload that preference panes dispatch as "settings.action".
#include <string>
#include <string_view>

#include "records/settings_action.hpp"

namespace actions {

using SetSettingPayload = records::SettingsAction::SetSetting;

[[nodiscard]] inline SetSettingPayload set_setting_bool(std::string_view key, bool value) {
  return SetSettingPayload{std::string(key), records::SettingValue{value}};
}

// Takes the value by value: pass an rvalue to move it in, a borrowed text to copy it.
[[nodiscard]] inline SetSettingPayload set_setting_text(std::string_view key, std::string value) {
  return SetSettingPayload{std::string(key), records::SettingValue{std::move(value)}};
}

// The whole "settings.action" payload for one SetSetting.
[[nodiscard]] inline records::SettingsAction settings_action(SetSettingPayload set) {
  return records::SettingsAction{std::move(set)};
}

}  // namespace actions

namespace control_doc {

// The fields of a SetSetting that writes a boolean preference.
[[nodiscard]] inline actions::SetSettingPayload bool_update(std::string_view key, bool value) {
  return actions::set_setting_bool(key, value);
}

}  // namespace control_doc
