#pragma once
// The payload of "settings.action": set one preference, named by its dotted key, to a value.
// The codec accepts any key; the handler that resolves it decides whether it exists and takes
// the value's kind.
#include "base/json/codec.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace records {

// One preference value: {"Bool":true}, {"Int":-3}, {"Float":1.25} or {"Text":"..."}.
struct SettingValue {
  std::variant<bool, std::int64_t, double, std::string> value;

  [[nodiscard]] std::string serialize() const;
  [[nodiscard]] nlohmann::ordered_json to_value() const;
  bool operator==(const SettingValue&) const = default;
};
const base::json::EnumDesc& json_desc(base::json::Tag<SettingValue>);

struct SettingsAction {
  static constexpr std::string_view kTypeId = "settings.action";

  struct SetSetting {
    std::string key;
    SettingValue value;
    bool operator==(const SetSetting&) const = default;
  };
  std::variant<SetSetting> value;

  // Compact JSON text: {"SetSetting":{"key":"a11y.text_size","value":{"Float":1.25}}}.
  [[nodiscard]] std::string serialize() const;
  // The same structure as an in-memory value, members in insertion order.
  [[nodiscard]] nlohmann::ordered_json to_value() const;
  // Reads one whole payload: strict JSON, at most 1 MiB, nothing but white space after it.
  static std::expected<SettingsAction, base::json::Error> from_json_slice(std::span<const std::uint8_t> bytes);
  static std::expected<SettingsAction, base::json::Error> from_json_slice(std::string_view bytes);

  bool operator==(const SettingsAction&) const = default;
};
const base::json::EnumDesc& json_desc(base::json::Tag<SettingsAction>);

}  // namespace records
