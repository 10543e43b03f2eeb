/*
 * Defines how four groups of desktop preferences are laid out as JSON objects, and converts them
 * to and from JSON values. Each record has a field table that binds keys to members, and three
 * enums have tables of the text used for their values. The json_desc overloads expose these tables
 * by type, and the serialize and from_value pairs at the end pass whole records to the codec. The
 * result is a JsonValue and not text, so a caller can place it inside a larger document.
 */
#include "records/desktop_prefs.hpp"

#include "base/json/value.hpp"

namespace settings_app {
namespace json = base::json;
namespace {
// Passed for keys that may be missing from an object: they are defaulted and not required. A key
// added to a record later needs it if objects written before that are still to load.
constexpr auto kAbsent = json::Presence::defaulted;
}  // namespace

// The member is auto_ because auto is a C++ keyword, while the JSON key stays "auto". None of
// these keys is marked with kAbsent.
constexpr json::Field kUpdateFields[] = {
    json::field<&UpdatePrefs::auto_>("auto"),
    json::field<&UpdatePrefs::channel>("channel"),
    json::field<&UpdatePrefs::last_checked>("last_checked"),
};
const json::RecordDesc& json_desc(json::Tag<UpdatePrefs>) {
  static constexpr json::RecordDesc desc{"UpdatePrefs", kUpdateFields};
  return desc;
}

// Only ui_scale is marked as defaulted, so an object without it can still be read; the other four
// follow the codec's ordinary presence rule.
constexpr json::Field kAppearanceFields[] = {
    json::field<&AppearancePrefs::theme>("theme"),
    json::field<&AppearancePrefs::high_contrast>("high_contrast"),
    json::field<&AppearancePrefs::reduce_motion>("reduce_motion"),
    json::field<&AppearancePrefs::text_scale>("text_scale"),
    json::field<&AppearancePrefs::ui_scale>("ui_scale", kAbsent),
};
const json::RecordDesc& json_desc(json::Tag<AppearancePrefs>) {
  static constexpr json::RecordDesc desc{"AppearancePrefs", kAppearanceFields};
  return desc;
}

// With kAbsent on every entry, no key is required, and an object that holds just "play_sounds" is
// enough.
constexpr json::Field kNotificationFields[] = {
    json::field<&NotificationPrefs::do_not_disturb>("do_not_disturb", kAbsent),
    json::field<&NotificationPrefs::show_banners>("show_banners", kAbsent),
    json::field<&NotificationPrefs::show_previews>("show_previews", kAbsent),
    json::field<&NotificationPrefs::play_sounds>("play_sounds", kAbsent),
    json::field<&NotificationPrefs::show_on_lock_screen>("show_on_lock_screen", kAbsent),
    json::field<&NotificationPrefs::show_badges>("show_badges", kAbsent),
    json::field<&NotificationPrefs::focus>("focus", kAbsent),
    json::field<&NotificationPrefs::per_app>("per_app", kAbsent),
};
const json::RecordDesc& json_desc(json::Tag<NotificationPrefs>) {
  static constexpr json::RecordDesc desc{"NotificationPrefs", kNotificationFields};
  return desc;
}

// The strings are the form kept in JSON, so renaming one stops existing data from matching. No
// entry names its enumerator, so the order here has to follow that of ColorFilter.
constexpr json::Variant kColorFilters[] = {json::unit("none"), json::unit("grayscale"), json::unit("inverted"),
                                           json::unit("grayscale_inverted")};
const json::EnumDesc& json_desc(json::Tag<ColorFilter>) {
  static constexpr auto desc = json::enum_desc<ColorFilter>("ColorFilter", kColorFilters);
  return desc;
}

// Tied to ScreenReaderVoice by place as well: a voice inserted in the middle of one list must go
// to the same spot in the other.
constexpr json::Variant kVoices[] = {json::unit("system"), json::unit("english_us"), json::unit("english_gb"),
                                     json::unit("german"), json::unit("french"),     json::unit("spanish")};
const json::EnumDesc& json_desc(json::Tag<ScreenReaderVoice>) {
  static constexpr auto desc = json::enum_desc<ScreenReaderVoice>("ScreenReaderVoice", kVoices);
  return desc;
}

constexpr json::Variant kKeyPairs[] = {json::unit("f6_f7"), json::unit("f9_f10"), json::unit("digits12")};
const json::EnumDesc& json_desc(json::Tag<SwitchKeyPair>) {
  static constexpr auto desc = json::enum_desc<SwitchKeyPair>("SwitchKeyPair", kKeyPairs);
  return desc;
}

// All sixteen keys are defaulted, so objects with only some of them still load. The table sets no
// limits on numbers such as cursor_size or switch_scan_ms; a user of these values cannot take a
// range for granted from here.
constexpr json::Field kAccessibilityFields[] = {
    json::field<&AccessibilityPrefs::large_cursor>("large_cursor", kAbsent),
    json::field<&AccessibilityPrefs::cursor_size>("cursor_size", kAbsent),
    json::field<&AccessibilityPrefs::screen_reader>("screen_reader", kAbsent),
    json::field<&AccessibilityPrefs::on_screen_keyboard>("on_screen_keyboard", kAbsent),
    json::field<&AccessibilityPrefs::sticky_keys>("sticky_keys", kAbsent),
    json::field<&AccessibilityPrefs::slow_keys>("slow_keys", kAbsent),
    json::field<&AccessibilityPrefs::visual_alerts>("visual_alerts", kAbsent),
    json::field<&AccessibilityPrefs::color_filter>("color_filter", kAbsent),
    json::field<&AccessibilityPrefs::magnifier_zoom>("magnifier_zoom", kAbsent),
    json::field<&AccessibilityPrefs::cursor_crosshair>("cursor_crosshair", kAbsent),
    json::field<&AccessibilityPrefs::thick_text_caret>("thick_text_caret", kAbsent),
    json::field<&AccessibilityPrefs::switch_control>("switch_control", kAbsent),
    json::field<&AccessibilityPrefs::switch_key_pair>("switch_key_pair", kAbsent),
    json::field<&AccessibilityPrefs::switch_scan_ms>("switch_scan_ms", kAbsent),
    json::field<&AccessibilityPrefs::screen_reader_rate>("screen_reader_rate", kAbsent),
    json::field<&AccessibilityPrefs::screen_reader_voice>("screen_reader_voice", kAbsent),
};
// The descriptor refers to a table at namespace scope, which has static storage; a table local to
// the function would have to be static too.
const json::RecordDesc& json_desc(json::Tag<AccessibilityPrefs>) {
  static constexpr json::RecordDesc desc{"AccessibilityPrefs", kAccessibilityFields};
  return desc;
}

JsonValue UpdatePrefs::serialize() const { return json::to_value(*this); }
// Builds a new record and leaves the input untouched; on failure the result holds the Error and no
// partly filled record.
std::expected<UpdatePrefs, base::json::Error> UpdatePrefs::from_value(const JsonValue& value) {
  return json::from_value<UpdatePrefs>(value);
}

JsonValue AppearancePrefs::serialize() const { return json::to_value(*this); }
std::expected<AppearancePrefs, base::json::Error> AppearancePrefs::from_value(const JsonValue& value) {
  return json::from_value<AppearancePrefs>(value);
}

JsonValue NotificationPrefs::serialize() const { return json::to_value(*this); }
std::expected<NotificationPrefs, base::json::Error> NotificationPrefs::from_value(const JsonValue& value) {
  return json::from_value<NotificationPrefs>(value);
}

JsonValue AccessibilityPrefs::serialize() const { return json::to_value(*this); }
std::expected<AccessibilityPrefs, base::json::Error> AccessibilityPrefs::from_value(const JsonValue& value) {
  return json::from_value<AccessibilityPrefs>(value);
}

}  // namespace settings_app
