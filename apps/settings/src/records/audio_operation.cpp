/*
 * Maps the sound requests to JSON names and keys, and converts them to and from text. A request
 * goes out through to_text and comes back through read_payload, with the descriptor from json_desc
 * stating which variants and members exist. The tables describe structure only: no range for a
 * volume, balance or id is set here.
 */
#include "records/audio_operation.hpp"

#include "records/operation_codec.hpp"

namespace records {

namespace json = base::json;

namespace audio_operation_fields {

using Op = AudioOperation;

// Output volume, input volume and balance share the key "value", so only the variant name tells
// these requests apart in the JSON.
constexpr json::Field kSetOutputVolume[] = {json::field<&Op::SetOutputVolume::value>("value")};
constexpr json::Field kSetOutputMuted[] = {json::field<&Op::SetOutputMuted::muted>("muted")};
constexpr json::Field kSetInputVolume[] = {json::field<&Op::SetInputVolume::value>("value")};
constexpr json::Field kSetBalance[] = {json::field<&Op::SetBalance::value>("value")};
constexpr json::Field kSetMono[] = {json::field<&Op::SetMono::enabled>("enabled")};
constexpr json::Field kSetDeviceProfile[] = {
    json::field<&Op::SetDeviceProfile::device_id>("device_id"),
    json::field<&Op::SetDeviceProfile::profile_index>("profile_index"),
};
// Here the direction is data, in the playback flag, and the device is optional in the struct.
constexpr json::Field kRouteStream[] = {
    json::field<&Op::RouteStream::stream_id>("stream_id"),
    json::field<&Op::RouteStream::playback>("playback"),
    json::field<&Op::RouteStream::device_id>("device_id"),
};
constexpr json::Field kSetStreamVolume[] = {
    json::field<&Op::SetStreamVolume::stream_id>("stream_id"),
    json::field<&Op::SetStreamVolume::value>("value"),
};
constexpr json::Field kSetStreamMuted[] = {
    json::field<&Op::SetStreamMuted::stream_id>("stream_id"),
    json::field<&Op::SetStreamMuted::muted>("muted"),
};
constexpr json::Field kTestChannel[] = {json::field<&Op::TestChannel::left>("left")};
constexpr json::Field kSelectOutput[] = {json::field<&Op::SelectOutput::device_id>("device_id")};
constexpr json::Field kSelectInput[] = {json::field<&Op::SelectInput::device_id>("device_id")};
// Unlike RouteStream, this request and RouteRecording fix the direction by their name and hold a
// plain device id, which cannot be left empty in memory.
constexpr json::Field kRoutePlayback[] = {
    json::field<&Op::RoutePlayback::stream_id>("stream_id"),
    json::field<&Op::RoutePlayback::device_id>("device_id"),
};
constexpr json::Field kRouteRecording[] = {
    json::field<&Op::RouteRecording::stream_id>("stream_id"),
    json::field<&Op::RouteRecording::device_id>("device_id"),
};

// Sixteen entries in the same order as the sixteen alternatives of Value. Units pass nothing but a
// name, so a swap would tie a name to the wrong struct: "ToggleDiagnostics" must stay at 9 and
// "ToggleMicrophoneMeter" at 11.
constexpr json::Variant kVariants[] = {
    json::structure("SetOutputVolume", kSetOutputVolume),
    json::structure("SetOutputMuted", kSetOutputMuted),
    json::structure("SetInputVolume", kSetInputVolume),
    json::structure("SetBalance", kSetBalance),
    json::structure("SetMono", kSetMono),
    json::structure("SetDeviceProfile", kSetDeviceProfile),
    json::structure("RouteStream", kRouteStream),
    json::structure("SetStreamVolume", kSetStreamVolume),
    json::structure("SetStreamMuted", kSetStreamMuted),
    json::unit("ToggleDiagnostics"),
    json::structure("TestChannel", kTestChannel),
    json::unit("ToggleMicrophoneMeter"),
    json::structure("SelectOutput", kSelectOutput),
    json::structure("SelectInput", kSelectInput),
    json::structure("RoutePlayback", kRoutePlayback),
    json::structure("RouteRecording", kRouteRecording),
};

}  // namespace audio_operation_fields

// The descriptor is static, so the returned reference stays valid after the call, and constexpr,
// so it needs no set-up at first use.
const json::EnumDesc& json_desc(json::Tag<AudioOperation>) {
  static constexpr auto desc = json::enum_desc<AudioOperation>("AudioOperation", audio_operation_fields::kVariants);
  return desc;
}

std::string AudioOperation::serialize() const { return json::to_text(*this); }

std::expected<AudioOperation, json::Error> AudioOperation::from_json_slice(std::span<const std::uint8_t> bytes) {
  return read_payload<AudioOperation>(payload_text(bytes));
}

std::expected<AudioOperation, json::Error> AudioOperation::from_json_slice(std::string_view bytes) {
  return read_payload<AudioOperation>(bytes);
}

}  // namespace records
