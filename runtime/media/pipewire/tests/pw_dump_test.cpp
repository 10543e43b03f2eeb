/*
 * Checks how the JSON text that pw-dump prints becomes a Snapshot: the audio graph with its sinks,
 * sources, streams and device profiles, plus a lookup of nodes by id. The DesktopDump tests share
 * a fixture that parses a desktop listing from a data file before each test. Other tests feed
 * parse_dump and parse_dumps short inline texts to pin down what is refused, what is skipped and
 * how several arrays or listings merge. The volume and balance conversions are also called
 * directly, without any JSON.
 */
#include "media/pipewire/pw_dump.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace media::audio::pipewire {
namespace pw_dump_test {

// The environment variable comes first, so the data can be found even where the path compiled into
// __FILE__ does not exist. A file that cannot be opened is not reported here: the result is an
// empty string, which parse_dump refuses, so the failure shows up in the fixture's SetUp.
std::string read_data(const std::string& name) {
  const char* root = std::getenv("ZORV_SOURCE_ROOT");
  std::filesystem::path dir = root ? std::filesystem::path(root) / "runtime/media/pipewire/tests/data"
                                   : std::filesystem::path(__FILE__).parent_path() / "data";
  std::ifstream in(dir / name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DesktopDump : public ::testing::Test {
 protected:
  void SetUp() override {
    auto parsed = parse_dump(read_data("desktop.json"));
    // A fatal failure in SetUp keeps gtest from running the test body, so the tests can read snap
    // without checking the parse again. The message is built only on failure, when parsed does
    // hold an error.
    ASSERT_TRUE(parsed) << parsed.error();
    snap = std::move(*parsed);
  }
  // gtest builds a new fixture object for each test, so a change to snap in one test cannot reach
  // another.
  Snapshot snap;
};

TEST_F(DesktopDump, SinksAndSourcesCarryLabelsSerialsChannelsAndDefaults) {
  const AudioGraph& g = snap.graph;
  // Fatal checks, because the indexed reads below would run past the end of a shorter list.
  ASSERT_EQ(g.sinks.size(), 2u);
  ASSERT_EQ(g.sources.size(), 1u);

  EXPECT_EQ(g.sinks[0].label, "Built-in Audio Analog Stereo");
  EXPECT_EQ(g.sinks[0].id, 48u);
  // The target is the node's serial, not its id: 50 against 48. As the two numbers differ, mixing
  // them up fails the test.
  EXPECT_EQ(g.sinks[0].target_id, 50u);
  EXPECT_FALSE(g.sinks[0].is_default);
  EXPECT_EQ(g.sinks[0].channels, 2u);
  EXPECT_FALSE(g.sinks[0].codec);

  // No description: the nick names it; the Props entry with the volumes is not the first one.
  EXPECT_EQ(g.sinks[1].label, "WH-1000XM4");
  EXPECT_TRUE(g.sinks[1].is_default);
  EXPECT_EQ(g.sinks[1].codec, "ldac");
  EXPECT_EQ(g.sinks[1].channels, 2u);

  // The default source's name arrives as JSON text; the serial as a decimal string.
  EXPECT_EQ(g.sources[0].label, "Built-in Audio Digital Microphone");
  EXPECT_TRUE(g.sources[0].is_default);
  EXPECT_EQ(g.sources[0].target_id, 51u);
  EXPECT_EQ(g.sources[0].channels, 1u);
  EXPECT_TRUE(g.sources[0].muted);
  ASSERT_NE(g.default_sink(), nullptr);
  EXPECT_EQ(g.default_sink()->id, 71u);
}

TEST_F(DesktopDump, VolumesAreTheCubeRootOfTheLoudestChannelAndStereoCarriesItsBalance) {
  const AudioGraph& g = snap.graph;
  // The channel values are cubes of the level shown. For the second sink, 0.064 is 0.4 cubed and
  // 0.008 is 0.2 cubed, so the volume is 0.4. The right side stands at half of that, and 2 *
  // balance = 0.5 gives 0.25.
  EXPECT_NEAR(g.sinks[0].volume, 0.5f, 1e-5);
  EXPECT_NEAR(g.sinks[1].volume, 0.4f, 1e-5);  // channels 0.064 and 0.008: the louder decides
  // value_or(-1) turns a missing balance into a number outside 0 to 1, so the check fails instead
  // of reading an empty optional.
  EXPECT_NEAR(g.sinks[0].balance.value_or(-1), 0.5, 1e-6);
  EXPECT_NEAR(g.sinks[1].balance.value_or(-1), 0.25, 1e-6);  // the right side at half the left's level
  EXPECT_FALSE(g.sources[0].balance) << "a mono source has no balance";
  EXPECT_NEAR(g.sources[0].volume, 0.75f, 1e-5);
  ASSERT_EQ(g.playback_streams.size(), 2u);
  EXPECT_NEAR(*g.playback_streams[1].volume, 0.8f, 1e-5);
  EXPECT_TRUE(g.playback_streams[1].muted);
}

// A sink balanced to the right: its volume is the right side's, and the balance reads back.
TEST(ParseDump, ASinkBalancedRightKeepsItsVolumeOnTheRight) {
  const auto snap = parse_dump(R"([{"id": 5, "type": "PipeWire:Interface:Node",
    "info": {"props": {"media.class": "Audio/Sink", "node.name": "out"},
             "params": {"Props": [{"mute": false, "channelVolumes": [0.046656, 0.216], "channelMap": ["FL", "FR"]}]}}}])");
  ASSERT_TRUE(snap) << snap.error();
  ASSERT_EQ(snap->graph.sinks.size(), 1u);
  // The cube roots are 0.36 and 0.6, and the louder right side gives the volume. The left is at
  // 0.36 / 0.6 = 0.6 of it, and 2 * (1 - balance) = 0.6 gives the 0.7 below.
  EXPECT_NEAR(snap->graph.sinks[0].volume, 0.6f, 1e-5);
  EXPECT_NEAR(snap->graph.sinks[0].balance.value_or(-1), 0.7, 1e-6);
}

TEST(BalanceOf, ReadsBackTheBalanceTheChannelsWereSetTo) {
  for (const double balance : {0.0, 0.25, 0.3, 0.5, 0.7, 1.0}) {
    for (const double level : {0.2, 0.6, 1.0}) {
      // The near side keeps the full level while the far side falls in a straight line to zero at
      // the end of the range. Balance 0.3 at level 0.6 gives l = 0.6 and r = 0.6 * 0.6 = 0.36.
      // Only the ratio of the two matters, so the balance must come back the same at each level.
      const double l = level * std::min(1.0, 2.0 * (1.0 - balance)), r = level * std::min(1.0, 2.0 * balance);
      EXPECT_NEAR(balance_of(l * l * l, r * r * r), balance, 1e-9) << balance << " at " << level;
    }
  }
  // With both channels at zero there is no ratio to take, so the answer has to be a fixed one.
  EXPECT_EQ(balance_of(0.0, 0.0), 0.5) << "silence is centred";
}

TEST(VolumeFromLinear, MatchesTheMixerScaleAndStaysInRange) {
  // The cube root of 3.375 is 1.5, which is held at 1. NaN has its own case because it compares
  // false with any bound, so a plain range check can let it through.
  struct Case {
    double linear;
    float expected;
  } cases[] = {{0.027, 0.3f}, {1.0, 1.0f}, {3.375, 1.0f}, {0.0, 0.0f}, {-0.5, 0.0f}, {std::nan(""), 0.0f}};
  for (const auto& c : cases) EXPECT_NEAR(volume_from_linear(c.linear), c.expected, 1e-6) << c.linear;
}

TEST_F(DesktopDump, StreamsFollowTheirMetadataTargetElseTheirLinks) {
  const AudioGraph& g = snap.graph;
  ASSERT_EQ(g.playback_streams.size(), 2u);  // the diagnostic tone is left out
  const AudioStream& firefox = g.playback_streams[0];
  EXPECT_EQ(firefox.name, "Firefox");
  EXPECT_EQ(firefox.description, "Videoconference");
  EXPECT_EQ(firefox.label(), "Firefox · Videoconference");
  // Linked to 48 still, but target.object names serial 52, the headset (node 71).
  EXPECT_EQ(firefox.device_id, 71u);
  EXPECT_TRUE(firefox.playback);
  EXPECT_EQ(g.playback_streams[1].device_id, 48u);

  ASSERT_EQ(g.recording_streams.size(), 1u);
  EXPECT_FALSE(g.recording_streams[0].playback);
  EXPECT_EQ(g.recording_streams[0].device_id, 49u);
  // A stream without a volume keeps an empty optional, whereas a sink without one reads as 1.0.
  EXPECT_FALSE(g.recording_streams[0].volume);
  EXPECT_EQ(g.stream(118), nullptr);
}

TEST_F(DesktopDump, DevicesListProfilesWithAvailabilityAndTheActiveOne) {
  ASSERT_EQ(snap.graph.devices.size(), 1u);  // the camera is not an audio device
  const ProfileDevice& d = snap.graph.devices[0];
  EXPECT_EQ(d.name, "Built-in Audio");
  EXPECT_EQ(d.device_id, 42u);
  EXPECT_EQ(d.active_profile, 1u);
  // An unavailable profile stays in the list and is only marked as such.
  ASSERT_EQ(d.profiles.size(), 4u);
  EXPECT_EQ(d.profiles[1].label, "Analog Stereo Duplex");
  EXPECT_TRUE(d.profiles[1].available);
  EXPECT_FALSE(d.profiles[2].available);
  EXPECT_EQ(d.profiles[3].label, "pro-audio");  // no description: its name
  EXPECT_TRUE(d.profiles[3].available);         // "unknown" is not ruled out
}

TEST_F(DesktopDump, NodeNamesAndKindsAreKeptForTheControls) {
  const NodeInfo* headset = snap.node(71);
  ASSERT_NE(headset, nullptr);
  EXPECT_EQ(headset->name, "bluez_output.headset");
  EXPECT_EQ(headset->serial, 52u);
  EXPECT_EQ(headset->kind, NodeKind::sink);
  EXPECT_EQ(snap.node(130)->kind, NodeKind::recording);
  // node() knows audio nodes alone and gives null for the ids of other objects, so its result
  // needs a check.
  EXPECT_EQ(snap.node(80), nullptr);  // video
  EXPECT_EQ(snap.node(42), nullptr);  // a device, not a node
}

TEST(ParseDump, RefusesTextThatIsNoObjectList) {
  // An object and null are valid JSON but still refused, because the top level must be an array.
  // The empty text is an error here, though parse_dumps accepts it as one of its listings.
  for (std::string_view text : {"", "{}", "[1, 2", "null", "not json"}) {
    EXPECT_FALSE(parse_dump(text)) << text;
  }
}

// On a busy server pw-dump follows its listing with arrays of what changed meanwhile, and may
// print removals before it.
TEST(ParseDump, LaterArraysUpdateTheListingById) {
  constexpr std::string_view kSink = R"({"id": 48, "type": "PipeWire:Interface:Node",
      "info": {"props": {"media.class": "Audio/Sink", "node.name": "out", "node.description": "Speakers"}}})";
  constexpr std::string_view kRenamed = R"({"id": 48, "type": "PipeWire:Interface:Node",
      "info": {"props": {"media.class": "Audio/Sink", "node.name": "out", "node.description": "Desk speakers"}}})";
  constexpr std::string_view kOther = R"({"id": 49, "type": "PipeWire:Interface:Node",
      "info": {"props": {"media.class": "Audio/Sink", "node.name": "hdmi", "node.description": "HDMI"}}})";
  struct Case {
    std::string text;
    std::vector<std::string> labels;
  };
  const std::string sink(kSink), renamed(kRenamed), other(kOther);
  // A later entry with a known id replaces the earlier one, and a null info removes it. Removing
  // an id that is not listed does nothing, and the arrays need no white space between them.
  const Case cases[] = {
      {"[" + sink + "]\n[" + renamed + "]", {"Desk speakers"}},
      {"[" + sink + "]\n\n[" + other + "]\n", {"Speakers", "HDMI"}},
      {"[" + sink + "," + other + "][{\"id\": 48, \"info\": null}]", {"HDMI"}},
      {"[" + sink + "]\n[]\n", {"Speakers"}},
      // Objects that came and went while pw-dump gathered its listing may be reported before it.
      {"[{\"id\": 63, \"info\": null}]\n[{\"id\": 61, \"info\": null}]\n[" + sink + "," + other + "]",
       {"Speakers", "HDMI"}},
      {"[{\"id\": 49, \"info\": null}]\n[" + sink + "," + other + "]\n[{\"id\": 48, \"info\": null}]", {"HDMI"}},
  };
  for (const Case& c : cases) {
    auto snap = parse_dump(c.text);
    ASSERT_TRUE(snap) << c.text << ": " << snap.error();
    std::vector<std::string> labels;
    for (const auto& s : snap->graph.sinks) labels.push_back(s.label);
    EXPECT_EQ(labels, c.labels) << c.text;
  }
  // A good first array does not rescue the text: whatever follows must be complete arrays too, or
  // the whole parse fails.
  for (std::string_view text : {"[] {}", "[] oops", "[] [1,"}) EXPECT_FALSE(parse_dump(text)) << text;
}

TEST(ParseDump, SkipsMalformedObjectsAndKeepsTheRest) {
  auto snap = parse_dump(R"([
    1, "x", {"id": "bad", "type": "PipeWire:Interface:Node"},
    {"id": 5000000000, "type": "PipeWire:Interface:Node", "info": {"props": {"media.class": "Audio/Sink"}}},
    {"id": 7, "type": "PipeWire:Interface:Node", "info": {"props": {"media.class": "Audio/Sink", "node.name": "n"},
      "params": {"Props": "oops"}}},
    {"id": 8, "type": "PipeWire:Interface:Metadata", "props": {"metadata.name": "default"}, "metadata": [{"key": 1}]}
  ])");
  ASSERT_TRUE(snap) << snap.error();
  // Only id 7 survives. 5000000000 is above 4294967295, the largest 32-bit id, and must not wrap
  // round to some other node's id. The unreadable Props cost node 7 no more than its volume, which
  // falls back to 1.0, and the metadata entry names no default.
  ASSERT_EQ(snap->graph.sinks.size(), 1u);
  EXPECT_EQ(snap->graph.sinks[0].label, "n");
  EXPECT_EQ(snap->graph.sinks[0].target_id, 7u);  // no serial: the id
  EXPECT_FLOAT_EQ(snap->graph.sinks[0].volume, 1.0f);
  EXPECT_FALSE(snap->graph.sinks[0].is_default);
}

TEST(ParseDumps, JoinsListingsPerTypeAndCountsAnObjectListedTwiceOnce) {
  auto snap = parse_dumps({
      R"([{"id": 31, "type": "PipeWire:Interface:Metadata", "props": {"metadata.name": "default"},
           "metadata": [{"subject": 0, "key": "default.audio.sink", "value": {"name": "out"}}]}])",
      R"([{"id": 48, "type": "PipeWire:Interface:Node", "info": {"props": {"media.class": "Audio/Sink", "node.name": "out"}}}])",
      R"([{"id": 48, "type": "PipeWire:Interface:Node", "info": {"props": {"media.class": "Audio/Sink", "node.name": "out"}}},
          {"id": 60, "type": "PipeWire:Interface:Link", "info": {"output-node-id": 103, "input-node-id": 48}}])",
  });
  ASSERT_TRUE(snap) << snap.error();
  ASSERT_EQ(snap->graph.sinks.size(), 1u);
  // The default's name comes from the first listing and the sink it names from the second, so this
  // holds only if the listings are joined before defaults are worked out. Node 103, the link's
  // other end, is in no listing, and that is no error.
  EXPECT_TRUE(snap->graph.sinks[0].is_default);
  // One bad listing fails the whole call, even beside a good one.
  EXPECT_FALSE(parse_dumps({"[]", "oops"}));
  // A type with no objects at all prints nothing.
  auto none = parse_dumps({"", "\n", "[]"});
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->graph.sinks.empty());
}

}  // namespace media::audio::pipewire

}  // namespace pw_dump_test
