#pragma once
// How the session can play a notification sound: through the desktop sound theme (libcanberra's
// player), through a PipeWire session route (pw-play), or not at all. On the real audio back-end
// the players are looked for on the executable search path (nothing is run); on the simulated
// device its "audio" section names the back-end under "notification_sound".
#include <cstdint>
#include <optional>
#include <string_view>

#include "sim_device/device.hpp"

namespace media::notification_sound {

enum class SoundBackend : std::uint8_t { none, sound_theme, session_route };

// The names the simulated device uses.
inline constexpr std::string_view kSoundTheme = "sound_theme";
inline constexpr std::string_view kSessionRoute = "session_route";
inline constexpr std::string_view kNone = "none";

// The back-end of the process's audio back-end (see media::audio::backend_kind).
[[nodiscard]] SoundBackend sound_backend();
// The players found on a search path in the form of $PATH; the sound theme wins.
[[nodiscard]] SoundBackend sound_backend_on_path(std::string_view search_path);
// What a simulated device names; the sound theme when it names nothing it knows, as the
// built-in device does.
[[nodiscard]] SoundBackend sound_backend_of_device(const std::optional<sim_device::Device>& device);

}  // namespace media::notification_sound
