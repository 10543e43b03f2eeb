/*
 * Checks the simulated audio graph and its control: what the seeded device contains, which changes
 * are kept, which are refused, and what a reader gets when the stored state cannot be read.
 * Changes go through one SimulatedAudio while the fixture reads through another, so the two meet
 * only in the device's stored state. The last test uses the process-wide functions and names the
 * device through the environment.
 */
#include "media/audio.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "base/log.hpp"
#include "sim_device/tests/temp_dir.hpp"

namespace audio_test {

using media::audio::AudioGraph;
using media::audio::SimulatedAudio;
using sim_device::Device;
using sim_device::Json;
using sim_device::testing::ScopedEnv;
using sim_device::testing::TempDir;

struct Fixture {
  TempDir dir;
  Device device = sim_device::testing::seeded(dir.path() / "device.json");
  SimulatedAudio audio{device};
  // A new Device is opened on the same path for each reading, so a change is seen only if it was
  // stored, not merely remembered by f.audio.
  AudioGraph graph() { return SimulatedAudio(Device(device.path())).enumerate(); }
};

TEST(SimulatedAudio, DefaultGraphHasTwoOutputsOneInputAndTwoPlaybackStreams) {
  Fixture f;
  AudioGraph g = f.graph();
  ASSERT_EQ(g.sinks.size(), 2u);
  ASSERT_EQ(g.sources.size(), 1u);
  ASSERT_EQ(g.playback_streams.size(), 2u);
  EXPECT_TRUE(g.recording_streams.empty());
  ASSERT_NE(g.default_sink(), nullptr);
  EXPECT_EQ(g.default_sink()->channels, 2u);
  ASSERT_NE(g.default_source(), nullptr);
  EXPECT_EQ(g.default_source()->id, 49u);
  ASSERT_NE(g.sink_by_id(71), nullptr);
  EXPECT_EQ(g.sink_by_id(71)->codec, "LDAC");
  EXPECT_EQ(g.sink_by_id(49), nullptr);  // a source is not a sink
  ASSERT_NE(g.device_by_id(42), nullptr);
  // Profile 2 of device 42 is present but unavailable; the refusal test below depends on this.
  EXPECT_FALSE(g.device_by_id(42)->profile(2)->available);
  const auto* firefox = g.playback_stream(103);
  ASSERT_NE(firefox, nullptr);
  EXPECT_TRUE(firefox->playback);
  EXPECT_EQ(firefox->label(), "Firefox · Videoconference - Mozilla Firefox");
  EXPECT_FLOAT_EQ(g.sink_by_id(48)->volume, 0.6f);
}

TEST(SimulatedAudio, ControlChangesPersistInTheGraph) {
  Fixture f;
  ASSERT_TRUE(f.audio.set_default_sink(71));
  ASSERT_TRUE(f.audio.set_node_volume(48, 0.25f));
  ASSERT_TRUE(f.audio.set_node_mute(117, true));
  ASSERT_TRUE(f.audio.route_stream(103, 71));
  ASSERT_TRUE(f.audio.set_device_profile(70, 2));
  AudioGraph g = f.graph();
  EXPECT_EQ(g.default_sink()->id, 71u);
  // There is one default at a time: choosing 71 must also take the flag from 48.
  EXPECT_FALSE(g.sink_by_id(48)->is_default);
  EXPECT_FLOAT_EQ(g.sink_by_id(48)->volume, 0.25f);
  EXPECT_TRUE(g.playback_stream(117)->muted);
  EXPECT_EQ(g.playback_stream(103)->device_id, 71u);
  EXPECT_EQ(g.device_by_id(70)->active_profile, 2u);

  ASSERT_TRUE(f.audio.unroute_stream(103));
  EXPECT_EQ(f.graph().playback_stream(103)->device_id, 71u);  // follows the (new) default
}

TEST(SimulatedAudio, ControlRefusesWhatTheGraphDoesNotHave) {
  Fixture f;
  // Id 49 is a real node but a source, so knowing the id is not enough to make it the default
  // output.
  EXPECT_EQ(f.audio.set_default_sink(49).error(), media::audio::kUnknownDevice);
  EXPECT_EQ(f.audio.route_stream(103, 49).error(), media::audio::kUnknownDevice);  // playback to an input
  EXPECT_EQ(f.audio.route_stream(999, 48).error(), media::audio::kUnknownStream);
  // An existing profile that is unavailable and a profile number the device lacks give different
  // errors.
  EXPECT_EQ(f.audio.set_device_profile(42, 2).error(), media::audio::kProfileUnavailable);
  EXPECT_EQ(f.audio.set_device_profile(42, 9).error(), media::audio::kUnknownProfile);
  EXPECT_EQ(f.audio.set_node_mute(5, true).error(), media::audio::kUnknownNode);
  // One value just below the range, one just above, then NaN and infinity, which need refusing as
  // well.
  for (float v : {-0.1f, 1.01f, std::nanf(""), INFINITY}) {
    EXPECT_EQ(f.audio.set_node_volume(48, v).error(), media::audio::kVolumeRange) << v;
  }
  // 0.6 is the seeded volume, so none of the refused calls wrote anything.
  EXPECT_FLOAT_EQ(f.graph().sink_by_id(48)->volume, 0.6f);
}

TEST(SimulatedAudio, TopologySignatureFollowsDevicesAndStreamsNotLevels) {
  Fixture f;
  // The signature must stay equal through a volume change and a new default, and differ once a
  // stream is added. Code that compares signatures therefore sees a change in what exists, not in
  // how it is set.
  const auto before = f.graph().topology_signature();
  ASSERT_TRUE(f.audio.set_node_volume(48, 0.1f));
  ASSERT_TRUE(f.audio.set_default_sink(71));
  EXPECT_EQ(f.graph().topology_signature(), before);
  ASSERT_TRUE(f.device.update("audio", [](Json& s) -> std::expected<void, std::string> {
    s["recording_streams"].push_back({{"id", 130}, {"name", "Recorder"}, {"device_id", 49}});
    return {};
  }));
  EXPECT_NE(f.graph().topology_signature(), before);
}

TEST(SimulatedAudio, UnreadableStateGivesAnEmptyGraph) {
  Fixture f;
  ASSERT_TRUE(f.device.update("audio", [](Json& s) -> std::expected<void, std::string> {
    // One sink without an id spoils the whole reading: sources and streams come back empty too,
    // though their own entries were left alone.
    s["sinks"] = Json::array({{{"label", "no id"}}});
    return {};
  }));
  // The log sink has to exist before the graph is read, since the message is written during that
  // reading.
  base::log::TestSink sink;
  AudioGraph g = f.graph();
  EXPECT_TRUE(g.sinks.empty() && g.sources.empty() && g.playback_streams.empty());
  EXPECT_TRUE(sink.contains("audio graph unavailable", "audio_enumerate"));
}

TEST(SimulatedAudio, ProcessEnumeratorReadsTheDeviceTheEnvironmentNames) {
  TempDir dir;
  auto path = dir.path() / "env-device.json";
  // The variable is set before the first process-wide call, so that enumerate() and
  // graph_control() below find this file.
  ScopedEnv env(sim_device::kPathEnv, path.c_str());
  (void)sim_device::testing::seeded(path);
  // Two nulls remove whatever enumerator and control were installed before, so the calls below do
  // not depend on the order of tests.
  media::audio::install(nullptr, nullptr);
  EXPECT_EQ(media::audio::enumerate().sinks.size(), 2u);
  ASSERT_TRUE(media::audio::graph_control()->set_node_mute(48, true));
  EXPECT_TRUE(media::audio::enumerate().sink_by_id(48)->muted);
}

}  // namespace audio_test
