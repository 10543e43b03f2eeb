#pragma once
// What the Sound pane's handlers share: reading a number control, telling a change of a level
// from noise, and the texts an audio request ends with.
#include <optional>
#include <string>
#include <string_view>

#include "collab_doc/document.hpp"
#include "records/audio_operation.hpp"

namespace panes::audio {

// Two levels closer than this are the same level.
inline constexpr double kNumberEpsilon = 0.001;

[[nodiscard]] bool number_changed(double document_value, double applied);

// The text a performed request succeeds with ("Output volume set to 30%.").
[[nodiscard]] std::string success_text(const records::AudioOperation& operation);
// What the Output card's line is the outcome of: the kind of change, and the stream for a
// stream's own.
[[nodiscard]] std::string line_subject(const records::AudioOperation& operation);
// The text a request fails with when its device, profile or stream is gone.
[[nodiscard]] std::string gone_text(const records::AudioOperation& operation);

}  // namespace panes::audio
