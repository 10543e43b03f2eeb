#pragma once
// Carrying out one audio change against the backends, off the UI thread. Each change is judged
// on a reading of the audio server taken for it, and performed on the ids the request carries:
// a value already in effect succeeds without a command, a device, stream or profile the server
// does not hold fails, and an unreachable server fails with its error.
#include <expected>
#include <optional>
#include <string>

#include "media/audio.hpp"
#include "records/audio_operation.hpp"

namespace panes::audio {

struct AudioBackends;

// What a change came back with.
struct Performed {
  records::AudioOperation operation;
  std::expected<void, std::string> result;
  bool gone = false;                              // what the operation names is not on the server
  std::optional<media::audio::AudioGraph> fresh;  // the server's graph after the change, when read
  bool publish = true;                            // the outcome answers a request
  bool restore = false;                           // making the saved device the default again at load
  // What of an applied change could not be carried along with it (the balance a volume command
  // undid); the change still succeeded, and the outcome says both.
  std::optional<std::string> partly;
  // Why the preference that goes with an applied change (the balance, the chosen device) could
  // not be saved; the change still succeeded.
  std::optional<std::string> not_saved;
};

// The balance a device shows: its own, or level where it lists none.
[[nodiscard]] double balance_of(const media::audio::AudioDevice& device);

// Two levels closer than this are the same level on the server (its volumes are single
// precision and cubed).
inline constexpr double kLevelTolerance = 0.0005;

// Performs `operation` (the kinds that reach an audio backend). Never throws.
[[nodiscard]] Performed perform_audio_change(const AudioBackends& backends, const records::AudioOperation& operation,
                                             bool restore = false);

// True for the operations perform_audio_change handles.
[[nodiscard]] bool is_backend_change(const records::AudioOperation& operation);

}  // namespace panes::audio
