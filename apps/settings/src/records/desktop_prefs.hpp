/*
 * Holds four groups of desktop settings as plain value records and declares how they travel to and
 * from JSON. A new record starts from its member defaults; from_value yields either a filled
 * record or a codec error, and serialize goes the other way. The json_desc overloads at the end
 * describe the records and their enums to the codec. Equality compares member by member, so two
 * records can be checked for a change. The records share no state.
 */
#pragma once
// The person's desktop preferences: the "updates", "appearance", "notifications" and
// "accessibility" sections of the local settings document.
#include <cstdint>
#include <expected>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json/codec.hpp"
#include "settings_store/notification_policy.hpp"

namespace settings_app {

using JsonValue = nlohmann::ordered_json;

struct UpdatePrefs {
  // The trailing underscore is needed because auto is a C++ keyword.
  bool auto_ = true;  // "auto": updates are applied automatically
  std::string channel = "Stable";
  std::string last_checked = "Never";  // as shown to the person

  [[nodiscard]] JsonValue serialize() const;
  [[nodiscard]] static std::expected<UpdatePrefs, base::json::Error> from_value(const JsonValue& value);
  friend bool operator==(const UpdatePrefs&, const UpdatePrefs&) = default;
};

struct AppearancePrefs {
  std::string theme = "Dark";
  bool high_contrast = false;
  bool reduce_motion = false;
  // Equality compares the scales exactly: 1.0 and 1.0000001 count as different, and a NaN makes a
  // record unequal even to its own copy.
  double text_scale = 1.0;
  double ui_scale = 1.0;

  [[nodiscard]] JsonValue serialize() const;
  [[nodiscard]] static std::expected<AppearancePrefs, base::json::Error> from_value(const JsonValue& value);
  friend bool operator==(const AppearancePrefs&, const AppearancePrefs&) = default;
};

struct NotificationPrefs {
  bool do_not_disturb = false;
  bool show_banners = true;
  bool show_previews = true;
  bool play_sounds = true;
  bool show_on_lock_screen = false;
  bool show_badges = true;
  settings_store::notification_policy::FocusSchedule focus;
  // Sorted by application id, which is also the order written.
  std::map<std::string, settings_store::notification_policy::AppNotificationRule> per_app;

  [[nodiscard]] JsonValue serialize() const;
  [[nodiscard]] static std::expected<NotificationPrefs, base::json::Error> from_value(const JsonValue& value);
  // Usable only while FocusSchedule and AppNotificationRule can be compared too, since focus and
  // per_app take part.
  friend bool operator==(const NotificationPrefs&, const NotificationPrefs&) = default;
};

// A record holds one filter at a time, so grayscale together with inversion needs an enumerator of
// its own.
enum class ColorFilter : std::uint8_t { none, grayscale, inverted, grayscale_inverted };
enum class ScreenReaderVoice : std::uint8_t { system, english_us, english_gb, german, french, spanish };
enum class SwitchKeyPair : std::uint8_t { f6_f7, f9_f10, digits12 };

struct AccessibilityPrefs {
  bool large_cursor = false;
  std::uint32_t cursor_size = 24;
  bool screen_reader = false;
  bool on_screen_keyboard = false;
  bool sticky_keys = false;
  bool slow_keys = false;
  bool visual_alerts = false;
  ColorFilter color_filter = ColorFilter::none;
  std::uint8_t magnifier_zoom = 1;
  bool cursor_crosshair = false;
  bool thick_text_caret = false;
  bool switch_control = false;
  SwitchKeyPair switch_key_pair = SwitchKeyPair::f6_f7;
  std::uint16_t switch_scan_ms = 0;  // 0: manual scanning
  std::uint16_t screen_reader_rate = 100;  // 100: normal speech rate
  ScreenReaderVoice screen_reader_voice = ScreenReaderVoice::system;

  [[nodiscard]] JsonValue serialize() const;
  [[nodiscard]] static std::expected<AccessibilityPrefs, base::json::Error> from_value(const JsonValue& value);
  friend bool operator==(const AccessibilityPrefs&, const AccessibilityPrefs&) = default;
};

// Argument-dependent lookup finds these overloads through the type inside Tag, so they have to
// stay in the namespace of the records and enums they describe.
const base::json::RecordDesc& json_desc(base::json::Tag<UpdatePrefs>);
const base::json::RecordDesc& json_desc(base::json::Tag<AppearancePrefs>);
const base::json::RecordDesc& json_desc(base::json::Tag<NotificationPrefs>);
const base::json::RecordDesc& json_desc(base::json::Tag<AccessibilityPrefs>);
const base::json::EnumDesc& json_desc(base::json::Tag<ColorFilter>);
const base::json::EnumDesc& json_desc(base::json::Tag<ScreenReaderVoice>);
const base::json::EnumDesc& json_desc(base::json::Tag<SwitchKeyPair>);

}  // namespace settings_app
