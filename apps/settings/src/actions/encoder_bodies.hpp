#pragma once
// The encoder bodies: one small function per shape of argument and operation variant. Each reads
// its named argument, applies its default, builds one operation value and encodes it under its own
// kind's type id. A section hands a body (with what it captured) to the builders of
// spec_builders.hpp; a typed body is then wrapped so its type is enforced.
//
// Argument rules: a boolean "value" is ActionArgs::boolean; a number is passed on unchecked (the
// runner judges ranges), except that a number that is not finite gives no request at all (see
// encoders.hpp); texts are used exactly as given. The executor refuses a required argument that
// is missing or of the wrong kind before a body runs; the defaults below (0.0, false, the empty
// text or a named default) are what a body falls back on when it is run directly, and are the
// behaviour of an optional parameter left out.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "actions/encoders.hpp"
#include "actions/spec_builders.hpp"

namespace actions::body {

// ---- Boolean "value" ---------------------------------------------------------------------
[[nodiscard]] Body power_auto_suspend();
[[nodiscard]] Body audio_output_muted();
[[nodiscard]] Body audio_mono();
[[nodiscard]] Body audio_stream_muted(std::uint32_t stream_id);
[[nodiscard]] Body network_wifi();
[[nodiscard]] Body update_automatic();
[[nodiscard]] Body update_metered();
[[nodiscard]] Body display_auto_brightness();
[[nodiscard]] Body display_night_light();
[[nodiscard]] Body display_output_enabled(std::string connector);
[[nodiscard]] Body display_output_primary(std::string connector);
[[nodiscard]] Body display_output_hdr(std::string connector);
[[nodiscard]] Body display_output_vrr(std::string connector);
[[nodiscard]] Body bluetooth_powered();

// The `InputOperation` switches a shared body can build.
enum class InputSwitch : std::uint8_t {
  touchpad_natural_scroll,
  mouse_natural_scroll,
  tap_to_click,
  tap_drag,
  disable_while_typing,
  middle_emulation,
  left_handed,
  touchpad_gestures,
};
[[nodiscard]] Body input_switch(InputSwitch which);

// The `TimeDateOperation` switches (a time-zone template has no switch).
enum class TimeSwitch : std::uint8_t { automatic_time, hour_cycle };
[[nodiscard]] Body time_switch(TimeSwitch which);

[[nodiscard]] Body mesh_workspace(std::uint64_t workspace_id);
[[nodiscard]] Body mesh_service(std::string service);
// `SetSetting` {key, Bool}.
[[nodiscard]] Body setting_bool(std::string key);

// ---- Number "value" ----------------------------------------------------------------------
[[nodiscard]] Body audio_output_volume();
[[nodiscard]] Body audio_input_volume();
[[nodiscard]] Body audio_balance();
[[nodiscard]] Body audio_stream_volume(std::uint32_t stream_id);
[[nodiscard]] Body display_brightness();

// The speeds: the number clamped to 0.0 ... 1.0.
enum class InputSpeed : std::uint8_t { touchpad_pointer, mouse_pointer, key_repeat };
[[nodiscard]] Body input_speed(InputSpeed which);

// ---- Text "choice" -----------------------------------------------------------------------
// Label matching: the first label equal to the choice gives the id; none matching gives
// kNoDeviceId (device and profile choices) or no device (route).
[[nodiscard]] Body audio_select_output(LabelledIds devices);
[[nodiscard]] Body audio_select_input(LabelledIds devices);
// "output-device" selects an output, any other kind an input.
[[nodiscard]] Body audio_device_select(LabelledIds devices, std::string kind);
[[nodiscard]] Body audio_device_profile(LabelledIds profiles, std::uint32_t device_id);
// "Default" is the default route without searching the list.
[[nodiscard]] Body audio_route_stream(LabelledIds devices, std::uint32_t stream_id, bool playback);

// "lid" SetLidAction, "power-key" SetPowerKeyAction, any other kind SetCriticalAction.
[[nodiscard]] Body power_action_choice(std::string kind);
// "active" SetProfile, "blank" SetBlankTimeout, "lock" SetLockTimeout, any other slot
// SetSuspendTimeout with the slot as its profile.
[[nodiscard]] Body power_slot_choice(std::string slot);
[[nodiscard]] Body update_schedule();
[[nodiscard]] Body display_night_light_temperature();
[[nodiscard]] Body display_scale();

// The per-output label choices.
enum class OutputChoice : std::uint8_t { scale, position, mirror, mode, transform, color_profile };
[[nodiscard]] Body display_output_choice(std::string connector, OutputChoice which);
// The same choice by its action id ("scale", "position", "mirror", "mode", "transform",
// "color-profile"); none for any other id.
[[nodiscard]] std::optional<OutputChoice> output_choice_from_action(std::string_view action_id);

// "UTC" when "choice" is missing.
[[nodiscard]] Body time_zone();

using InputFromText = records::InputOperation (*)(std::string);
[[nodiscard]] Body input_text(std::string default_text, InputFromText make);
using MeshFromText = records::DeviceMeshOperation (*)(std::string);
[[nodiscard]] Body mesh_text(MeshFromText make);

// `SetSetting` {key, Text}: with a default for a missing "choice", and without (the empty text).
[[nodiscard]] Body setting_text_or(std::string key, std::string default_text);
[[nodiscard]] Body setting_text(std::string key);
// `SetSetting` {key, Text} from a given "choice"; a missing one sends `kept` as it is.
[[nodiscard]] Body setting_text_or_value(std::string key, records::SettingValue kept);

// ---- Other arguments ---------------------------------------------------------------------
// KeyboardSourceOperation Add from "label" (the default when missing).
[[nodiscard]] Body keyboard_source_add(std::string default_label);
// PowerOperation SetChargeLimit from "percent" (the default when missing or unreadable).
[[nodiscard]] Body power_charge_limit(std::uint32_t default_percent);
// AgentProviderOperation SetDetails: "label" and "endpoint" default to the empty text; a missing
// "model" leaves the model absent.
[[nodiscard]] Body provider_details(std::string provider_id);

// The constructors the Mouse & Keyboard and Devices & Sync sections pass to the text bodies.
[[nodiscard]] records::InputOperation make_acceleration_profile(std::string text);
[[nodiscard]] records::InputOperation make_compose_key(std::string text);
[[nodiscard]] records::InputOperation make_active_source(std::string text);
[[nodiscard]] records::DeviceMeshOperation make_mesh_role(std::string text);
[[nodiscard]] records::DeviceMeshOperation make_mesh_replication(std::string text);

}  // namespace actions::body
