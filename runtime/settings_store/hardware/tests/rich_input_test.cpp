/*
 * Pins how normalise_sources cleans a list of keyboard sources and settles the active one, so that
 * the active source ends up in the list. The table sets both fields, runs the call and compares
 * both; a second test checks that unrelated settings survive.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings_store/hardware/rich_input.hpp"

namespace rich_input_test {

using settings_store::hardware::RichInputConfig;

struct SourceCase {
  const char* name;
  std::string active;
  std::vector<std::string> sources;
  std::string expected_active;
  std::vector<std::string> expected_sources;
};

TEST(NormaliseSources, ShapesTheSourceListAndKeepsTheActiveSourceInIt) {
  // The limit of four decides what happens to an active source missing from the list. "fr" is
  // appended to two sources, but "es", fifth of five, is cut off and finds no room, so the first
  // source, "us", becomes active instead.
  const SourceCase cases[] = {
      {"already normal", "de", {"us", "de"}, "de", {"us", "de"}},
      {"empty list takes the active source", "de", {}, "de", {"de"}},
      {"nothing usable falls back to us", "", {}, "us", {"us"}},
      {"invalid active takes the first source", "bad source", {"fr", "de"}, "fr", {"fr", "de"}},
      {"white space trimmed", " de ", {" us", "de\t"}, "de", {"us", "de"}},
      {"duplicates dropped, first stays", "us", {"us", "de", "us", "de"}, "us", {"us", "de"}},
      {"invalid entries dropped", "us", {"us", "", "a:b:c", ":x", "x:", "de:neo"}, "us", {"us", "de:neo"}},
      {"at most four kept in order", "us", {"us", "de", "fr", "it", "es"}, "us", {"us", "de", "fr", "it"}},
      {"active outside the list joins at the end", "fr", {"us", "de"}, "fr", {"us", "de", "fr"}},
      {"full list makes the first source active", "es", {"us", "de", "fr", "it", "es"}, "us", {"us", "de", "fr", "it"}},
      {"variants kept", "us:dvorak", {"us:dvorak", "us"}, "us:dvorak", {"us:dvorak", "us"}},
  };
  for (const auto& c : cases) {
    RichInputConfig config;
    config.primary_layout = c.active;
    config.sources = c.sources;
    config.normalise_sources();
    EXPECT_EQ(config.primary_layout, c.expected_active) << c.name;
    EXPECT_EQ(config.sources, c.expected_sources) << c.name;
  }
}

TEST(NormaliseSources, LeavesEveryOtherSettingAlone) {
  RichInputConfig config;
  config.pointer_speed = 0.9;
  config.touchpad_natural_scroll = false;
  config.compose_key = "ralt";
  config.adaptive_acceleration = false;
  config.sources = {"de", "de"};
  // Copied after the settings above are changed, so a reset of one of them would show. The
  // duplicate "de" is dropped, then the active "us" joins at the end.
  RichInputConfig expected = config;
  expected.primary_layout = "us";
  expected.sources = {"de", "us"};
  config.normalise_sources();
  EXPECT_EQ(config, expected);
}

}  // namespace rich_input_test
