/*
 * Defines the sound requests as plain value structs and wraps them in one variant type that can be
 * compared, written as JSON and read back. A sender fills one struct, stores it in
 * AudioOperation::value and calls serialize; a receiver calls from_json_slice and then looks at
 * which alternative is held. The descriptor declared at the end gives the codec the names and
 * keys, and its table has to change along with the structs and with the order of Value.
 */
#pragma once
// Requests of the Sound pane. Device and stream ids are the audio graph's numeric ids; volumes and
// balance travel unchecked and are judged against the live graph by the runner.
#include "base/json/codec.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace records {

// The variants, one plain struct each (declared outside `AudioOperation` so that their member
// initialisers count when the variant is built).
namespace audio_operation {

// Equality on a double is exact, and a NaN value makes a request unequal even to itself.
struct SetOutputVolume {
  double value = 0.0;
  bool operator==(const SetOutputVolume&) const = default;
};
struct SetOutputMuted {
  bool muted = false;
  bool operator==(const SetOutputMuted&) const = default;
};
struct SetInputVolume {
  double value = 0.0;
  bool operator==(const SetInputVolume&) const = default;
};
struct SetBalance {
  double value = 0.0;
  bool operator==(const SetBalance&) const = default;
};
struct SetMono {
  bool enabled = false;
  bool operator==(const SetMono&) const = default;
};
// Both numbers start at 0, so an unset member looks the same as an explicit 0.
struct SetDeviceProfile {
  std::uint32_t device_id = 0;
  std::uint32_t profile_index = 0;
  bool operator==(const SetDeviceProfile&) const = default;
};
// An empty device_id means that no device was named, which differs from naming device 0.
struct RouteStream {
  std::uint32_t stream_id = 0;
  bool playback = false;
  std::optional<std::uint32_t> device_id;
  bool operator==(const RouteStream&) const = default;
};
struct SetStreamVolume {
  std::uint32_t stream_id = 0;
  double value = 0.0;
  bool operator==(const SetStreamVolume&) const = default;
};
struct SetStreamMuted {
  std::uint32_t stream_id = 0;
  bool muted = false;
  bool operator==(const SetStreamMuted&) const = default;
};
// Carries no wanted state, so two such requests compare equal and the sender cannot say "on" or
// "off".
struct ToggleDiagnostics {
  bool operator==(const ToggleDiagnostics&) const = default;
};
// One flag picks the side; a default-built request has left unset.
struct TestChannel {
  bool left = false;
  bool operator==(const TestChannel&) const = default;
};
struct ToggleMicrophoneMeter {
  bool operator==(const ToggleMicrophoneMeter&) const = default;
};
struct SelectOutput {
  std::uint32_t device_id = 0;
  bool operator==(const SelectOutput&) const = default;
};
struct SelectInput {
  std::uint32_t device_id = 0;
  bool operator==(const SelectInput&) const = default;
};
struct RoutePlayback {
  std::uint32_t stream_id = 0;
  std::uint32_t device_id = 0;
  bool operator==(const RoutePlayback&) const = default;
};
struct RouteRecording {
  std::uint32_t stream_id = 0;
  std::uint32_t device_id = 0;
  bool operator==(const RouteRecording&) const = default;
};

}  // namespace audio_operation

// The aliases bring the structs back under this type, which lets the field tables write
// &Op::SetMono::enabled. With no constructors declared, a request is built as an aggregate, for
// example AudioOperation{AudioOperation::SetMono{true}}.
struct AudioOperation {
  static constexpr std::string_view kTypeId = "settings.audio-operation";

  using SetOutputVolume = audio_operation::SetOutputVolume;
  using SetOutputMuted = audio_operation::SetOutputMuted;
  using SetInputVolume = audio_operation::SetInputVolume;
  using SetBalance = audio_operation::SetBalance;
  using SetMono = audio_operation::SetMono;
  using SetDeviceProfile = audio_operation::SetDeviceProfile;
  using RouteStream = audio_operation::RouteStream;
  using SetStreamVolume = audio_operation::SetStreamVolume;
  using SetStreamMuted = audio_operation::SetStreamMuted;
  using ToggleDiagnostics = audio_operation::ToggleDiagnostics;
  using TestChannel = audio_operation::TestChannel;
  using ToggleMicrophoneMeter = audio_operation::ToggleMicrophoneMeter;
  using SelectOutput = audio_operation::SelectOutput;
  using SelectInput = audio_operation::SelectInput;
  using RoutePlayback = audio_operation::RoutePlayback;
  using RouteRecording = audio_operation::RouteRecording;

  using Value = std::variant<
      SetOutputVolume, SetOutputMuted, SetInputVolume, SetBalance, SetMono, SetDeviceProfile, RouteStream,
      SetStreamVolume, SetStreamMuted, ToggleDiagnostics, TestChannel, ToggleMicrophoneMeter, SelectOutput,
      SelectInput, RoutePlayback, RouteRecording>;
  // A default-built operation is not empty: it holds the first alternative, SetOutputVolume with
  // value 0.0. Set this before sending.
  Value value;

  // Compact JSON text (UTF-8 bytes); never fails.
  [[nodiscard]] std::string serialize() const;
  // Reads one whole payload: strict JSON, at most 1 MiB, nothing but white space after it.
  static std::expected<AudioOperation, base::json::Error> from_json_slice(std::span<const std::uint8_t> bytes);
  static std::expected<AudioOperation, base::json::Error> from_json_slice(std::string_view bytes);

  // Compares the held alternative first and its members after, so SelectOutput{7} and
  // SelectInput{7} differ although their ids match.
  bool operator==(const AudioOperation&) const = default;
};
// Stands in the namespace of AudioOperation, so an unqualified call with this Tag can find it
// through argument-dependent lookup.
const base::json::EnumDesc& json_desc(base::json::Tag<AudioOperation>);

}  // namespace records
