// The privacy status of the simulated device (kill switches and camera uses from its "privacy"
// section, the microphone mute and uses from the audio graph) and of the machine (fixture trees
// standing for /sys, /proc and /dev).
#include "os_actions/privacy.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "sim_device/tests/temp_dir.hpp"

namespace privacy_test {

using namespace os_actions::privacy;
using sim_device::Device;
using sim_device::Json;
using sim_device::testing::TempDir;

struct Fixture {
  TempDir dir;
  Device device = sim_device::testing::seeded(dir.path() / "device.json");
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

// A machine in miniature: sys/, proc/ and dev/ under one temporary folder.
struct Machine {
  TempDir dir;
  SystemRoots roots{.sys = dir.path() / "sys", .proc = dir.path() / "proc", .dev = dir.path() / "dev"};

  Machine() {
    for (const auto& folder : {roots.sys, roots.proc, roots.dev}) std::filesystem::create_directories(folder);
  }
  void video_folder() { std::filesystem::create_directories(roots.sys / "class" / "video4linux"); }
  void video_device(const char* name) {
    video_folder();
    std::filesystem::create_directories(roots.sys / "class" / "video4linux" / name);
    std::ofstream(roots.dev / name) << "";
  }
  // A process with its name and open files, each a link to `targets`.
  void process(const char* pid, const char* comm, const std::vector<std::filesystem::path>& targets) {
    const auto folder = roots.proc / pid;
    std::filesystem::create_directories(folder / "fd");
    std::ofstream(folder / "comm") << comm << "\n";
    int fd = 0;
    for (const auto& target : targets) std::filesystem::create_symlink(target, folder / "fd" / std::to_string(fd++));
  }
  // A process whose fd folder cannot be listed: the link loops, which stops even the superuser,
  // as another user's fd folder stops this user.
  void unreadable_process(const char* pid, const char* comm) {
    const auto folder = roots.proc / pid;
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "comm") << comm << "\n";
    std::filesystem::create_symlink(folder / "fd", folder / "fd");
  }
  PrivacyStatus status(AudioServer audio = [] { return nullptr; }) const {
    return SystemPrivacy(roots, std::move(audio)).get_privacy_status();
  }
};

// The camera's side is read without the audio server, which may be slow or frozen; the
// microphone's side asks it once and reads nothing of the camera.
TEST(PrivacyStatus, EachSideAsksOnlyItsOwnService) {
  struct Counting final : media::audio::AudioEnumerator {
    explicit Counting(std::shared_ptr<media::audio::AudioEnumerator> inner) : inner(std::move(inner)) {}
    media::audio::AudioGraph enumerate() override {
      ++reads;
      return inner->enumerate();
    }
    std::shared_ptr<media::audio::AudioEnumerator> inner;
    int reads = 0;
  };
  Fixture f;
  auto audio = std::make_shared<Counting>(f.audio);
  SimulatedPrivacy service(f.device, audio);

  const PrivacyStatus camera = service.get_side_status(Side::camera);
  EXPECT_EQ(audio->reads, 0) << "the camera's side waited on the audio server";
  EXPECT_TRUE(camera.camera_present);
  EXPECT_EQ(camera.uses, (std::vector<ActiveUse>{{"Firefox", UseDevice::camera}}));

  const PrivacyStatus microphone = service.get_side_status(Side::microphone);
  EXPECT_EQ(audio->reads, 1);
  EXPECT_EQ(microphone.microphone_mute, MuteState::listening);
  EXPECT_FALSE(microphone.camera_present);
  EXPECT_TRUE(microphone.uses.empty()) << "the camera's uses were read again";

  const auto audio_asked = [](AudioServer server, Side side) {
    int asked = 0;
    Machine m;
    (void)SystemPrivacy(m.roots, [&] { ++asked; return server(); }).get_side_status(side);
    return asked;
  };
  EXPECT_EQ(audio_asked([] { return nullptr; }, Side::camera), 0);
  EXPECT_EQ(audio_asked([] { return nullptr; }, Side::microphone), 1);
}

std::vector<ActiveUse> camera_uses(std::initializer_list<const char*> apps) {
  std::vector<ActiveUse> uses;
  for (const char* app : apps) uses.push_back({app, UseDevice::camera});
  return uses;
}

TEST(MachinePrivacy, CameraAndItsUsesFromFixtureTrees) {
  struct Case {
    const char* name;
    std::function<void(Machine&)> setup;
    bool camera_present;
    std::vector<ActiveUse> uses;
  };
  const std::vector<Case> cases = {
      {"no video4linux folder", [](Machine&) {}, false, {}},
      {"an empty video4linux folder", [](Machine& m) { m.video_folder(); }, false, {}},
      {"one device", [](Machine& m) { m.video_device("video0"); }, true, {}},
      {"a process holding /dev/video0 open",
       [](Machine& m) {
         m.video_device("video0");
         m.process("100", "cheese", {m.roots.dev / "null", m.roots.dev / "video0"});
         m.process("101", "bash", {m.roots.dev / "pts" / "0"});
       },
       true, camera_uses({"cheese"})},
      {"one row per process, in process order, whatever it holds",
       [](Machine& m) {
         m.video_device("video0");
         m.video_device("video1");
         m.process("2000", "pipewire", {m.roots.dev / "video0", m.roots.dev / "video1"});
         m.process("300", "obs", {m.roots.dev / "video1"});
       },
       true, camera_uses({"obs", "pipewire"})},
      {"a process whose fd folder cannot be read is skipped",
       [](Machine& m) {
         m.video_device("video0");
         m.unreadable_process("50", "hidden");
         m.process("100", "cheese", {m.roots.dev / "video0"});
       },
       true, camera_uses({"cheese"})},
      {"entries of /proc that are not processes and links elsewhere say nothing",
       [](Machine& m) {
         m.process("self", "self", {m.roots.dev / "video0"});
         m.process("100", "player", {m.dir.path() / "videos" / "video.mp4", m.roots.dev / "video-notes" / "a"});
       },
       false, {}},
      {"a process without a readable name is named by its id",
       [](Machine& m) {
         m.process("77", "", {m.roots.dev / "video0"});
       },
       false, camera_uses({"process 77"})},
  };
  for (const auto& c : cases) {
    Machine m;
    c.setup(m);
    const auto status = m.status();
    EXPECT_EQ(status.camera_present, c.camera_present) << c.name;
    EXPECT_EQ(status.uses, c.uses) << c.name;
    // No kill switch of the machine can be read, and without the audio server nothing of the
    // microphone is known.
    EXPECT_EQ(status.camera_switch, SwitchState::not_reported) << c.name;
    EXPECT_EQ(status.microphone_switch, SwitchState::not_reported) << c.name;
    EXPECT_EQ(status.microphone_mute, MuteState::unavailable) << c.name;
  }
}

TEST(MachinePrivacy, TheMicrophoneComesFromTheAudioServerOnly) {
  Machine m;
  // The process runs on the simulated audio graph, whose source listens: that is no microphone
  // of this machine.
  media::audio::set_backend_kind(media::audio::BackendKind::simulated);
  const auto without_server = SystemPrivacy(m.roots).get_privacy_status();
  EXPECT_EQ(without_server.microphone_mute, MuteState::unavailable);
  EXPECT_TRUE(without_server.uses.empty());
  // Not read: nobody recording is not known, and the status says so.
  EXPECT_EQ(without_server.microphone_unread, std::string(kNoAudioServer));

  // A server that does not answer: the reading's own reason.
  struct Silent final : media::audio::AudioEnumerator {
    media::audio::AudioGraph enumerate() override { return {}; }
    std::expected<media::audio::AudioGraph, std::string> read() override {
      return std::unexpected(std::string("pw-dump timed out after 2500 ms"));
    }
  };
  const auto silent = m.status([] { return std::make_shared<Silent>(); });
  EXPECT_EQ(silent.microphone_unread, "pw-dump timed out after 2500 ms");
  EXPECT_TRUE(silent.uses.empty());

  // An enumerator handed as the server: its muted source and recording stream are shown.
  Fixture f;
  auto audio = f.device.section("audio").value();
  audio["sources"][0]["muted"] = true;
  audio["recording_streams"] = Json::parse(R"([{"id": 130, "name": "Recorder", "device_id": 49}])");
  f.set("audio", audio);
  const auto with_server = m.status([&f] { return f.audio; });
  EXPECT_FALSE(with_server.microphone_unread);
  EXPECT_EQ(with_server.microphone_mute, MuteState::muted);
  EXPECT_EQ(with_server.uses, (std::vector<ActiveUse>{{"Recorder", UseDevice::microphone}}));
}

}  // namespace privacy_test
