#pragma once
// The default output's master volume and mute: what the desktop's volume keys and the Sound
// pane's output slider change. On PipeWire through `wpctl` and the @DEFAULT_AUDIO_SINK@ alias;
// on the simulated device its default sink in the "audio" section.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sim_device/device.hpp"

namespace os_actions::audio {

struct VolumeState {
  float volume = 0.0f;  // 0 to 1
  bool muted = false;
};

inline constexpr std::string_view kNoDefaultOutput = "no default audio output";
inline constexpr std::string_view kVolumeNotANumber = "volume must be a number";

class VolumeService {
 public:
  virtual ~VolumeService() = default;
  virtual std::expected<VolumeState, std::string> get_volume_state() = 0;
  // Percent 0 to 100 (held within that range).
  virtual std::expected<void, std::string> set_volume(float percent) = 0;
  virtual std::expected<void, std::string> set_mute(bool muted) = 0;
};

class SimulatedVolume final : public VolumeService {
 public:
  explicit SimulatedVolume(std::optional<sim_device::Device> device = std::nullopt);
  std::expected<VolumeState, std::string> get_volume_state() override;
  std::expected<void, std::string> set_volume(float percent) override;
  std::expected<void, std::string> set_mute(bool muted) override;

 private:
  std::optional<sim_device::Device> m_device;
};

// The PipeWire session's default sink through wpctl (5 seconds and 1 MiB per command).
class WpctlVolume final : public VolumeService {
 public:
  std::expected<VolumeState, std::string> get_volume_state() override;
  std::expected<void, std::string> set_volume(float percent) override;
  std::expected<void, std::string> set_mute(bool muted) override;
};

// "Volume: 0.30 [MUTED]" as wpctl get-volume prints it; none when the text holds no level.
[[nodiscard]] std::optional<VolumeState> parse_volume_state(std::string_view text);

std::shared_ptr<VolumeService> backend();
void install(std::shared_ptr<VolumeService> backend);
// Installs WpctlVolume when a PipeWire server answers `wpctl status` within 2 seconds; returns
// whether it did. Otherwise the backend stays as it is.
bool install_default_backend();

std::expected<VolumeState, std::string> get_volume_state();
std::expected<void, std::string> set_volume(float percent);
std::expected<void, std::string> set_mute(bool muted);

}  // namespace os_actions::audio
