/*
 * Maps the audio, display, input and power records to and from JSON through constant field tables.
 * Display, input and power go straight through the codec, with their own json_desc. Audio takes a
 * detour over a private stored record, so that its balance can be corrected in both directions.
 * The tables also decide what an absent member means: one marked defaulted keeps the initialiser
 * of the record being read. Codec errors are passed on to the caller.
 */
#include "records/device_prefs.hpp"

#include <algorithm>
#include <cmath>

#include "base/json/value.hpp"

namespace settings_app {
namespace json = base::json;
namespace {

constexpr double kBalanceMin = 0.0;
constexpr double kBalanceMax = 1.0;
constexpr double kBalanceCentre = 0.5;

// The audio section as stored: the balance is held within its range when read, so an
// out-of-range number in the document never leaves the slider outside its track.
struct StoredAudio {
  // These initialisers repeat those of AudioPrefs and have to change along with them. When a
  // defaulted member is absent, the value comes from here, because from_value then copies every
  // stored member over the AudioPrefs one.
  bool event_sounds = true;
  bool chat_join = true;
  bool chat_leave = true;
  std::optional<std::string> output_device;
  std::optional<std::string> input_device;
  double balance = kBalanceCentre;
  bool mono_output = false;
};

const json::RecordDesc& json_desc(json::Tag<StoredAudio>);

// Only balance and mono_output are marked defaulted: a section without them reads as centred (0.5)
// and not mono.
constexpr json::Field kAudioFields[] = {
    json::field<&StoredAudio::event_sounds>("event_sounds"),
    json::field<&StoredAudio::chat_join>("chat_join"),
    json::field<&StoredAudio::chat_leave>("chat_leave"),
    json::field<&StoredAudio::output_device>("output_device"),
    json::field<&StoredAudio::input_device>("input_device"),
    json::field<&StoredAudio::balance>("balance", json::Presence::defaulted),
    json::field<&StoredAudio::mono_output>("mono_output", json::Presence::defaulted),
};
const json::RecordDesc& json_desc(json::Tag<StoredAudio>) {
  static constexpr json::RecordDesc desc{"AudioPrefs", kAudioFields};
  return desc;
}

// Brings a balance into 0..1: 1.7 becomes 1.0, -0.2 becomes 0.0 and 0.3 stays as it is. NaN has to
// be caught first, because its comparisons are all false and std::clamp would hand it back
// unchanged; it becomes the centre, 0.5. Infinities need no case of their own, as they clamp to
// the nearer end.
double clamp_balance(double value) {
  if (std::isnan(value)) return kBalanceCentre;
  return std::clamp(value, kBalanceMin, kBalanceMax);
}

}  // namespace

// The names carry no enumerator, so they are matched by position and must keep the order of
// PowerAction: lock has the value 1 and is the second entry. Swapping two entries would still
// compile, but stored documents would then read as a different action.
constexpr json::Variant kPowerActions[] = {json::unit("suspend"), json::unit("lock"), json::unit("ignore")};
const json::EnumDesc& json_desc(json::Tag<PowerAction>) {
  static constexpr auto desc = json::enum_desc<PowerAction>("PowerAction", kPowerActions);
  return desc;
}

// The scale and the temperature pass through as read, with no range check like the one for the
// audio balance. If absent they stay at 1.0 and 3700.
constexpr json::Field kDisplayFields[] = {
    json::field<&DisplayPrefs::auto_brightness>("auto_brightness"),
    json::field<&DisplayPrefs::night_light>("night_light"),
    json::field<&DisplayPrefs::night_light_temperature>("night_light_temperature", json::Presence::defaulted),
    json::field<&DisplayPrefs::scale>("scale", json::Presence::defaulted),
};
const json::RecordDesc& json_desc(json::Tag<DisplayPrefs>) {
  static constexpr json::RecordDesc desc{"DisplayPrefs", kDisplayFields};
  return desc;
}

// Every input member may be absent and then keeps the record default, optional ones included.
constexpr auto kInputAbsent = json::Presence::defaulted;
// A default is not the same as empty here: an absent touchpad_natural_scroll reads as true, an
// absent compose_key stays empty, and an absent keyboard_layouts gives the one-entry list "us". An
// empty section therefore equals a freshly built InputPrefs.
constexpr json::Field kInputFields[] = {
    json::field<&InputPrefs::natural_scroll>("natural_scroll", kInputAbsent),
    json::field<&InputPrefs::touchpad_natural_scroll>("touchpad_natural_scroll", kInputAbsent),
    json::field<&InputPrefs::mouse_natural_scroll>("mouse_natural_scroll", kInputAbsent),
    json::field<&InputPrefs::tap_to_click>("tap_to_click", kInputAbsent),
    json::field<&InputPrefs::pointer_speed>("pointer_speed", kInputAbsent),
    json::field<&InputPrefs::touchpad_pointer_speed>("touchpad_pointer_speed", kInputAbsent),
    json::field<&InputPrefs::mouse_pointer_speed>("mouse_pointer_speed", kInputAbsent),
    json::field<&InputPrefs::key_repeat>("key_repeat", kInputAbsent),
    json::field<&InputPrefs::key_repeat_delay_ms>("key_repeat_delay_ms", kInputAbsent),
    json::field<&InputPrefs::key_repeat_rate_hz>("key_repeat_rate_hz", kInputAbsent),
    json::field<&InputPrefs::keyboard_layout>("keyboard_layout", kInputAbsent),
    json::field<&InputPrefs::tap_drag>("tap_drag", kInputAbsent),
    json::field<&InputPrefs::disable_while_typing>("disable_while_typing", kInputAbsent),
    json::field<&InputPrefs::middle_emulation>("middle_emulation", kInputAbsent),
    json::field<&InputPrefs::left_handed>("left_handed", kInputAbsent),
    json::field<&InputPrefs::accel_profile>("accel_profile", kInputAbsent),
    json::field<&InputPrefs::touchpad_gestures>("touchpad_gestures", kInputAbsent),
    json::field<&InputPrefs::compose_key>("compose_key", kInputAbsent),
    json::field<&InputPrefs::keyboard_layouts>("keyboard_layouts", kInputAbsent),
    json::field<&InputPrefs::pen_output>("pen_output", kInputAbsent),
};
const json::RecordDesc& json_desc(json::Tag<InputPrefs>) {
  static constexpr json::RecordDesc desc{"InputPrefs", kInputFields};
  return desc;
}

// Just auto_suspend and blank_minutes lack the defaulted mark. A section holding only those two
// takes the rest from PowerPrefs, such as 15 for suspend_minutes, 5 for lock_minutes and suspend
// for the three actions.
constexpr json::Field kPowerFields[] = {
    json::field<&PowerPrefs::auto_suspend>("auto_suspend"),
    json::field<&PowerPrefs::suspend_minutes>("suspend_minutes", json::Presence::defaulted),
    json::field<&PowerPrefs::saver_suspend_minutes>("saver_suspend_minutes", json::Presence::defaulted),
    json::field<&PowerPrefs::balanced_suspend_minutes>("balanced_suspend_minutes", json::Presence::defaulted),
    json::field<&PowerPrefs::performance_suspend_minutes>("performance_suspend_minutes", json::Presence::defaulted),
    json::field<&PowerPrefs::blank_minutes>("blank_minutes"),
    json::field<&PowerPrefs::lock_minutes>("lock_minutes", json::Presence::defaulted),
    json::field<&PowerPrefs::lid_close_action>("lid_close_action", json::Presence::defaulted),
    json::field<&PowerPrefs::power_key_action>("power_key_action", json::Presence::defaulted),
    json::field<&PowerPrefs::low_battery_percent>("low_battery_percent", json::Presence::defaulted),
    json::field<&PowerPrefs::critical_battery_percent>("critical_battery_percent", json::Presence::defaulted),
    json::field<&PowerPrefs::critical_action>("critical_action", json::Presence::defaulted),
};
const json::RecordDesc& json_desc(json::Tag<PowerPrefs>) {
  static constexpr json::RecordDesc desc{"PowerPrefs", kPowerFields};
  return desc;
}

// Works on a copy, so the record keeps its own balance. A record with 1.7 is written as 1.0 and
// therefore does not compare equal to what is read back. The designated initialisers must follow
// the declaration order of StoredAudio.
JsonValue AudioPrefs::serialize() const {
  return json::to_value(StoredAudio{
      .event_sounds = event_sounds,
      .chat_join = chat_join,
      .chat_leave = chat_leave,
      .output_device = output_device,
      .input_device = input_device,
      // A value outside the track (or not a number) is never written.
      .balance = clamp_balance(balance),
      .mono_output = mono_output,
  });
}

// The codec checks the form first and its error ends the read; a number outside the range is no
// error and is clamped instead, so a stored 3.0 gives 1.0. The device names can be moved out
// because the stored record is local and not used again.
std::expected<AudioPrefs, base::json::Error> AudioPrefs::from_value(const JsonValue& value) {
  auto stored = json::from_value<StoredAudio>(value);
  if (!stored) return std::unexpected(stored.error());
  return AudioPrefs{
      .event_sounds = stored->event_sounds,
      .chat_join = stored->chat_join,
      .chat_leave = stored->chat_leave,
      .output_device = std::move(stored->output_device),
      .input_device = std::move(stored->input_device),
      .balance = clamp_balance(stored->balance),
      .mono_output = stored->mono_output,
  };
}

JsonValue DisplayPrefs::serialize() const { return json::to_value(*this); }
std::expected<DisplayPrefs, base::json::Error> DisplayPrefs::from_value(const JsonValue& value) {
  return json::from_value<DisplayPrefs>(value);
}

JsonValue InputPrefs::serialize() const { return json::to_value(*this); }
std::expected<InputPrefs, base::json::Error> InputPrefs::from_value(const JsonValue& value) {
  return json::from_value<InputPrefs>(value);
}

JsonValue PowerPrefs::serialize() const { return json::to_value(*this); }
std::expected<PowerPrefs, base::json::Error> PowerPrefs::from_value(const JsonValue& value) {
  return json::from_value<PowerPrefs>(value);
}

}  // namespace settings_app
