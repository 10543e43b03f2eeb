#pragma once
// Preferences of the machine's devices: the "audio", "display", "input" and "power" sections of
// the local settings document.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/codec.hpp"

namespace settings_app {

using JsonValue = nlohmann::ordered_json;

struct AudioPrefs {
  bool event_sounds = true;
  bool chat_join = true;
  bool chat_leave = true;
  std::optional<std::string> output_device;  // label of the device chosen last
  std::optional<std::string> input_device;
  double balance = 0.5;  // 0 left .. 1 right, kept as asked
  bool mono_output = false;

  [[nodiscard]] JsonValue serialize() const;
  [[nodiscard]] static std::expected<AudioPrefs, base::json::Error> from_value(const JsonValue& value);
  friend bool operator==(const AudioPrefs&, const AudioPrefs&) = default;
};

struct DisplayPrefs {
  bool auto_brightness = false;
  bool night_light = false;
  std::uint32_t night_light_temperature = 3700;  // kelvin
  double scale = 1.0;

  [[nodiscard]] JsonValue serialize() const;
  [[nodiscard]] static std::expected<DisplayPrefs, base::json::Error> from_value(const JsonValue& value);
  friend bool operator==(const DisplayPrefs&, const DisplayPrefs&) = default;
};

struct InputPrefs {
  bool natural_scroll = false;  // the older single switch; feeds the two below when they are absent
  std::optional<bool> touchpad_natural_scroll = true;
  std::optional<bool> mouse_natural_scroll = false;
  bool tap_to_click = true;
  double pointer_speed = 0.5;
  std::optional<double> touchpad_pointer_speed;
  std::optional<double> mouse_pointer_speed;
  double key_repeat = 0.5;
  std::optional<std::uint32_t> key_repeat_delay_ms;
  std::optional<std::uint32_t> key_repeat_rate_hz;
  std::string keyboard_layout = "us";  // the active input source
  bool tap_drag = true;
  bool disable_while_typing = true;
  bool middle_emulation = true;
  bool left_handed = false;
  std::string accel_profile = "adaptive";
  bool touchpad_gestures = true;
  std::optional<std::string> compose_key;
  std::vector<std::string> keyboard_layouts{"us"};  // configured input sources in order
  std::optional<std::string> pen_output;

  [[nodiscard]] JsonValue serialize() const;
  [[nodiscard]] static std::expected<InputPrefs, base::json::Error> from_value(const JsonValue& value);
  friend bool operator==(const InputPrefs&, const InputPrefs&) = default;
};

enum class PowerAction : std::uint8_t { suspend, lock, ignore };

struct PowerPrefs {
  bool auto_suspend = true;
  std::uint32_t suspend_minutes = 15;
  std::uint32_t saver_suspend_minutes = 10;
  std::uint32_t balanced_suspend_minutes = 15;
  std::uint32_t performance_suspend_minutes = 30;
  std::uint32_t blank_minutes = 10;
  std::uint32_t lock_minutes = 5;
  PowerAction lid_close_action = PowerAction::suspend;
  PowerAction power_key_action = PowerAction::suspend;
  std::uint32_t low_battery_percent = 15;
  std::uint32_t critical_battery_percent = 5;
  PowerAction critical_action = PowerAction::suspend;

  [[nodiscard]] JsonValue serialize() const;
  [[nodiscard]] static std::expected<PowerPrefs, base::json::Error> from_value(const JsonValue& value);
  friend bool operator==(const PowerPrefs&, const PowerPrefs&) = default;
};

// JSON forms (the audio section has a stored form of its own, see AudioPrefs::from_value).
const base::json::RecordDesc& json_desc(base::json::Tag<DisplayPrefs>);
const base::json::RecordDesc& json_desc(base::json::Tag<InputPrefs>);
const base::json::RecordDesc& json_desc(base::json::Tag<PowerPrefs>);
const base::json::EnumDesc& json_desc(base::json::Tag<PowerAction>);

}  // namespace settings_app
