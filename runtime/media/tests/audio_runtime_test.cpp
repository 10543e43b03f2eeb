/*
 * Checks the simulated runtime against a seeded device in a temporary directory, then the
 * process-wide control slot. The tests edit the stored "audio" section between calls and expect
 * the next call to follow the edit, so the runtime must not keep what it read earlier.
 */
#include "media/audio_runtime.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "sim_device/tests/temp_dir.hpp"

namespace audio_runtime_test {

using namespace std::chrono_literals;
using media::audio::AudioDevice;
using media::audio::SimulatedAudioRuntime;
using media::audio::SpeakerChannel;
using sim_device::Device;
using sim_device::Json;
using sim_device::testing::TempDir;

// Member order matters: the device file lies in dir, and the runtime is built from the device. The
// sink and source carry only an id, because the runtime looks up the rest by it.
struct Fixture {
  TempDir dir;
  Device device = sim_device::testing::seeded(dir.path() / "device.json");
  SimulatedAudioRuntime runtime{device};
  AudioDevice sink{.id = 48};
  AudioDevice source{.id = 49};

  void change(const std::function<void(Json&)>& edit) {
    // A failed ASSERT here returns from change() only; the calling test goes on.
    ASSERT_TRUE(device.update("audio", [&](Json& s) -> std::expected<void, std::string> {
      edit(s);
      return {};
    }));
  }
};

TEST(SimulatedAudioRuntime, OffersEveryCapabilityUnlessTheDeviceTurnsOneOff) {
  Fixture f;
  auto all = f.runtime.capabilities();
  EXPECT_TRUE(all.balance && all.mono && all.channel_test && all.microphone_meter);
  // Only two keys are written, so balance and channel_test show that a missing key leaves its
  // capability on.
  f.change([](Json& s) { s["runtime"] = {{"mono", false}, {"microphone_meter", false}}; });
  auto some = f.runtime.capabilities();
  EXPECT_TRUE(some.balance);
  EXPECT_FALSE(some.mono);
  EXPECT_TRUE(some.channel_test);
  EXPECT_FALSE(some.microphone_meter);
}

TEST(SimulatedAudioRuntime, BalanceIsKeptOnTheSinkWithinRange) {
  Fixture f;
  ASSERT_TRUE(f.runtime.set_balance(f.sink, 0.3));
  // Comparing the dumped text shows that the number is stored as 0.3, without rounding through
  // float.
  EXPECT_EQ(f.device.section("audio")->at("sinks")[0].at("balance").dump(), "0.3") << "kept as asked";
  auto graph = media::audio::SimulatedAudio(f.device).read_graph();
  ASSERT_TRUE(graph) << graph.error();
  EXPECT_EQ(graph->sink_by_id(f.sink.id)->balance, 0.3) << "the reading shows the balance in effect";
  EXPECT_EQ(f.runtime.set_balance(f.sink, 1.5).error(), media::audio::kBalanceRange);
  EXPECT_EQ(f.runtime.set_balance(AudioDevice{.id = 9}, 0.5).error(), media::audio::kUnknownDevice);
}

TEST(SimulatedAudioRuntime, ChannelTestNeedsALiveStereoSinkAndEndsByItself) {
  Fixture f;
  auto test = f.runtime.start_channel_test(f.sink, SpeakerChannel::left);
  ASSERT_TRUE(test) << test.error();
  EXPECT_FALSE((*test)->ended());
  EXPECT_EQ(f.runtime.start_channel_test(AudioDevice{.id = 9}, SpeakerChannel::right).error(),
            media::audio::kUnknownDevice);
  // The same sink passed a moment ago and f.sink has not changed, so the refusal must come from
  // the stored channel count.
  f.change([](Json& s) { s["sinks"][0]["channels"] = 1; });
  EXPECT_EQ(f.runtime.start_channel_test(f.sink, SpeakerChannel::right).error(), media::audio::kStereoRequired);
}

TEST(SimulatedAudioRuntime, MicrophoneMeterMovesWithinRangeAndStopsAfterItsTime) {
  Fixture f;
  auto meter = f.runtime.start_microphone_meter(f.source, 60ms);
  ASSERT_TRUE(meter) << meter.error();
  float level = (*meter)->level();
  EXPECT_GE(level, 0.0f);
  EXPECT_LE(level, 1.0f);
  EXPECT_FALSE((*meter)->ended());
  // 80 ms is past the 60 ms length. The check before it relies on the lines since the start taking
  // less than 60 ms.
  std::this_thread::sleep_for(80ms);
  EXPECT_TRUE((*meter)->ended());
  // Id 48 exists, but as a sink, and the meter looks among the sources only.
  EXPECT_EQ(f.runtime.start_microphone_meter(f.sink, 60ms).error(), media::audio::kUnknownDevice);
}

TEST(AudioRuntimeSlot, StartsSimulatedAndTakesAnInstalledBackend) {
  EXPECT_NE(std::dynamic_pointer_cast<SimulatedAudioRuntime>(media::audio::runtime_control()), nullptr);
  auto mine = std::make_shared<SimulatedAudioRuntime>();
  media::audio::install_runtime_control(mine);
  EXPECT_EQ(media::audio::runtime_control(), mine);
  // Clears the slot so that no later test meets this control. Since mine still holds its object,
  // the new one cannot share its address.
  media::audio::install_runtime_control(nullptr);
  EXPECT_NE(media::audio::runtime_control(), mine);
}

}  // namespace audio_runtime_test
