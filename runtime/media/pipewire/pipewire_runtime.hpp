#pragma once
// Balance, speaker tests and the microphone meter on a PipeWire server.
//
// Balance sets the sink's per-channel volumes with `pw-cli set-param`. The speaker test plays a
// generated tone through `pw-cat` on the sink's standard input; the meter reads `pw-record` from
// a FIFO in a private directory, so the sound passes through memory only. Both streams carry
// the diagnostic property, which keeps them out of the enumerated graph. Mono output would need
// a filter the server does not offer by default and is not available.
#include "media/audio_runtime.hpp"

namespace media::audio {

class PipeWireAudioRuntime final : public AudioRuntimeControl {
 public:
  RuntimeCapabilities capabilities() override;
  std::expected<void, std::string> set_balance(const AudioDevice& sink, double balance) override;
  std::expected<std::unique_ptr<RuntimeHandle>, std::string> start_mono(const AudioDevice& sink) override;
  std::expected<std::unique_ptr<RuntimeHandle>, std::string> start_channel_test(const AudioDevice& sink,
                                                                               SpeakerChannel channel) override;
  std::expected<std::unique_ptr<MicrophoneMeter>, std::string> start_microphone_meter(
      const AudioDevice& source, std::chrono::milliseconds duration) override;
};

namespace pipewire {

inline constexpr int kToneRate = 16000;
inline constexpr std::chrono::milliseconds kToneLength{800};

// The tone as raw interleaved stereo s16le: 440 Hz at a tenth of full scale on one channel,
// silence on the other, with short fades so it starts and stops without a click.
[[nodiscard]] std::string channel_tone(SpeakerChannel channel);

// Linear channel volumes (left, right) that keep the louder side at `level` (0..1 on the cubic
// scale wpctl shows) and lower the other side as the balance moves away from 0.5.
[[nodiscard]] std::pair<double, double> balanced_volumes(double level, double balance);

// Peak level (0..1) of a stretch of a Sun/NeXT audio stream of 16-bit samples, as pw-record
// writes one into a pipe. Keeps the header state and an odd byte between calls.
class AuLevelReader {
 public:
  // Feeds bytes; returns the peak of the complete samples among them, if there were any.
  std::optional<float> feed(std::string_view bytes);

 private:
  std::string m_header;
  bool m_big_endian = true;
  std::uint32_t m_skip = 0;  // header bytes still to pass
  bool m_in_data = false;
  std::string m_carry;
};

}  // namespace pipewire
}  // namespace media::audio
