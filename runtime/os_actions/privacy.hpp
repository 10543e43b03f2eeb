#pragma once
// The privacy hardware of this device: the camera's and the microphone's kill switches, the
// system microphone mute, and which applications use the camera or the microphone now.
//
// The microphone mute and the microphone uses come from the audio graph (the default source and
// the recording streams), so they follow the PipeWire server when one runs. The kill switches,
// whether there is a camera, and the camera uses come from the simulated device's "privacy"
// section:
//   {"camera": {"present": true, "switch": 1}, "microphone": {"switch": 0},
//    "camera_uses": ["Firefox"]}
// Reading the audio graph can wait on the audio server: call this off the interface thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/audio.hpp"
#include "sim_device/device.hpp"

namespace os_actions::privacy {

// A kill switch as the hardware reports it.
enum class SwitchState : std::uint8_t {
  not_reported = 0,  // no kill switch reported
  available = 1,
  software_blocked = 2,
  hardware_blocked = 3,
};

enum class MuteState : std::uint8_t {
  listening = 0,
  muted = 1,
  unavailable = 2,  // no microphone to listen through
};

enum class UseDevice : std::uint8_t { camera, microphone };

struct ActiveUse {
  std::string app;  // the application's label
  UseDevice device = UseDevice::camera;
  bool operator==(const ActiveUse&) const = default;
};

struct PrivacyStatus {
  SwitchState camera_switch = SwitchState::not_reported;
  bool camera_present = false;
  SwitchState microphone_switch = SwitchState::not_reported;
  MuteState microphone_mute = MuteState::unavailable;
  // Camera uses first, then one microphone use per recording stream.
  std::vector<ActiveUse> uses;
  bool operator==(const PrivacyStatus&) const = default;
};

class PrivacyService {
 public:
  virtual ~PrivacyService() = default;
  // Never fails: what cannot be read shows as no camera, no switch, no microphone.
  virtual PrivacyStatus get_privacy_status() = 0;
};

// The simulated device's "privacy" section with the process's audio graph.
class SimulatedPrivacy final : public PrivacyService {
 public:
  explicit SimulatedPrivacy(std::optional<sim_device::Device> device = std::nullopt,
                            std::shared_ptr<media::audio::AudioEnumerator> audio = nullptr);
  PrivacyStatus get_privacy_status() override;

 private:
  std::optional<sim_device::Device> m_device;
  std::shared_ptr<media::audio::AudioEnumerator> m_audio;  // none: the process's enumerator
};

// The microphone mute and uses of an audio graph (none: the graph could not be read).
[[nodiscard]] MuteState mute_of(const media::audio::AudioGraph* graph);

// The process's service (simulated until another is installed; nullptr restores it).
void install(std::shared_ptr<PrivacyService> service);
PrivacyStatus get_privacy_status();

}  // namespace os_actions::privacy
