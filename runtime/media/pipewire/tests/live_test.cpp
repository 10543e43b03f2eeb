// The PipeWire backend against a real, private PipeWire server.
#include <gtest/gtest.h>

#include "media/pipewire/pipewire_audio.hpp"
#include "media/pipewire/tests/pipewire_server.hpp"

namespace media::audio {
namespace live_test {

using test_audio::PipeWireServer;
using namespace std::chrono_literals;

// Runs the PipeWire backend against a private server that the fixture starts anew for each test,
// and compares what it reports with what wpctl and the server's own links show. SetUp takes one
// graph snapshot; tests pick ids and serials from it, issue a command, then call enumerate()
// again, because the snapshot never updates itself. Effects that the session manager applies later
// are polled with wait_for, the others are checked at once. The last test uses no fixture, as it
// needs a runtime directory where no server listens.
class LivePipeWire : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = PipeWireServer::start();
    ZORV_REQUIRE_PEER(started, started.error());
    server = std::move(*started);
    graph = audio.enumerate();
    ASSERT_EQ(graph.sinks.size(), 2u);
  }

  // Returns a reference into the fixture's graph, so it holds only while that graph is not
  // reassigned; tests store later readings in separate variables. Throwing on a missing label
  // makes the test fail without returning a dangling reference.
  const AudioDevice& sink_labelled(std::string_view label) {
    for (const auto& d : graph.sinks) {
      if (d.label == label) return d;
    }
    throw std::runtime_error("no such sink");
  }

  // Declared first, so destroyed last: the server's destructor also restores the environment
  // variables that the tools run by the backend depend on.
  std::unique_ptr<PipeWireServer> server;
  PipeWireAudio audio;
  AudioGraph graph;
};

TEST_F(LivePipeWire, EnumerateSeesTheVirtualDevicesAndStreams) {
  EXPECT_EQ(sink_labelled(test_audio::kOutputALabel).channels, 2u);
  EXPECT_TRUE(sink_labelled(test_audio::kOutputALabel).is_default);
  EXPECT_FALSE(sink_labelled(test_audio::kOutputBLabel).is_default);
  ASSERT_EQ(graph.sources.size(), 1u);
  EXPECT_EQ(graph.sources[0].label, test_audio::kInputLabel);
  EXPECT_TRUE(graph.sources[0].is_default);

  ASSERT_EQ(graph.playback_streams.size(), 1u);
  EXPECT_EQ(graph.playback_streams[0].name, test_audio::kPlayerName);
  // A stream's device_id is matched against the device's node id, not against target_id, the
  // serial that route_stream takes.
  EXPECT_EQ(graph.playback_streams[0].device_id, sink_labelled(test_audio::kOutputALabel).id);
  ASSERT_EQ(graph.recording_streams.size(), 1u);
  EXPECT_EQ(graph.recording_streams[0].name, test_audio::kRecorderName);
  EXPECT_EQ(graph.recording_streams[0].device_id, graph.sources[0].id);
  EXPECT_FALSE(graph.recording_streams[0].playback);
}

TEST_F(LivePipeWire, VolumeSetOnTheDefaultSinkReadsBackAsWpctlShowsIt) {
  const AudioDevice* sink = graph.default_sink();
  ASSERT_NE(sink, nullptr);
  ASSERT_TRUE(audio.set_node_volume(sink->id, 0.3f));

  // Asks wpctl itself, so a scaling error that cancels out between the backend's writing and
  // reading would still show. On the cubic scale 0.3 is a linear volume of 0.3 × 0.3 × 0.3 =
  // 0.027.
  auto shown = PipeWireServer::tool("wpctl", {"get-volume", "@DEFAULT_AUDIO_SINK@"});
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(*shown, "Volume: 0.30\n");
  AudioGraph after = audio.enumerate();
  EXPECT_NEAR(after.sink_by_id(sink->id)->volume, 0.3f, 1e-3);
  // Holds only if the sink started at full volume: 1.0 - 0.7 = 0.3.
  EXPECT_NEAR(after.sink_by_id(sink->id)->volume, graph.sink_by_id(sink->id)->volume - 0.7f, 1e-3);

  EXPECT_EQ(audio.set_node_volume(sink->id, 1.5f).error(), kVolumeRange);
  // NaN compares false with every number, so a check of the form "below 0 or above 1" would let it
  // through.
  EXPECT_EQ(audio.set_node_volume(sink->id, std::nanf("")).error(), kVolumeRange);
}

TEST_F(LivePipeWire, StreamAndSourceVolumesAndMuteFollowTheControls) {
  const AudioStream& stream = graph.playback_streams[0];
  ASSERT_TRUE(audio.set_node_volume(stream.id, 0.5f));
  ASSERT_TRUE(audio.set_node_mute(stream.id, true));
  ASSERT_TRUE(audio.set_node_mute(graph.sources[0].id, true));
  AudioGraph after = audio.enumerate();
  EXPECT_NEAR(*after.playback_stream(stream.id)->volume, 0.5f, 1e-3);
  EXPECT_TRUE(after.playback_stream(stream.id)->muted);
  EXPECT_TRUE(after.sources[0].muted);
  auto shown = PipeWireServer::tool("wpctl", {"get-volume", "@DEFAULT_AUDIO_SOURCE@"});
  ASSERT_TRUE(shown);
  EXPECT_NE(shown->find("[MUTED]"), std::string::npos) << *shown;

  ASSERT_TRUE(audio.set_node_mute(stream.id, false));
  EXPECT_FALSE(audio.enumerate().playback_stream(stream.id)->muted);
}

TEST_F(LivePipeWire, SetDefaultSinkMovesTheDefaultAndTheUnpinnedStream) {
  const AudioDevice& b = sink_labelled(test_audio::kOutputBLabel);
  ASSERT_TRUE(audio.set_default_sink(b.id));
  // The session manager applies the choice shortly after.
  EXPECT_TRUE(test_audio::wait_for([&] {
    // The graph is kept in a local because default_sink() returns a pointer, which is null while
    // no default is known.
    AudioGraph g = audio.enumerate();
    return g.default_sink() && g.default_sink()->id == b.id;
  }));
  EXPECT_TRUE(test_audio::wait_for([&] {
    // Reads the links rather than the stream's reported device, so it proves the audio moved. The
    // list can be empty while the stream is being relinked.
    auto linked = PipeWireServer::linked_nodes(graph.playback_streams[0].id, true);
    return !linked.empty() && linked[0] == b.id;
  }));
  auto source = audio.set_default_source(graph.sources[0].id);
  EXPECT_TRUE(source) << source.error();
}

TEST_F(LivePipeWire, RoutedStreamMovesToTheChosenSinkAndBackWhenUnrouted) {
  const AudioDevice& a = sink_labelled(test_audio::kOutputALabel);
  const AudioDevice& b = sink_labelled(test_audio::kOutputBLabel);
  const std::uint32_t stream = graph.playback_streams[0].id;

  ASSERT_TRUE(audio.route_stream(stream, b.target_id));
  // Checked without waiting, so the backend has to report the chosen sink as soon as the command
  // returns; the links may follow later.
  EXPECT_EQ(audio.enumerate().playback_stream(stream)->device_id, b.id);
  EXPECT_TRUE(test_audio::wait_for([&] {
    auto linked = PipeWireServer::linked_nodes(stream, true);
    return !linked.empty() && linked[0] == b.id;
  })) << "the audio still flows elsewhere";
  // A pinned stream stays where it was sent when the default changes.
  EXPECT_TRUE(a.is_default);

  ASSERT_TRUE(audio.unroute_stream(stream));
  EXPECT_TRUE(test_audio::wait_for([&] {
    auto linked = PipeWireServer::linked_nodes(stream, true);
    // Output A is still the default, so the released stream must return there, in the links and in
    // the backend's graph alike.
    return !linked.empty() && linked[0] == a.id && audio.enumerate().playback_stream(stream)->device_id == a.id;
  }));
}

TEST_F(LivePipeWire, UnknownIdsAreRefusedBeforeAnyCommandRuns) {
  const std::uint32_t stream = graph.playback_streams[0].id;
  const std::uint32_t sink = graph.sinks[0].id;
  EXPECT_EQ(audio.set_node_volume(99999, 0.5f).error(), kUnknownNode);
  EXPECT_EQ(audio.set_node_mute(99999, true).error(), kUnknownNode);
  EXPECT_EQ(audio.set_default_sink(stream).error(), kUnknownDevice);         // a stream is no sink
  EXPECT_EQ(audio.set_default_sink(graph.sources[0].id).error(), kUnknownDevice);
  EXPECT_EQ(audio.set_default_source(sink).error(), kUnknownDevice);
  // The target here is valid, so the error can only come from the first argument, a sink's id
  // where a stream's is needed.
  EXPECT_EQ(audio.route_stream(sink, graph.sinks[1].target_id).error(), kUnknownStream);
  EXPECT_EQ(audio.route_stream(stream, 99999).error(), kUnknownDevice);
  // A recording stream cannot be sent to an output.
  EXPECT_EQ(audio.route_stream(graph.recording_streams[0].id, graph.sinks[1].target_id).error(), kUnknownDevice);
  EXPECT_EQ(audio.unroute_stream(sink).error(), kUnknownStream);
  EXPECT_EQ(audio.set_device_profile(sink, 0).error(), kUnknownDevice);  // virtual devices have no card
}

TEST_F(LivePipeWire, DefaultBackendsAreThePipeWireOnesWhenTheServerAnswers) {
  ASSERT_TRUE(install_default_backends());
  EXPECT_NE(std::dynamic_pointer_cast<PipeWireAudio>(enumerator()), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<PipeWireAudio>(graph_control()), nullptr);
  EXPECT_EQ(enumerate().sinks.size(), 2u);
  // Backends are installed for the whole process, so they are cleared before the fixture's server
  // goes away.
  install(nullptr, nullptr);
}

TEST(PipeWireBackendSelection, KeepsTheSimulatedDeviceWithoutAServer) {
  char tmpl[] = "/tmp/zorv-no-pipewire-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_RUNTIME_DIR", tmpl, 1);
  ::setenv("PIPEWIRE_RUNTIME_DIR", tmpl, 1);
  // Drops any earlier backend, so the one found below results from this selection alone.
  install(nullptr, nullptr);

  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(install_default_backends());
  // The selection has to give up quickly when nothing answers, here within two and a half seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
  EXPECT_NE(std::dynamic_pointer_cast<SimulatedAudio>(enumerator()), nullptr);
  PipeWireAudio audio;
  EXPECT_TRUE(audio.enumerate().sinks.empty());
  EXPECT_FALSE(audio.set_node_mute(1, true));

  ::unsetenv("PIPEWIRE_RUNTIME_DIR");
  // A variable that was unset before is removed again, since an empty value is not the same as
  // none.
  if (saved) ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
  ::rmdir(tmpl);
}

}  // namespace media::audio

}  // namespace live_test
