// Balance, speaker test and microphone meter: the pure parts, then against a real server.
#include "media/pipewire/pipewire_runtime.hpp"

#include <gtest/gtest.h>

#include "media/pipewire/pipewire_audio.hpp"
#include "media/pipewire/tests/pipewire_server.hpp"

namespace media::audio {
namespace runtime_test {

using namespace std::chrono_literals;
using test_audio::PipeWireServer;

std::int16_t sample_at(const std::string& pcm, std::size_t frame, int channel) {
  // A stereo frame of 16-bit samples takes 4 bytes, so frame 2 of channel 1 starts at byte 2 * 4 +
  // 2 = 10.
  std::size_t i = frame * 4 + static_cast<std::size_t>(channel) * 2;
  // The bytes pass through unsigned char because a negative char would be sign-extended, and its
  // set high bits would overwrite the other byte. The low byte comes first.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<unsigned char>(pcm[i]) |
                                                              static_cast<unsigned char>(pcm[i + 1]) << 8));
}

TEST(ChannelTone, PlaysQuietlyOnOneChannelOnlyAndStartsFromSilence) {
  for (auto channel : {SpeakerChannel::left, SpeakerChannel::right}) {
    std::string pcm = pipewire::channel_tone(channel);
    const std::size_t frames = pcm.size() / 4;
    // Four bytes a frame make this 800 ms of sound, whatever the rate is.
    ASSERT_EQ(frames, static_cast<std::size_t>(pipewire::kToneRate) * 800 / 1000);
    int loud = channel == SpeakerChannel::left ? 0 : 1;
    int peak = 0, other = 0;
    for (std::size_t f = 0; f < frames; ++f) {
      // Samples are widened to int before abs, since 32768, the size of the lowest sample, does
      // not fit in 16 bits.
      peak = std::max(peak, std::abs(int(sample_at(pcm, f, loud))));
      other = std::max(other, std::abs(int(sample_at(pcm, f, 1 - loud))));
    }
    EXPECT_EQ(other, 0);
    EXPECT_GT(peak, 3000);
    EXPECT_LE(peak, 3277);  // a tenth of full scale
    // Starting and ending at zero avoids a click at either end of the tone.
    EXPECT_EQ(sample_at(pcm, 0, loud), 0);
    EXPECT_EQ(sample_at(pcm, frames - 1, loud), 0);
  }
}

TEST(BalancedVolumes, LowerOnlyTheFarSideOnTheCubicScale) {
  struct Case {
    double level, balance;
    double left, right;
  } cases[] = {{1.0, 0.5, 1.0, 1.0}, {0.5, 0.25, 0.125, 0.015625}, {0.8, 1.0, 0.0, 0.512}, {0.8, 0.0, 0.512, 0.0}};
  for (const auto& c : cases) {
    // Level 0.5 at balance 0.25 keeps the left at 0.5, cubed 0.125, and halves the right to 0.25,
    // cubed 0.015625. At either end of the range the far side is silent and the near one keeps 0.8
    // cubed, 0.512.
    auto [left, right] = pipewire::balanced_volumes(c.level, c.balance);
    EXPECT_NEAR(left, c.left, 1e-6) << c.balance;
    EXPECT_NEAR(right, c.right, 1e-6) << c.balance;
  }
}

// The literals carry explicit lengths because they hold zero bytes, which would otherwise end the
// string. The first is split before "abcd" because a hex escape takes in all hex digits that
// follow it.
TEST(AuLevelReader, FindsThePeakAcrossHeadersSplitSamplesAndBothByteOrders) {
  // Big-endian header with a 28-byte data offset (4 bytes of annotation), samples 0x1000, -0x4000.
  std::string be(".snd\0\0\0\x1c\xff\xff\xff\xff\0\0\0\x03\0\0\x1f\x40\0\0\0\x01" "abcd" "\x10\x00\xc0\x00", 32);
  pipewire::AuLevelReader reader;
  // The reader keeps its state between calls and returns nothing until a whole sample has arrived.
  // The 32 bytes come in pieces of 5, 24 and 3.
  EXPECT_FALSE(reader.feed(be.substr(0, 5)));
  EXPECT_FALSE(reader.feed(be.substr(5, 24)));  // header done, one byte of the first sample
  // The last three bytes complete 0x1000 and add 0xc000, which is -16384. That one is larger in
  // size, and 16384 / 32768 = 0.5.
  auto peak = reader.feed(be.substr(29));
  ASSERT_TRUE(peak);
  EXPECT_FLOAT_EQ(*peak, 0.5f);

  std::string le("dns.\x18\0\0\0\xff\xff\xff\xff\x03\0\0\0\x40\x1f\0\0\x01\0\0\0" "\x00\x20", 26);
  pipewire::AuLevelReader little;
  // The reversed magic marks little-endian data, so the bytes 00 20 read as 0x2000, and 8192 /
  // 32768 = 0.25.
  EXPECT_FLOAT_EQ(*little.feed(le), 0.25f);

  pipewire::AuLevelReader raw;  // no header at all: samples from the first byte
  // The last sample is 0x8000, or -32768, whose size over 32768 is exactly 1.0, the top of the
  // range.
  EXPECT_FLOAT_EQ(*raw.feed(std::string("\0\0\0\0\0\0\0\x80", 8)), 1.0f);
}

// A 16 kHz stereo WAV of raw s16le frames.
void write_wav(const std::filesystem::path& path, const std::string& pcm) {
  std::ofstream out(path, std::ios::binary);
  // Both helpers write the value's bytes as they lie in memory, so the little-endian order that
  // WAV needs comes from a little-endian host.
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  // The RIFF size leaves out its own 8-byte header: 4 bytes for WAVE, 24 for the fmt chunk and 8
  // for the data header make 36, plus the samples.
  u32(36 + static_cast<std::uint32_t>(pcm.size()));
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(2);
  u32(pipewire::kToneRate);
  u32(pipewire::kToneRate * 4);
  u16(4);
  u16(16);
  out.write("data", 4);
  u32(static_cast<std::uint32_t>(pcm.size()));
  out.write(pcm.data(), static_cast<std::streamsize>(pcm.size()));
}

class LiveRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = PipeWireServer::start();
    ZORV_REQUIRE_PEER(started, started.error());
    server = std::move(*started);
    // Read once, before the test acts, so it serves as the baseline for later comparisons and does
    // not follow changes.
    graph = PipeWireAudio().enumerate();
    ASSERT_NE(graph.default_sink(), nullptr);
    ASSERT_NE(graph.default_source(), nullptr);
  }

  // Streams of one class that carry the diagnostic mark.
  static std::vector<std::uint32_t> diagnostic_streams(std::string_view media_class) {
    std::vector<std::uint32_t> out;
    for (const auto& o : PipeWireServer::dump()) {
      if (o.value("type", "") != "PipeWire:Interface:Node") continue;
      // The default objects let a node without props or media.class be passed over instead of
      // throwing.
      const auto props = o["info"].value("props", nlohmann::json::object());
      if (props.value("media.class", "") == media_class && props.contains(pipewire::kDiagnosticProperty))
        out.push_back(o.value("id", 0u));
    }
    return out;
  }

  // Declared first and so destroyed last: the runtime goes before the server it talks to.
  std::unique_ptr<PipeWireServer> server;
  PipeWireAudioRuntime runtime;
  AudioGraph graph;
};

TEST_F(LiveRuntime, BalanceLowersTheFarChannelAndKeepsTheNearOne) {
  const AudioDevice& sink = *graph.default_sink();
  // The balance works on the level the sink already has, so the level is fixed first. From 0.5,
  // the left stays at 0.5 cubed, 0.125, and the right drops to 0.25 cubed, 0.015625.
  ASSERT_TRUE(PipeWireAudio().set_node_volume(sink.id, 0.5f));
  ASSERT_TRUE(runtime.set_balance(sink, 0.25));
  auto snap = PipeWireAudio().snapshot();
  ASSERT_TRUE(snap);
  const auto& volumes = snap->node(sink.id)->channel_volumes;
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_NEAR(volumes[0], 0.125, 1e-4);
  EXPECT_NEAR(volumes[1], 0.015625, 1e-4);
  EXPECT_NEAR(snap->graph.sink_by_id(sink.id)->balance.value_or(-1), 0.25, 1e-4);
  EXPECT_EQ(runtime.set_balance(sink, -0.1).error(), kBalanceRange);
  EXPECT_EQ(runtime.set_balance(*graph.default_source(), 0.5).error(), kUnknownDevice);
  EXPECT_EQ(runtime.start_mono(sink).error(), kMonoUnavailable);
  EXPECT_FALSE(runtime.capabilities().mono);
}

TEST_F(LiveRuntime, ChannelTestPlaysOnTheSinkOutsideTheGraphAndEnds) {
  auto test = runtime.start_channel_test(*graph.default_sink(), SpeakerChannel::left);
  ASSERT_TRUE(test) << test.error();
  std::vector<std::uint32_t> tone;
  // The stream can show up before it is linked, so the wait asks for both. It has to be fatal,
  // because tone[0] is read right after it.
  ASSERT_TRUE(test_audio::wait_for([&] {
    tone = diagnostic_streams("Stream/Output/Audio");
    return tone.size() == 1 && !PipeWireServer::linked_nodes(tone[0], true).empty();
  }));
  EXPECT_EQ(PipeWireServer::linked_nodes(tone[0], true)[0], graph.default_sink()->id);
  // Starting the test is no change of the topology the pane follows.
  EXPECT_EQ(PipeWireAudio().enumerate().topology_signature(), graph.topology_signature());
  // Nothing here stops the test: the 800 ms tone has to run out by itself, well within the three
  // seconds.
  EXPECT_TRUE(test_audio::wait_for([&] { return (*test)->ended(); }, 3000ms));
  EXPECT_TRUE(test_audio::wait_for([&] { return diagnostic_streams("Stream/Output/Audio").empty(); }));
}

TEST_F(LiveRuntime, MicrophoneMeterReadsTheLevelOfWhatTheSourceCarries) {
  // A virtual microphone passes on whatever is linked into its input ports: a tone gives it a
  // level. (The fixture's own input is a plain source, which has no input ports.)
  ASSERT_TRUE(PipeWireServer::tool(
      "pw-cli", {"create-node", "adapter",
                 "{ factory.name=support.null-audio-sink node.name=zorv_test_mic node.description=\"Test Mic\" "
                 "media.class=Audio/Source/Virtual object.linger=true audio.position=[FL FR] }"}));
  // Holds a copy, because the enumerated graph lives no longer than the loop over it.
  std::optional<AudioDevice> mic;
  ASSERT_TRUE(test_audio::wait_for([&] {
    for (const auto& d : PipeWireAudio().enumerate().sources) {
      if (d.label == "Test Mic") mic = d;
    }
    return mic.has_value();
  }));
  std::string tone;
  // Ten tones of 800 ms make 8 seconds, so there is still sound to measure after the time spent on
  // linking.
  for (int i = 0; i < 10; ++i) tone += pipewire::channel_tone(SpeakerChannel::left);
  write_wav(server->dir() / "tone.wav", tone);
  // Target 0 tells pw-cat not to link the stream by itself, so the pw-link call below makes the
  // link this test needs.
  auto feeder = test_audio::Child::start({"pw-cat", "--playback", "--target", "0", "-P", "{ node.name=zorv_test_feeder }",
                                          (server->dir() / "tone.wav").string()},
                                         server->dir() / "feeder.log");
  ASSERT_TRUE(feeder) << feeder.error();
  std::string link_error;
  // The feeder's ports exist only once it has connected to the server, so linking is tried again
  // until it works. The last error is kept for the failure message.
  ASSERT_TRUE(test_audio::wait_for([&] {
    auto linked = PipeWireServer::tool("pw-link", {"zorv_test_feeder:output_FL", "zorv_test_mic:input_FL"});
    if (!linked) link_error = linked.error();
    return linked.has_value();
  })) << link_error;

  auto meter = runtime.start_microphone_meter(*mic, 3000ms);
  ASSERT_TRUE(meter) << meter.error();
  EXPECT_FALSE((*meter)->ended());
  // The tone peaks at about a tenth of full scale, so 0.01 is well within its reach. The wait is
  // shorter than the meter's 3000 ms, so the level is read while it still runs.
  EXPECT_TRUE(test_audio::wait_for([&] { return (*meter)->level() > 0.01f; }, 2500ms))
      << "level stayed at " << (*meter)->level();
  EXPECT_LE((*meter)->level(), 1.0f);
  EXPECT_EQ(PipeWireAudio().enumerate().recording_streams.size(), 1u);  // only the fixture's recorder

  // The arrow reaches the pointer inside the expected, so the meter object is let go while the
  // variable itself stays in scope.
  meter->reset();  // dropping stops the recording
  EXPECT_TRUE(test_audio::wait_for([&] { return diagnostic_streams("Stream/Input/Audio").empty(); }));
  EXPECT_EQ(runtime.start_microphone_meter(*graph.default_sink(), 1000ms).error(), kUnknownDevice);
}

}  // namespace media::audio

}  // namespace runtime_test
