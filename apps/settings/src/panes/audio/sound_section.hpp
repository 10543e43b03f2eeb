#pragma once
// The Sound pane's section "settings.section:sound": output and input levels, mute, balance, mono,
// the speaker and microphone diagnostics, the device choices, and one item per live output
// device, input device, device with profiles and stream. Rebuilt from the live audio graph on
// every request. The binders hand the pane exactly the specs that are published, so a
// control and another program invoke the same action through the same encoder.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "actions/catalogue.hpp"
#include "actions/encoders.hpp"
#include "media/audio.hpp"

namespace actions {

inline constexpr std::string_view kSoundSectionId = "settings.section:sound";
inline constexpr std::string_view kSoundSectionTitle = "Sound";
inline constexpr std::string_view kAudioOutputItem = "settings.audio-output";
inline constexpr std::string_view kAudioInputItem = "settings.audio-input";
inline constexpr std::string_view kAudioDeviceItem = "settings.audio-device";
inline constexpr std::string_view kAudioPlaybackItem = "settings.audio-playback";
inline constexpr std::string_view kAudioRecordingItem = "settings.audio-recording";
inline constexpr std::string_view kDefaultRoute = "Default";

// Bounds of what the section publishes.
inline constexpr std::size_t kMaxChoices = 128;
inline constexpr std::size_t kMaxItems = 256;
inline constexpr std::size_t kMaxRouteDevices = 127;

// The whole section from the live graph (without "open").
[[nodiscard]] Resource sound_section();
// The same from a given graph.
[[nodiscard]] Resource sound_section_from(const media::audio::AudioGraph& graph);
// A section with the published id, kind and title holding only `spec`.
[[nodiscard]] Resource sound_section_with(ActionSpec spec);
// The stream item ("settings.audio-playback:<id>" or "settings.audio-recording:<id>") titled
// with the label, `first` as its first action.
[[nodiscard]] Resource audio_stream_resource(std::uint32_t stream_id, bool playback, std::string label,
                                             ActionSpec first);
[[nodiscard]] std::string audio_stream_item_id(std::uint32_t stream_id, bool playback);

// ---- Binders of the Sound pane -------------------------------------------------------------

// "muted" or "mono".
[[nodiscard]] std::optional<ActionBinding<bool>> sound_toggle_specs(std::string_view action_id);
// "volume", "input-volume" or "balance".
[[nodiscard]] std::optional<ActionBinding<double>> sound_level_specs(std::string_view action_id);
// A fixed action of the section (one that names no live device or stream), as a unit binding;
// reads nothing from the system.
[[nodiscard]] std::optional<UnitBinding> bind_sound_action(std::string_view action_id);
// "output-device" or "input-device" over 1 to 128 (label, id) pairs.
[[nodiscard]] std::optional<ActionBinding<std::string>> sound_device_choice_spec(std::string_view action_id,
                                                                                 const LabelledIds& devices);
// The "profile" action of "settings.audio-device:<id>" over 1 to 128 (label, index) pairs.
[[nodiscard]] std::optional<ActionBinding<std::string>> audio_device_profile_spec(std::uint32_t device_id,
                                                                                  const LabelledIds& profiles);
// The stream's "route" action over "Default" and at most 127 devices.
[[nodiscard]] std::optional<ActionBinding<std::string>> audio_stream_route_spec(std::uint32_t stream_id,
                                                                                bool playback, std::string label,
                                                                                const LabelledIds& devices);
[[nodiscard]] std::optional<ActionBinding<double>> audio_stream_volume_spec(std::uint32_t stream_id, bool playback,
                                                                            std::string label);
[[nodiscard]] std::optional<ActionBinding<bool>> audio_stream_mute_spec(std::uint32_t stream_id, bool playback,
                                                                        std::string label);

}  // namespace actions
