#pragma once
// Which notification sound path the session offers: the sound theme through libcanberra's
// player, a PipeWire route through pw-play, or neither. Found by looking for the players on the
// executable search path; nothing is run.
#include <cstdint>
#include <string_view>

namespace panes::notifications {

enum class SoundBackend : std::uint8_t { none, sound_theme, pipewire_route };

[[nodiscard]] SoundBackend sound_backend();
[[nodiscard]] std::string_view sound_backend_text(SoundBackend backend);

}  // namespace panes::notifications
