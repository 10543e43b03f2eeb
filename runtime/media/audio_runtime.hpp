#pragma once
// The session side of audio that the graph does not cover: left-right balance, mono output, a
// short tone on one speaker, and a live level meter of a microphone. Tests and mono run while
// their handle lives; dropping the handle stops them.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "media/audio.hpp"
#include "sim_device/device.hpp"

namespace media::audio {

struct RuntimeCapabilities {
  bool balance = false;
  bool mono = false;
  bool channel_test = false;
  bool microphone_meter = false;
};

enum class SpeakerChannel : std::uint8_t { left, right };

inline constexpr std::chrono::milliseconds kMicrophoneMeterDuration{8000};
inline constexpr std::string_view kStereoRequired = "the output is not stereo";
inline constexpr std::string_view kBalanceRange = "balance must be between 0 and 1";
inline constexpr std::string_view kMonoUnavailable = "mono output is not available on this audio server";

// A running speaker test or mono downmix.
class RuntimeHandle {
 public:
  virtual ~RuntimeHandle() = default;
  // True once it has stopped by itself (the tone has played, the meter's time is up).
  virtual bool ended() = 0;
};

class MicrophoneMeter : public RuntimeHandle {
 public:
  // The latest input level, 0 to 1.
  virtual float level() = 0;
};

class AudioRuntimeControl {
 public:
  virtual ~AudioRuntimeControl() = default;
  virtual RuntimeCapabilities capabilities() = 0;
  // 0 is left only, 1 right only, 0.5 centred; the louder side keeps the output's volume. The
  // value is kept as it was asked, not as its single-precision neighbour.
  virtual std::expected<void, std::string> set_balance(const AudioDevice& sink, double balance) = 0;
  // Left and right mixed together on the sink while the handle lives.
  virtual std::expected<std::unique_ptr<RuntimeHandle>, std::string> start_mono(const AudioDevice& sink) = 0;
  // A short, quiet tone on one channel of a stereo sink.
  virtual std::expected<std::unique_ptr<RuntimeHandle>, std::string> start_channel_test(const AudioDevice& sink,
                                                                                       SpeakerChannel channel) = 0;
  // The level of the source for the given time; the sound is only measured, never kept.
  virtual std::expected<std::unique_ptr<MicrophoneMeter>, std::string> start_microphone_meter(
      const AudioDevice& source, std::chrono::milliseconds duration) = 0;
};

// On the simulated device: every capability unless its "audio" section's "runtime" object turns
// one off; the balance is kept on the sink; tests end by the clock and the meter level moves.
class SimulatedAudioRuntime final : public AudioRuntimeControl {
 public:
  explicit SimulatedAudioRuntime(std::optional<sim_device::Device> device = std::nullopt);
  RuntimeCapabilities capabilities() override;
  std::expected<void, std::string> set_balance(const AudioDevice& sink, double balance) override;
  std::expected<std::unique_ptr<RuntimeHandle>, std::string> start_mono(const AudioDevice& sink) override;
  std::expected<std::unique_ptr<RuntimeHandle>, std::string> start_channel_test(const AudioDevice& sink,
                                                                               SpeakerChannel channel) override;
  std::expected<std::unique_ptr<MicrophoneMeter>, std::string> start_microphone_meter(
      const AudioDevice& source, std::chrono::milliseconds duration) override;

  static constexpr std::chrono::milliseconds kToneLength{1000};

 private:
  std::optional<sim_device::Device> m_device;
};

// The process's runtime backend (simulated until another is installed; nullptr restores it).
std::shared_ptr<AudioRuntimeControl> runtime_control();
void install_runtime_control(std::shared_ptr<AudioRuntimeControl> control);

}  // namespace media::audio
