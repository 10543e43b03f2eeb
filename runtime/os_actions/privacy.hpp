#pragma once
// The privacy hardware of this device: the camera's and the microphone's kill switches, the
// system microphone mute, and which applications use the camera or the microphone now.
//
// Two sources, one chosen at start:
// - The machine (SystemPrivacy): a camera is present when the kernel lists a video4linux device;
//   the camera uses are the processes this user can see holding a video device node open; the
//   kernel has no common readable kill switch for a camera or microphone (rfkill covers radios),
//   so both read "none reported"; the microphone mute and uses come from the audio server only
//   when the program runs on the real one, and are not read otherwise (the status says why).
// - A named simulated device (SimulatedPrivacy): the kill switches, whether there is a camera and
//   the camera uses come from its "privacy" section,
//     {"camera": {"present": true, "switch": 1}, "microphone": {"switch": 0},
//      "camera_uses": ["Firefox"]}
//   and the microphone mute and uses from the process's audio graph.
// Reading the audio graph can wait on the audio server: call this off the interface thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
  // Why the microphone's mute and uses could not be read (the audio server did not answer, or
  // none was found); none when they were. Not read, they are unknown: neither "no microphone"
  // nor "nobody records".
  std::optional<std::string> microphone_unread;
  bool operator==(const PrivacyStatus&) const = default;
};

// What a machine without an audio server to read says of its microphone.
inline constexpr std::string_view kNoAudioServer = "no audio server answers";

// One side of the status, read on its own: the camera's (its switch, presence and uses) asks the
// kernel or the device, the microphone's (its switch, mute and uses) the audio server. A reader of
// one side does not wait on the other's service.
enum class Side : std::uint8_t { camera, microphone };

class PrivacyService {
 public:
  virtual ~PrivacyService() = default;
  // Never fails: what cannot be read shows as no camera and no switch; a microphone that could not
  // be read says why.
  virtual PrivacyStatus get_privacy_status() = 0;
  // The same for one side; the other side's fields keep their defaults. A service that cannot
  // read its sides apart reads both.
  virtual PrivacyStatus get_side_status(Side /*side*/) { return get_privacy_status(); }
};

// The simulated device's "privacy" section with the process's audio graph.
class SimulatedPrivacy final : public PrivacyService {
 public:
  explicit SimulatedPrivacy(std::optional<sim_device::Device> device = std::nullopt,
                            std::shared_ptr<media::audio::AudioEnumerator> audio = nullptr);
  PrivacyStatus get_privacy_status() override;
  PrivacyStatus get_side_status(Side side) override;

 private:
  std::optional<sim_device::Device> m_device;
  std::shared_ptr<media::audio::AudioEnumerator> m_audio;  // none: the process's enumerator
};

// Where the machine's facts are read; tests point these at fixture trees.
struct SystemRoots {
  std::filesystem::path sys = "/sys";
  std::filesystem::path proc = "/proc";
  std::filesystem::path dev = "/dev";
};

// The audio server's enumerator when the program runs on the real server; none otherwise.
using AudioServer = std::function<std::shared_ptr<media::audio::AudioEnumerator>()>;
[[nodiscard]] std::shared_ptr<media::audio::AudioEnumerator> real_audio_server();

// This machine's camera and camera uses, and the audio server's microphone.
class SystemPrivacy final : public PrivacyService {
 public:
  explicit SystemPrivacy(SystemRoots roots = {}, AudioServer audio = &real_audio_server);
  PrivacyStatus get_privacy_status() override;
  PrivacyStatus get_side_status(Side side) override;

 private:
  SystemRoots m_roots;
  AudioServer m_audio;
};

// The microphone mute and uses of an audio graph (none: the graph could not be read).
[[nodiscard]] MuteState mute_of(const media::audio::AudioGraph* graph);

// The process's service (simulated until another is installed; nullptr restores it).
void install(std::shared_ptr<PrivacyService> service);
PrivacyStatus get_privacy_status();
PrivacyStatus get_side_status(Side side);

}  // namespace os_actions::privacy
