/*
 * Checks the wpctl code at two levels. The pure functions get literal status and volume text,
 * percents and hand-built command results, so they start no process. The control and reading
 * functions run against a small script that programs::set_standin_folder puts in place of the real
 * command, and which records its arguments in a file the test reads back. That setting is made
 * outside the test objects, so the tests that use it clear it again before deleting their
 * temporary folder.
 */
#include "panes/audio/wpctl.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/programs.hpp"

namespace panes::audio {
namespace wpctl_test {

// What wpctl 0.4 prints, trimmed to the parts the parser reads.
constexpr std::string_view kStatus =
    "PipeWire 'pipewire-0' [0.3.65, user@host, cookie:1]\n"
    " \u2514\u2500 Clients:\n"
    "        32. WirePlumber                         [0.3.65, user@host, pid:7]\n"
    "\n"
    "Audio\n"
    " \u251C\u2500 Devices:\n"
    " \u2502      42. Built-in Audio                      [alsa]\n"
    " \u2502  \n"
    " \u251C\u2500 Sinks:\n"
    " \u2502  *   48. Built-in Audio Analog Stereo        [vol: 0.40]\n"
    " \u2502      50. WH-1000XM4                          [vol: 0.45 MUTED]\n"
    " \u2502  \n"
    " \u251C\u2500 Sink endpoints:\n"
    " \u2502      60. Not a sink                          [vol: 1.00]\n"
    " \u251C\u2500 Sources:\n"
    " \u2502  *   49. Built-in Audio Digital Microphone   [vol: 0.75]\r\n"
    " \u2514\u2500 Streams:\n"
    "        103. Firefox\n"
    "\n"
    "Video\n"
    " \u251C\u2500 Sinks:\n"
    " \u251C\u2500 Sources:\n"
    " \u2502  *   80. Integrated Camera (V4L2)\n"
    "\n"
    "Settings\n"
    " \u2514\u2500 Default Configured Node Names:\n"
    "         0. Audio/Sink    alsa_output.analog\n";

// Beyond plain entries, the sample has a "Sink endpoints:" heading that must close the sinks, a
// carriage return before one line end, and a Video section that repeats both list headings. The
// volume and MUTED suffixes must not reach the names.
TEST(ParseWpctlStatus, ReadsTheAudioSinksAndSourcesWithTheirDefaults) {
  AudioNodeLists lists = parse_wpctl_status(kStatus);
  std::vector<AudioNode> sinks = {{"Built-in Audio Analog Stereo", 48, true}, {"WH-1000XM4", 50, false}};
  std::vector<AudioNode> sources = {{"Built-in Audio Digital Microphone", 49, true}};
  EXPECT_EQ(lists.sinks, sinks);
  // The camera listed under Video's "Sources:" is no microphone.
  EXPECT_EQ(lists.sources, sources);
  EXPECT_EQ(lists.default_sink_name(), "Built-in Audio Analog Stereo");
  EXPECT_EQ(lists.default_source_name(), "Built-in Audio Digital Microphone");
}

// Node 48 is dropped because the unindented "Interrupted" closes the list. The second "Sinks:"
// opens it again for 50, and a heading of another name closes it before 51. The last entry shows
// that tabs count as white space on both sides of the id.
TEST(ParseWpctlStatus, ListsEndAtAnUnindentedLineAndAtTheNextHeading) {
  AudioNodeLists lists = parse_wpctl_status(
      "Sinks:\n"
      "Interrupted\n"
      "  48. Not read\n"
      "Sinks:\n"
      "  * 50. Read\n"
      "  \u2502 Other heading:\n"
      "  51. Not read either\n"
      "Sources:\n"
      "\t52.\tTabbed [vol: 1]\n");
  std::vector<AudioNode> sinks = {{"Read", 50, true}};
  std::vector<AudioNode> sources = {{"Tabbed", 52, false}};
  EXPECT_EQ(lists.sinks, sinks);
  EXPECT_EQ(lists.sources, sources);
}

// No "Audio" line comes first, so the headings must open lists from the start. Entry 53 has only a
// bracket where its name should be, and 4294967296 is one past the 32-bit range. In "7. Version
// 1.2" only the first full stop ends the id.
TEST(ParseWpctlStatus, SkipsEntriesWithoutAUsableIdOrName) {
  AudioNodeLists lists = parse_wpctl_status(
      " \u251C\u2500 Sinks:\n"
      " \u2502      abc. Not a number\n"
      " \u2502      No full stop here\n"
      " \u2502      53.   [vol: 1.00]\n"
      " \u2502      4294967296. Too large\n"
      " \u2502      -1. Negative\n"
      " \u2502      4294967295. Largest\n"
      " \u2502  *   7. Version 1.2 [vol: 0.10]\n"
      " \u2502  \n");
  std::vector<AudioNode> sinks = {{"Largest", 4294967295u, false}, {"Version 1.2", 7, true}};
  EXPECT_EQ(lists.sinks, sinks);
  EXPECT_TRUE(lists.sources.empty());
  EXPECT_FALSE(lists.default_source_name());
}

// The lone byte E9 is an incomplete UTF-8 sequence, so it becomes U+FFFD and the rest of the line
// is still parsed.
TEST(ParseWpctlStatus, SurvivesBytesThatAreNotUtf8) {
  AudioNodeLists lists = parse_wpctl_status(" \u2502 Sinks:\n \u2502  * 48. Caf\xE9 [vol: 1]\n");
  ASSERT_EQ(lists.sinks.size(), 1u);
  EXPECT_EQ(lists.sinks[0].name, "Caf\uFFFD");
}

// Headset comes second but is marked default, so the default name has to follow the flag and not
// the position.
TEST(AudioNodeLists, FromGraphKeepsGraphOrderLabelsAndDefaults) {
  media::audio::AudioGraph graph;
  graph.sinks = {{.label = "Speakers", .id = 48, .is_default = false}, {.label = "Headset", .id = 71, .is_default = true}};
  graph.sources = {{.label = "Microphone", .id = 49, .is_default = true}};
  AudioNodeLists lists = AudioNodeLists::from_graph(graph);
  std::vector<AudioNode> sinks = {{"Speakers", 48, false}, {"Headset", 71, true}};
  EXPECT_EQ(lists.sinks, sinks);
  EXPECT_EQ(lists.default_sink_name(), "Headset");
  EXPECT_EQ(lists.default_source_name(), "Microphone");
}

// The number must fill its whole word, which rules out 0.5x, while 1.60 and -0.2 are clamped to 1
// and 0. std::from_chars accepts nan and inf, so only the finite check turns those away.
TEST(ParseWpctlGetVolume, ReadsTheLevelOfTheFirstLineWithinZeroToOne) {
  struct Case {
    std::string_view text;
    std::optional<float> level;
  } cases[] = {
      {"Volume: 0.40 [MUTED]\n", 0.4f},
      {"Volume: 0.30\n", 0.3f},
      {"Volume: 1.60\n", 1.0f},
      {"Volume: -0.2\n", 0.0f},
      {"Volume:\n", std::nullopt},
      {"Volume:   \n", std::nullopt},
      {"no colon\nVolume: 0.5\n", std::nullopt},
      {"Volume: loud\n", std::nullopt},
      {"Volume: 0.5x\n", std::nullopt},
      {"Volume: nan\n", std::nullopt},
      {"Volume: inf\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto level = parse_wpctl_get_volume(c.text);
    // Fatal on a mismatch, because *c.level below may be read only when both sides hold a value.
    ASSERT_EQ(level.has_value(), c.level.has_value()) << c.text;
    if (level) {
      EXPECT_FLOAT_EQ(*level, *c.level) << c.text;
    }
  }
}

// 40 percent must come out as "0.4" with no trailing digits, and 150 and -5 land on the bounds.
TEST(WpctlArguments, InputLevelIsThePercentClampedInItsShortestForm) {
  struct Case {
    float percent;
    std::string_view value;
  } cases[] = {{150.0f, "1"}, {40.0f, "0.4"}, {75.0f, "0.75"}, {0.0f, "0"}, {-5.0f, "0"}, {100.0f, "1"}};
  for (const auto& c : cases) {
    EXPECT_EQ(input_volume_args(c.percent), (std::vector<std::string>{"set-volume", "@DEFAULT_AUDIO_SOURCE@", std::string(c.value)}))
        << c.percent;
  }
  EXPECT_EQ(default_node_args(48), (std::vector<std::string>{"set-default", "48"}));
}

TEST(WpctlOutcome, FailuresCarryTheRunnerErrorOrTheCutStandardError) {
  bounded_command::Result runner_failed =
      std::unexpected(bounded_command::Error(bounded_command::Error::Kind::timed_out, "wpctl timed out after 5 seconds"));
  EXPECT_EQ(wpctl_outcome(runner_failed).error(), "wpctl control failed: wpctl timed out after 5 seconds");

  bounded_command::Output long_error;
  long_error.status.code = 1;
  long_error.stderr_bytes = "  " + std::string(598, 'x');  // 600 characters
  auto cut = wpctl_outcome(long_error);
  EXPECT_EQ(cut.error(), std::string(510, 'x'));  // the first 512, then trimmed

  // A failed run that printed nothing is still an error, with an empty message.
  bounded_command::Output silent;
  silent.status.code = 3;
  EXPECT_EQ(wpctl_outcome(silent).error(), "");

  // The exit status alone decides: text on standard error does not make a run fail.
  bounded_command::Output ok;
  ok.stderr_bytes = "warning";
  EXPECT_TRUE(wpctl_outcome(ok));
}

// A stand-in wpctl in the stand-in folder that records its arguments and fails for node 999.
class FakeWpctl : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/zorv-fake-wpctl-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    std::ofstream script(dir / "wpctl");
    // Each run overwrites args with one argument per line, so a test sees just the latest call.
    script << "#!/bin/sh\n"
              "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n"
              "if [ \"$2\" = 999 ]; then echo \"Node '999' not found\" >&2; exit 3; fi\n"
              "if [ \"$1\" = get-volume ]; then echo 'Volume: 0.62 [MUTED]'; fi\n";
    // Linux will not execute a file that is still open for writing, so the stream is closed before
    // any run.
    script.close();
    ::chmod((dir / "wpctl").c_str(), 0755);
    programs::set_standin_folder(dir);
  }
  void TearDown() override {
    programs::set_standin_folder(std::nullopt);
    std::filesystem::remove_all(dir);
  }
  std::string args() {
    std::ifstream in(dir / "args");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::filesystem::path dir;
};

TEST_F(FakeWpctl, ControlsRunWpctlWithTheirArgumentsAndReportItsError) {
  ASSERT_TRUE(set_default_node(48));
  EXPECT_EQ(args(), "set-default\n48\n");
  ASSERT_TRUE(set_input_volume(40.0f));
  EXPECT_EQ(args(), "set-volume\n@DEFAULT_AUDIO_SOURCE@\n0.4\n");
  // The script's echo adds a newline, which the trimming of the error takes off.
  EXPECT_EQ(set_default_node(999).error(), "Node '999' not found");
  EXPECT_EQ(read_default_input_volume(), std::optional<float>(0.62f));
  EXPECT_EQ(args(), "get-volume\n@DEFAULT_AUDIO_SOURCE@\n");
}

// A wpctl that cannot be started (here a stand-in that is not executable).
TEST(WpctlMissing, ReadingsAreNotReadAndControlsSayTheRunnerFailed) {
  char tmpl[] = "/tmp/zorv-no-wpctl-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;
  std::ofstream(dir / "wpctl") << "not a program\n";
  ::chmod((dir / "wpctl").c_str(), 0600);
  programs::set_standin_folder(dir);
  EXPECT_EQ(read_default_input_volume(), std::nullopt);
  EXPECT_TRUE(read_wpctl_status().sinks.empty());
  auto r = set_default_node(48);
  // Cleaned up before the assertion on r, since a failing ASSERT_FALSE returns from the test and
  // would skip these two lines.
  programs::set_standin_folder(std::nullopt);
  std::filesystem::remove_all(dir);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("wpctl control failed: ")) << r.error();
}

}  // namespace panes::audio

}  // namespace wpctl_test
