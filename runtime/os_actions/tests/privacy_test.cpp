// The privacy status of the simulated device: kill switches and camera uses from its "privacy"
// section, the microphone mute and uses from the audio graph.
#include "os_actions/privacy.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "sim_device/tests/temp_dir.hpp"

namespace {

using namespace os_actions::privacy;
using sim_device::Device;
using sim_device::Json;
using sim_device::testing::TempDir;

struct Fixture {
  TempDir dir;
  Device device{dir.path() / "device.json"};
  std::shared_ptr<media::audio::SimulatedAudio> audio = std::make_shared<media::audio::SimulatedAudio>(device);

  PrivacyStatus status() { return SimulatedPrivacy(device, audio).get_privacy_status(); }
  void set(const char* section, Json value) {
    ASSERT_TRUE(device.update(section, [&](Json& s) -> std::expected<void, std::string> {
      s = std::move(value);
      return {};
    }));
  }
};

TEST(PrivacyStatus, TheDefaultDeviceHasACameraInUseAndAListeningMicrophone) {
  Fixture f;
  const auto status = f.status();
  EXPECT_EQ(status.camera_switch, SwitchState::available);
  EXPECT_TRUE(status.camera_present);
  EXPECT_EQ(status.microphone_switch, SwitchState::not_reported);
  EXPECT_EQ(status.microphone_mute, MuteState::listening);
  EXPECT_EQ(status.uses, (std::vector<ActiveUse>{{"Firefox", UseDevice::camera}}));
}

TEST(PrivacyStatus, MuteAndMicrophoneUsesFollowTheAudioGraph) {
  Fixture f;
  auto audio = f.device.section("audio").value();
  audio["sources"][0]["muted"] = true;
  audio["recording_streams"] = Json::parse(
      R"([{"id": 130, "name": "Recorder", "description": "Memo", "device_id": 49},
          {"id": 131, "name": "Chat", "device_id": 49}])");
  f.set("audio", audio);
  auto status = f.status();
  EXPECT_EQ(status.microphone_mute, MuteState::muted);
  EXPECT_EQ(status.uses, (std::vector<ActiveUse>{{"Firefox", UseDevice::camera},
                                                 {"Recorder \u00b7 Memo", UseDevice::microphone},
                                                 {"Chat", UseDevice::microphone}}));

  // No default source: nothing to listen through.
  audio["sources"][0]["default"] = false;
  f.set("audio", audio);
  EXPECT_EQ(f.status().microphone_mute, MuteState::unavailable);
}

TEST(PrivacyStatus, SwitchStatesFromTheSectionAndWhatCannotBeRead) {
  Fixture f;
  f.set("privacy", Json::parse(R"({"camera": {"present": true, "switch": 3}, "microphone": {"switch": 2}})"));
  auto status = f.status();
  EXPECT_EQ(status.camera_switch, SwitchState::hardware_blocked);
  EXPECT_EQ(status.microphone_switch, SwitchState::software_blocked);
  EXPECT_TRUE(status.uses.empty());

  // A state outside the four, or of the wrong type, is none reported; the rest still reads.
  f.set("privacy", Json::parse(R"({"camera": {"present": true, "switch": 7}, "microphone": {"switch": "on"}})"));
  status = f.status();
  EXPECT_EQ(status.camera_switch, SwitchState::not_reported);
  EXPECT_TRUE(status.camera_present);
  EXPECT_EQ(status.microphone_switch, SwitchState::not_reported);

  // A section of the wrong shape: no camera, but the microphone still comes from the graph.
  f.set("privacy", Json::parse(R"({"camera": {"present": "yes"}, "camera_uses": ["Firefox"]})"));
  status = f.status();
  EXPECT_FALSE(status.camera_present);
  EXPECT_TRUE(status.uses.empty());
  EXPECT_EQ(status.microphone_mute, MuteState::listening);
}

TEST(PrivacyStatus, TheProcessServiceIsReplacedAndRestored) {
  struct Fixed final : PrivacyService {
    PrivacyStatus get_privacy_status() override {
      PrivacyStatus s;
      s.camera_switch = SwitchState::hardware_blocked;
      return s;
    }
  };
  install(std::make_shared<Fixed>());
  EXPECT_EQ(get_privacy_status().camera_switch, SwitchState::hardware_blocked);
  install(nullptr);
}

}  // namespace
