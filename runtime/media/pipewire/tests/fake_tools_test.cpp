// The PipeWire backend's commands, with stand-in tools in the stand-in folder that list a
// recorded graph and write down how they were called: what a real server cannot show here (a sound card with
// profiles) and exactly which arguments reach the tools.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/programs.hpp"
#include "media/pipewire/pipewire_audio.hpp"

namespace media::audio {
namespace fake_tools_test {

std::filesystem::path data_dir() {
  const char* root = std::getenv("ZORV_SOURCE_ROOT");
  return root ? std::filesystem::path(root) / "runtime/media/pipewire/tests/data"
              : std::filesystem::path(__FILE__).parent_path() / "data";
}

class FakeTools : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zorv-fake-pipewire-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    // pw-dump prints the recorded desktop; the others append their arguments to "calls".
    script("pw-dump", "cat '" + (data_dir() / "desktop.json").string() + "'\n");
    for (const char* tool : {"wpctl", "pw-metadata"})
      script(tool, std::string("echo \"") + tool + " $*\" >> \"$(dirname \"$0\")/calls\"\n");
    programs::set_standin_folder(dir);
  }
  void TearDown() override {
    programs::set_standin_folder(std::nullopt);
    std::filesystem::remove_all(dir);
  }
  void script(const std::string& name, const std::string& body) {
    std::ofstream(dir / name) << "#!/bin/sh\n" << body;
    ::chmod((dir / name).c_str(), 0755);
  }
  std::string calls() {
    std::ifstream in(dir / "calls");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::filesystem::path dir;
  PipeWireAudio audio;
};

TEST_F(FakeTools, ProfileChangesAreCheckedAgainstTheCardsListedProfiles) {
  EXPECT_EQ(audio.set_device_profile(42, 7).error(), kUnknownProfile);
  EXPECT_EQ(audio.set_device_profile(42, 2).error(), kProfileUnavailable);
  EXPECT_EQ(audio.set_device_profile(48, 0).error(), kUnknownDevice);  // a sink, not a card
  EXPECT_EQ(calls(), "");
  ASSERT_TRUE(audio.set_device_profile(42, 3));  // availability "unknown" is allowed
  EXPECT_EQ(calls(), "wpctl set-profile 42 3\n");
}

TEST_F(FakeTools, CommandsCarryTheLiveNodeIdsAndSerials) {
  ASSERT_TRUE(audio.route_stream(117, 52));  // the headset's serial
  ASSERT_TRUE(audio.unroute_stream(103));
  ASSERT_TRUE(audio.set_node_volume(49, 0.25f));
  ASSERT_TRUE(audio.set_node_mute(130, true));
  ASSERT_TRUE(audio.set_default_source(49));
  EXPECT_EQ(calls(),
            "pw-metadata 117 target.object 52\n"
            "pw-metadata -d 103 target.object\n"
            "pw-metadata -d 103 target.node\n"
            "wpctl set-volume 49 0.25\n"
            "wpctl set-mute 130 1\n"
            "wpctl set-default 49\n");
  // The diagnostic tone is not part of the graph, so it cannot be changed either.
  EXPECT_EQ(audio.set_node_volume(118, 0.5f).error(), kUnknownNode);
  EXPECT_EQ(audio.route_stream(117, 48).error(), kUnknownDevice);  // an id, not a serial
}

TEST_F(FakeTools, AFailingToolReportsItsOwnMessage) {
  script("wpctl", "echo \"Object '49' not found\" >&2\nexit 3\n");
  EXPECT_EQ(audio.set_node_mute(49, true).error(), "Object '49' not found");
  script("wpctl", "exit 4\n");
  EXPECT_EQ(audio.set_node_mute(49, true).error(), "wpctl exited with code 4");
  script("pw-dump", "echo 'connection refused' >&2\nexit 1\n");
  EXPECT_EQ(audio.set_node_mute(49, true).error(), "audio server could not be read: connection refused");
  EXPECT_TRUE(audio.enumerate().sinks.empty());
}

}  // namespace media::audio

}  // namespace fake_tools_test
