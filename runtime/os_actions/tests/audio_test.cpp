/*
 * Checks volume and mute at three levels: the parser for wpctl's text, a backend that keeps its
 * state in a simulated device, and the wpctl backend against a started PipeWire server. Levels go
 * in as percentages and come back as fractions, so setting 30 reads back as 0.3. The dispatcher is
 * handed no backend; its calls reach whichever one is installed at that moment. That installed
 * backend is shared state, so the dispatcher tests install one first and put nullptr back
 * afterwards.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "media/pipewire/tests/pipewire_server.hpp"
#include "os_actions/audio.hpp"
#include "os_actions/dispatcher.hpp"
#include "sim_device/tests/temp_dir.hpp"

namespace os_actions_audio_test {

using os_actions::audio::VolumeState;
using sim_device::Device;
using sim_device::Json;
using sim_device::testing::TempDir;

// Levels above full are cut to 1.0, so "1.25" reads as 1.0, while "nan", a missing number and
// wpctl's own error text give no state at all rather than a zero level.
TEST(ParseVolumeState, ReadsLevelAndMuteOfWpctlGetVolume) {
  struct Case {
    std::string_view text;
    std::optional<float> volume;
    bool muted;
  } cases[] = {
      {"Volume: 0.30\n", 0.3f, false},
      {"Volume: 0.40 [MUTED]\n", 0.4f, true},
      {"Volume: 1.25\n", 1.0f, false},
      {"Volume: nan\n", std::nullopt, false},
      {"Volume:\n", std::nullopt, false},
      {"", std::nullopt, false},
      {"Node '48' not found\n", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto state = os_actions::audio::parse_volume_state(c.text);
    ASSERT_EQ(state.has_value(), c.volume.has_value()) << c.text;
    // The assertion above made both sides agree on having a value, so c.volume can be dereferenced
    // here.
    if (state) {
      EXPECT_FLOAT_EQ(state->volume, *c.volume) << c.text;
      EXPECT_EQ(state->muted, c.muted) << c.text;
    }
  }
}

TEST(SimulatedVolume, ReadsAndChangesTheDefaultSink) {
  TempDir dir;
  Device device = sim_device::testing::seeded(dir.path() / "device.json");
  os_actions::audio::SimulatedVolume volume(device);
  auto state = volume.get_volume_state();
  ASSERT_TRUE(state) << state.error();
  EXPECT_FLOAT_EQ(state->volume, 0.6f);
  EXPECT_FALSE(state->muted);

  ASSERT_TRUE(volume.set_volume(70.0f));
  ASSERT_TRUE(volume.set_mute(true));
  EXPECT_FLOAT_EQ(volume.get_volume_state()->volume, 0.7f);
  EXPECT_TRUE(volume.get_volume_state()->muted);
  // Reads the stored section instead of asking the backend, to show that the change reached the
  // default sink's entry and left the second sink alone.
  auto sinks = device.section("audio")->at("sinks");
  EXPECT_FLOAT_EQ(sinks[1].at("volume").get<float>(), 0.45f);  // the other output keeps its level
  EXPECT_FALSE(sinks[1].at("muted").get<bool>());

  // Too high a level is clamped and succeeds, 150 becoming 1.0, but NaN has no nearest valid level
  // and comes back as an error.
  ASSERT_TRUE(volume.set_volume(150.0f));
  EXPECT_FLOAT_EQ(volume.get_volume_state()->volume, 1.0f);
  EXPECT_EQ(volume.set_volume(std::nanf("")).error(), os_actions::audio::kVolumeNotANumber);
}

TEST(SimulatedVolume, MachineWithoutDefaultOutputSaysSo) {
  TempDir dir;
  Device device = sim_device::testing::seeded(dir.path() / "device.json");
  // Clears the default flag on each sink but keeps the sinks, so the error comes from having no
  // default, not from an empty list.
  ASSERT_TRUE(device.update("audio", [](Json& s) -> std::expected<void, std::string> {
    for (Json& sink : s["sinks"]) sink["default"] = false;
    return {};
  }));
  os_actions::audio::SimulatedVolume volume(device);
  EXPECT_EQ(volume.get_volume_state().error(), os_actions::audio::kNoDefaultOutput);
  EXPECT_EQ(volume.set_mute(true).error(), os_actions::audio::kNoDefaultOutput);
}

TEST(RealDispatcher, VolumeAndMuteGoToTheInstalledAudioService) {
  TempDir dir;
  Device device = sim_device::testing::seeded(dir.path() / "device.json");
  os_actions::audio::install(std::make_shared<os_actions::audio::SimulatedVolume>(device));
  os_actions::RealDispatcher dispatcher;
  ASSERT_TRUE(dispatcher.set_volume(30.0f));
  ASSERT_TRUE(dispatcher.set_mute(true));
  auto state = os_actions::audio::get_volume_state();
  // Taken out before the state is checked: a failed ASSERT returns from the test at once and would
  // leave a backend built on this test's local device installed.
  os_actions::audio::install(nullptr);
  ASSERT_TRUE(state) << state.error();
  EXPECT_FLOAT_EQ(state->volume, 0.3f);
  EXPECT_TRUE(state->muted);
}

TEST(WpctlVolume, ChangesTheDefaultSinkOfARealPipeWireServer) {
  auto server = test_audio::PipeWireServer::start();
  ZORV_REQUIRE_PEER(server, server.error());

  ASSERT_TRUE(os_actions::audio::install_default_backend());
  EXPECT_NE(std::dynamic_pointer_cast<os_actions::audio::WpctlVolume>(os_actions::audio::backend()), nullptr);
  os_actions::RealDispatcher dispatcher;
  ASSERT_TRUE(dispatcher.set_volume(30.0f));
  // Asks wpctl directly, so the level is confirmed by the server and not by the backend under
  // test.
  auto shown = test_audio::PipeWireServer::tool("wpctl", {"get-volume", "@DEFAULT_AUDIO_SINK@"});
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(*shown, "Volume: 0.30\n");

  ASSERT_TRUE(dispatcher.set_mute(true));
  auto state = os_actions::audio::get_volume_state();
  ASSERT_TRUE(state) << state.error();
  EXPECT_NEAR(state->volume, 0.3f, 1e-6);
  EXPECT_TRUE(state->muted);
  ASSERT_TRUE(dispatcher.set_mute(false));
  EXPECT_FALSE(os_actions::audio::get_volume_state()->muted);
  os_actions::audio::install(nullptr);
}

TEST(WpctlVolume, FailsWithATextWhenNoServerAnswers) {
  TempDir dir;
  // Both variables name an empty directory, where a PipeWire client finds no server socket to
  // connect to.
  sim_device::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().c_str());
  sim_device::testing::ScopedEnv pipewire("PIPEWIRE_RUNTIME_DIR", dir.path().c_str());
  os_actions::audio::install(nullptr);
  // The false result does not leave the process without a backend: the simulated one is in place
  // afterwards.
  EXPECT_FALSE(os_actions::audio::install_default_backend());
  EXPECT_NE(std::dynamic_pointer_cast<os_actions::audio::SimulatedVolume>(os_actions::audio::backend()), nullptr);
  os_actions::audio::WpctlVolume volume;
  auto state = volume.get_volume_state();
  ASSERT_FALSE(state);
  EXPECT_FALSE(state.error().empty());
  EXPECT_FALSE(volume.set_mute(true));
}

}  // namespace os_actions_audio_test
