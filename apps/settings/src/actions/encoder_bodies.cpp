/*
 * Makes the functions that turn the arguments of an invoked action into an encoded request;
 * nothing here carries the operation out. Each factory captures what is fixed when the action is
 * built, such as a stream id, a connector or a list of labelled ids, and the returned `Body` reads
 * the rest from `ActionArgs` when it is called. Most go through `boolean_body`, `number_body` or
 * `choice_body`, which read the argument, let a small lambda build the operation and encode it.
 * Bodies with another argument name, another fallback or a settings action do these steps
 * themselves. Captures are held by value, so a body does not depend on the factory's parameters
 * staying alive.
 */
#include "actions/encoder_bodies.hpp"

#include <algorithm>
#include <cmath>

namespace actions::body {
namespace {

using records::AudioOperation;
using records::DeviceMeshOperation;
using records::DisplayOperation;
using records::InputOperation;
using records::PowerOperation;
using records::TimeDateOperation;
using records::UpdateOperation;

// These names are a contract with the binders in catalogue.cpp, which write "value" for toggles
// and sliders and "choice" for drop-downs. Changing one side alone would make the bodies here see
// the argument as missing.
constexpr std::string_view kValue = "value";
constexpr std::string_view kChoice = "choice";

// The fallback is taken only when `args.text` gives nothing; a text it does return is used as it
// is, even if it is not a valid option.
std::string text_or(const ActionArgs& args, std::string_view name, std::string_view fallback) {
  auto text = args.text(name);
  return text ? std::move(*text) : std::string(fallback);
}

std::string choice(const ActionArgs& args) { return text_or(args, kChoice, ""); }

// A body over the boolean "value"; `make` builds the operation from it.
template <class Operation, class Make>
Body boolean_body(Make make) {
  // The lambda is not mutable, so what it captures is const during a call. That is why the
  // factories below copy a captured connector or service into each operation instead of moving it:
  // the same body can be called again with the same result. There is no fallback here either; what
  // a missing boolean means is up to `args.boolean`.
  return [make = std::move(make)](const ActionArgs& args) {
    return encode_operation(Operation{make(args.boolean(kValue))});
  };
}

// A body over the number "value" (0.0 when missing). A number that is not finite gives no
// request: it cannot travel in a JSON payload as itself.
template <class Operation, class Make>
Body number_body(Make make) {
  return [make = std::move(make)](const ActionArgs& args) {
    const double value = args.number(kValue).value_or(0.0);
    // Must come before `make`, because a builder may hide the problem: the clamp in `input_speed`
    // would turn infinity into an ordinary 1.0. The operation's type id goes along so that the
    // refusal names the kind of request.
    if (!std::isfinite(value)) return not_finite_request(Operation::kTypeId);
    return encode_operation(Operation{make(value)});
  };
}

// A body over the text "choice" (the empty text when missing).
template <class Operation, class Make>
Body choice_body(Make make) {
  // `make` receives a temporary string. Builders that only look a label up take it by const
  // reference; those that store it take it by value and move it into the operation.
  return [make = std::move(make)](const ActionArgs& args) { return encode_operation(Operation{make(choice(args))}); };
}

}  // namespace

// ---- Boolean ----------------------------------------------------------------------------

Body power_auto_suspend() {
  return boolean_body<PowerOperation>([](bool v) { return PowerOperation::SetAutoSuspend{v}; });
}
Body audio_output_muted() {
  return boolean_body<AudioOperation>([](bool v) { return AudioOperation::SetOutputMuted{v}; });
}
Body audio_mono() { return boolean_body<AudioOperation>([](bool v) { return AudioOperation::SetMono{v}; }); }
Body audio_stream_muted(std::uint32_t stream_id) {
  // The id is captured when the body is made, so the request keeps addressing that stream whatever
  // is listed later. Designated members keep the id and the flag from being swapped unnoticed.
  return boolean_body<AudioOperation>(
      [stream_id](bool v) { return AudioOperation::SetStreamMuted{.stream_id = stream_id, .muted = v}; });
}
Body network_wifi() {
  return boolean_body<records::NetworkOperation>(
      [](bool v) { return records::NetworkOperation::SetWifiEnabled{v}; });
}
Body update_automatic() {
  return boolean_body<UpdateOperation>([](bool v) { return UpdateOperation::SetAutomatic{v}; });
}
Body update_metered() {
  return boolean_body<UpdateOperation>([](bool v) { return UpdateOperation::SetMetered{v}; });
}
Body display_auto_brightness() {
  return boolean_body<DisplayOperation>([](bool v) { return DisplayOperation::SetAutoBrightness{v}; });
}
Body display_night_light() {
  return boolean_body<DisplayOperation>([](bool v) { return DisplayOperation::SetNightLight{v}; });
}
Body display_output_enabled(std::string connector) {
  return boolean_body<DisplayOperation>(
      [connector = std::move(connector)](bool v) { return DisplayOperation::SetEnabled{connector, v}; });
}
Body display_output_primary(std::string connector) {
  return boolean_body<DisplayOperation>(
      [connector = std::move(connector)](bool v) { return DisplayOperation::SetPrimary{connector, v}; });
}
Body display_output_hdr(std::string connector) {
  return boolean_body<DisplayOperation>(
      [connector = std::move(connector)](bool v) { return DisplayOperation::SetHdr{connector, v}; });
}
Body display_output_vrr(std::string connector) {
  return boolean_body<DisplayOperation>(
      [connector = std::move(connector)](bool v) { return DisplayOperation::SetVrr{connector, v}; });
}
Body bluetooth_powered() {
  return boolean_body<records::BluetoothOperation>(
      [](bool v) { return records::BluetoothOperation::SetPowered{v}; });
}

// Maps one enumerator to one operation type. The alternatives have different types, so the lambda
// names `InputOperation::Value` as its return type; without it the return statements would not
// agree.
Body input_switch(InputSwitch which) {
  return boolean_body<InputOperation>([which](bool v) -> InputOperation::Value {
    switch (which) {
      case InputSwitch::touchpad_natural_scroll: return InputOperation::SetTouchpadNaturalScroll{v};
      case InputSwitch::mouse_natural_scroll: return InputOperation::SetMouseNaturalScroll{v};
      case InputSwitch::tap_to_click: return InputOperation::SetTapToClick{v};
      case InputSwitch::tap_drag: return InputOperation::SetTapDrag{v};
      case InputSwitch::disable_while_typing: return InputOperation::SetDisableWhileTyping{v};
      case InputSwitch::middle_emulation: return InputOperation::SetMiddleEmulation{v};
      case InputSwitch::left_handed: return InputOperation::SetLeftHanded{v};
      // The last enumerator leaves the switch so that every path returns a value. With no default,
      // compilers can warn about an enumerator that is not handled; if that is ignored, the new
      // switch would be encoded as touchpad gestures.
      case InputSwitch::touchpad_gestures: break;
    }
    return InputOperation::SetTouchpadGestures{v};
  });
}

Body time_switch(TimeSwitch which) {
  return boolean_body<TimeDateOperation>([which](bool v) -> TimeDateOperation::Value {
    // Every value other than `automatic_time` is encoded as the hour cycle, so a third
    // `TimeSwitch` needs its own test here.
    if (which == TimeSwitch::automatic_time) return TimeDateOperation::SetAutomaticTime{v};
    return TimeDateOperation::SetHourCycle{v};
  });
}

Body mesh_workspace(std::uint64_t workspace_id) {
  return boolean_body<DeviceMeshOperation>(
      [workspace_id](bool v) { return DeviceMeshOperation::SetWorkspace{.id = workspace_id, .enabled = v}; });
}
Body mesh_service(std::string service) {
  return boolean_body<DeviceMeshOperation>(
      [service = std::move(service)](bool v) { return DeviceMeshOperation::SetService{service, v}; });
}

// Written out instead of using `boolean_body`, because a preference travels as a `SettingsAction`
// through `encode_setting_action`, not as an operation. The key is copied on each call so that the
// body stays reusable.
Body setting_bool(std::string key) {
  return [key = std::move(key)](const ActionArgs& args) {
    return encode_setting_action(records::SettingsAction{
        records::SettingsAction::SetSetting{key, records::SettingValue{args.boolean(kValue)}}});
  };
}

// ---- Number -----------------------------------------------------------------------------

Body audio_output_volume() {
  // Volumes, balance and brightness are passed on as given once they are known to be finite; no
  // range is applied here, unlike in `input_speed`.
  return number_body<AudioOperation>([](double v) { return AudioOperation::SetOutputVolume{v}; });
}
Body audio_input_volume() {
  return number_body<AudioOperation>([](double v) { return AudioOperation::SetInputVolume{v}; });
}
Body audio_balance() { return number_body<AudioOperation>([](double v) { return AudioOperation::SetBalance{v}; }); }
Body audio_stream_volume(std::uint32_t stream_id) {
  return number_body<AudioOperation>(
      [stream_id](double v) { return AudioOperation::SetStreamVolume{.stream_id = stream_id, .value = v}; });
}
Body display_brightness() {
  return number_body<DisplayOperation>([](double v) { return DisplayOperation::SetBrightness{v}; });
}

Body input_speed(InputSpeed which) {
  return number_body<InputOperation>([which](double v) -> InputOperation::Value {
    // Brings the speed into 0.0 to 1.0: 1.4 becomes 1.0, -0.2 becomes 0.0 and 0.35 stays. NaN
    // would pass through both comparisons unchanged, which is one more reason for `number_body` to
    // test for it first.
    const double clamped = std::min(std::max(v, 0.0), 1.0);
    switch (which) {
      case InputSpeed::touchpad_pointer: return InputOperation::SetTouchpadPointerSpeed{clamped};
      case InputSpeed::mouse_pointer: return InputOperation::SetMousePointerSpeed{clamped};
      // Leaves the switch for the return below, which therefore also takes any enumerator added
      // without a case.
      case InputSpeed::key_repeat: break;
    }
    return InputOperation::SetKeyRepeat{clamped};
  });
}

// ---- Choice -----------------------------------------------------------------------------

Body audio_select_output(LabelledIds devices) {
  // The label is resolved against the list captured when the body was made, not against a fresh
  // one. A text that matches no entry still gives a request, with `kNoDeviceId` in place of an id.
  return choice_body<AudioOperation>([devices = std::move(devices)](const std::string& text) {
    return AudioOperation::SelectOutput{match_label(devices, text).value_or(kNoDeviceId)};
  });
}
Body audio_select_input(LabelledIds devices) {
  return choice_body<AudioOperation>([devices = std::move(devices)](const std::string& text) {
    return AudioOperation::SelectInput{match_label(devices, text).value_or(kNoDeviceId)};
  });
}
Body audio_device_select(LabelledIds devices, std::string kind) {
  return choice_body<AudioOperation>(
      [devices = std::move(devices), kind = std::move(kind)](const std::string& text) -> AudioOperation::Value {
        const std::uint32_t id = match_label(devices, text).value_or(kNoDeviceId);
        // Only the exact text "output-device" selects an output; any other kind is treated as an
        // input.
        if (kind == "output-device") return AudioOperation::SelectOutput{id};
        return AudioOperation::SelectInput{id};
      });
}
Body audio_device_profile(LabelledIds profiles, std::uint32_t device_id) {
  return choice_body<AudioOperation>([profiles = std::move(profiles), device_id](const std::string& text) {
    // `kNoDeviceId` serves here as the no-match mark for a profile index as well, so whatever
    // handles the operation has to know it in both roles.
    return AudioOperation::SetDeviceProfile{.device_id = device_id,
                                            .profile_index = match_label(profiles, text).value_or(kNoDeviceId)};
  });
}
Body audio_route_stream(LabelledIds devices, std::uint32_t stream_id, bool playback) {
  return choice_body<AudioOperation>([devices = std::move(devices), stream_id, playback](const std::string& text) {
    std::optional<std::uint32_t> device;
    // "Default" is tested before the list, so a device that carries this very label cannot be
    // chosen by it. The id then stays empty, which is also what an unmatched label gives, whereas
    // the select bodies above send `kNoDeviceId`.
    if (text != "Default") device = match_label(devices, text);
    return AudioOperation::RouteStream{.stream_id = stream_id, .playback = playback, .device_id = device};
  });
}

// The kind is compared when the body runs, and anything but "lid" and "power-key" sets the
// critical action. A new kind therefore needs its own line before the last return.
Body power_action_choice(std::string kind) {
  return choice_body<PowerOperation>([kind = std::move(kind)](std::string text) -> PowerOperation::Value {
    if (kind == "lid") return PowerOperation::SetLidAction{std::move(text)};
    if (kind == "power-key") return PowerOperation::SetPowerKeyAction{std::move(text)};
    return PowerOperation::SetCriticalAction{std::move(text)};
  });
}
// "active", "blank" and "lock" are reserved slot names. Any other slot is taken as the name of a
// power profile whose suspend timeout is set: slot "balanced" with the choice "15 minutes" gives
// profile "balanced" and label "15 minutes". A profile named like a reserved slot could not be
// reached this way.
Body power_slot_choice(std::string slot) {
  return choice_body<PowerOperation>([slot = std::move(slot)](std::string text) -> PowerOperation::Value {
    if (slot == "active") return PowerOperation::SetProfile{std::move(text)};
    if (slot == "blank") return PowerOperation::SetBlankTimeout{std::move(text)};
    if (slot == "lock") return PowerOperation::SetLockTimeout{std::move(text)};
    // The slot is copied because the body keeps it for later calls, while the text belongs to this
    // call and can be moved.
    return PowerOperation::SetSuspendTimeout{.profile = slot, .label = std::move(text)};
  });
}
Body update_schedule() {
  return choice_body<UpdateOperation>([](std::string text) { return UpdateOperation::SetSchedule{std::move(text)}; });
}
Body display_night_light_temperature() {
  return choice_body<DisplayOperation>(
      [](std::string text) { return DisplayOperation::SetNightLightTemperature{std::move(text)}; });
}
Body display_scale() {
  return choice_body<DisplayOperation>([](std::string text) { return DisplayOperation::SetScale{std::move(text)}; });
}

// One factory for all drop-downs of an output. The connector chosen at build time is put in every
// operation, so the user's text only ever supplies the option label, which is passed on without
// being checked here.
Body display_output_choice(std::string connector, OutputChoice which) {
  return choice_body<DisplayOperation>(
      [connector = std::move(connector), which](std::string text) -> DisplayOperation::Value {
        switch (which) {
          case OutputChoice::scale: return DisplayOperation::SetOutputScale{connector, std::move(text)};
          case OutputChoice::position: return DisplayOperation::SetPosition{connector, std::move(text)};
          case OutputChoice::mirror: return DisplayOperation::SetMirror{connector, std::move(text)};
          case OutputChoice::mode: return DisplayOperation::SetModeLabel{connector, std::move(text)};
          case OutputChoice::transform: return DisplayOperation::SetTransformLabel{connector, std::move(text)};
          // Falls to the return after the switch, so a new `OutputChoice` without a case would be
          // sent as a colour profile label.
          case OutputChoice::color_profile: break;
        }
        return DisplayOperation::SetColorProfileLabel{connector, std::move(text)};
      });
}

// Matches the action id exactly, including case and the hyphen in "color-profile". None tells the
// caller that the id is not one of these drop-downs. A new choice has to be added both here and in
// `display_output_choice`.
std::optional<OutputChoice> output_choice_from_action(std::string_view action_id) {
  if (action_id == "scale") return OutputChoice::scale;
  if (action_id == "position") return OutputChoice::position;
  if (action_id == "mirror") return OutputChoice::mirror;
  if (action_id == "mode") return OutputChoice::mode;
  if (action_id == "transform") return OutputChoice::transform;
  if (action_id == "color-profile") return OutputChoice::color_profile;
  return std::nullopt;
}

// Does not use `choice_body`, since a missing choice has to become "UTC" there rather than the
// empty text.
Body time_zone() {
  return [](const ActionArgs& args) {
    return encode_operation(TimeDateOperation{TimeDateOperation::SetTimezone{text_or(args, kChoice, "UTC")}});
  };
}

// For operations whose text needs its own default. `make` returns the finished `InputOperation`,
// so the functions `make_acceleration_profile`, `make_compose_key` and `make_active_source` below
// fit it.
Body input_text(std::string default_text, InputFromText make) {
  return [default_text = std::move(default_text), make](const ActionArgs& args) {
    return encode_operation(make(text_or(args, kChoice, default_text)));
  };
}
// The mesh counterpart of `input_text` without a default: a missing choice reaches `make` as the
// empty text.
Body mesh_text(MeshFromText make) {
  return [make](const ActionArgs& args) { return encode_operation(make(choice(args))); };
}

Body setting_text_or(std::string key, std::string default_text) {
  return [key = std::move(key), default_text = std::move(default_text)](const ActionArgs& args) {
    return encode_setting_action(records::SettingsAction{
        records::SettingsAction::SetSetting{key, records::SettingValue{text_or(args, kChoice, default_text)}}});
  };
}
Body setting_text(std::string key) { return setting_text_or(std::move(key), ""); }

// Differs from `setting_text_or` in that the fallback keeps its own type. If `kept` holds a
// boolean, a call without "choice" writes that boolean back instead of a text.
Body setting_text_or_value(std::string key, records::SettingValue kept) {
  return [key = std::move(key), kept = std::move(kept)](const ActionArgs& args) {
    auto text = args.text(kChoice);
    return encode_setting_action(records::SettingsAction{
        records::SettingsAction::SetSetting{key, text ? records::SettingValue{std::move(*text)} : kept}});
  };
}

// ---- Other arguments --------------------------------------------------------------------

Body keyboard_source_add(std::string default_label) {
  // Reads "label" rather than "choice", so a binder for this action has to name that member, as
  // `bind_named_text` allows.
  return [default_label = std::move(default_label)](const ActionArgs& args) {
    return encode_operation(records::KeyboardSourceOperation{
        records::KeyboardSourceOperation::Add{text_or(args, "label", default_label)}});
  };
}

// Reads "percent", the member `bind_percent` writes. The cap arrives as text and is parsed here,
// while the operation carries it as a number.
Body power_charge_limit(std::uint32_t default_percent) {
  return [default_percent](const ActionArgs& args) {
    // The argument check has read a given text with the same reader; only an absent "percent"
    // takes the fallback.
    std::uint32_t percent = default_percent;
    if (auto text = args.text("percent")) percent = parse_charge_percent(*text).value_or(default_percent);
    return encode_operation(PowerOperation{PowerOperation::SetChargeLimit{percent}});
  };
}

// Label and endpoint become the empty text when missing, but the model stays optional, so the
// operation can tell a model that was not given from one given as text. The provider id comes from
// the factory, never from the arguments.
Body provider_details(std::string provider_id) {
  return [provider_id = std::move(provider_id)](const ActionArgs& args) {
    return encode_operation(records::AgentProviderOperation{records::AgentProviderOperation::SetDetails{
        .id = provider_id,
        .label = text_or(args, "label", ""),
        .endpoint = text_or(args, "endpoint", ""),
        .model = args.text("model"),
    }});
  };
}

// This and the two functions after it wrap a text in a complete `InputOperation` without checking
// it, in the shape `input_text` calls.
records::InputOperation make_acceleration_profile(std::string text) {
  return InputOperation{InputOperation::SetAccelerationProfile{std::move(text)}};
}
records::InputOperation make_compose_key(std::string text) {
  return InputOperation{InputOperation::SetComposeKey{std::move(text)}};
}
records::InputOperation make_active_source(std::string text) {
  return InputOperation{InputOperation::SetActiveSource{std::move(text)}};
}
// The same for the mesh: both functions return the complete operation that `mesh_text` encodes,
// and they accept the empty text it passes for a missing choice.
records::DeviceMeshOperation make_mesh_role(std::string text) {
  return DeviceMeshOperation{DeviceMeshOperation::SetRole{std::move(text)}};
}
records::DeviceMeshOperation make_mesh_replication(std::string text) {
  return DeviceMeshOperation{DeviceMeshOperation::SetReplication{std::move(text)}};
}

}  // namespace actions::body
