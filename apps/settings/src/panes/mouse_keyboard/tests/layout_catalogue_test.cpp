/*
 * Checks how keyboard layouts are read from XKB rules files into labelled options, and how that
 * list is cached. Most tests pass fixture files through read and compare the result as source and
 * label pairs, order included. Files are tried in the order given, and the built-in list answers
 * when none yields a layout. One test reads the rules installed on the machine, and the last one
 * changes a temporary copy to see when the cache parses again.
 */
#include "panes/mouse_keyboard/layout_catalogue.hpp"
#include "harness/peer_guard.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <unistd.h>
#include <chrono>

namespace layout_catalogue_test {

namespace fs = std::filesystem;
using panes::mouse_keyboard::KeyboardLayoutOption;

// A compiler cache may turn __FILE__ into a path relative to the build folder, which the test's
// working folder does not share; the source root the test runner passes is the sure way.
fs::path fixture(const char* name) {
  const char* root = std::getenv("ZORV_SOURCE_ROOT");
  const fs::path dir = root ? fs::path(root) / "apps/settings/src/panes/mouse_keyboard/tests/xkb_fixtures"
                            : fs::path(__FILE__).parent_path() / "xkb_fixtures";
  return dir / name;
}

// Flattens the options to text, so a failed comparison prints readable sources and labels.
std::vector<std::pair<std::string, std::string>> pairs(const std::vector<KeyboardLayoutOption>& list) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& o : list) out.emplace_back(o.source.to_string(), o.label);
  return out;
}

std::vector<KeyboardLayoutOption> read(std::initializer_list<fs::path> files) {
  std::vector<fs::path> list(files);
  return panes::mouse_keyboard::read_xkb_layouts_from(list);
}

TEST(LayoutCatalogue, RulesFileGivesLayoutsAndVariantsSortedCaseInsensitively) {
  // The order follows labels with case folded, beyond ASCII too: "ølu" stands before "Øyar"
  // because l precedes y, while raw code points would put the capital Ø first. Two layouts sharing
  // the label "Shared" are told apart by their source, as in "Shared · aa".
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"ca", "ca"},  // blank description: the source names it
      {"us", "English (US)"},
      {"us:dvorak", "English (US) — English (Dvorak)"},
      {"us:intl", "English (US) — intl"},  // no description: the variant's name
      {"de", "german"},
      {"rs", "Serbian & Montenegrin <Latin>"},
      {"aa", "Shared · aa"},
      {"bb", "Shared · bb"},
      {"is", "Ísland"},
      {"ax", "ølu"},
      {"fo", "Øyar"},
  };
  EXPECT_EQ(pairs(read({fixture("rules.xml")})), expected);
}

TEST(LayoutCatalogue, UnknownEntityVanishesAndCharacterReferencesDecode) {
  auto list = read({fixture("unknown_entity.xml")});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].source.to_string(), "fi");
  EXPECT_EQ(list[0].label, "Finnish layout!");
}

TEST(LayoutCatalogue, BrokenOrEmptyFilesFallThroughToTheNextFile) {
  const std::vector<std::pair<std::string, std::string>> swedish = {{"se", "Swedish"}};
  for (const char* first : {"missing.xml", "mismatched.xml", "no_layouts.xml"}) {
    // The result equals the second file's layouts alone, so a failed first file leaves no partial
    // entries behind.
    EXPECT_EQ(pairs(read({fixture(first), fixture("base_only.xml")})), swedish) << first;
  }
}

TEST(LayoutCatalogue, BuiltInListWhenNoFileYieldsALayout) {
  auto list = read({fixture("missing.xml"), fixture("mismatched.xml")});
  ASSERT_EQ(list.size(), 16u);
  // The built-in list keeps its own order: Danish is last, at index 15, where sorting by label
  // would place it before English (US).
  EXPECT_EQ(list, panes::mouse_keyboard::builtin_layouts());
  EXPECT_EQ(list[0].source.to_string(), "us");
  EXPECT_EQ(list[0].label, "English (US)");
  EXPECT_EQ(list[2].source.to_string(), "us:colemak");
  EXPECT_EQ(list[15].source.to_string(), "dk");
  EXPECT_EQ(list[15].label, "Danish");
}

TEST(LayoutCatalogue, SystemRulesListUsEnglishWhenInstalled) {
  ZORV_REQUIRE_PEER(fs::exists(panes::mouse_keyboard::kXkbRulesFiles[0]), "the xkb-data package is not installed (no XKB rules)");
  auto list = panes::mouse_keyboard::read_xkb_layouts();
  // The installed list varies between systems, so the test sets a lower bound instead of an exact
  // count.
  ASSERT_GT(list.size(), 100u);
  auto us = std::find_if(list.begin(), list.end(), [](const auto& o) { return o.source.to_string() == "us"; });
  ASSERT_NE(us, list.end());
  EXPECT_EQ(us->label, "English (US)");
  auto dvorak = std::find_if(list.begin(), list.end(), [](const auto& o) { return o.source.to_string() == "us:dvorak"; });
  ASSERT_NE(dvorak, list.end());
  // rfind with position 0 tests for a prefix; the variant's own description after the dash is left
  // open.
  EXPECT_EQ(dvorak->label.rfind("English (US) — ", 0), 0u);
}

TEST(LayoutCatalogue, ParseInputSourceTrimsLabelsAndRefusesInvalidSources) {
  // Each call appends at most one option to out, so four calls leave two entries. An empty label
  // falls back on the source text, "us:alt-intl". A source with a space is refused, and so is an
  // empty variant, which is not the same as std::nullopt: the first call passes that and gives
  // plain "us".
  std::vector<KeyboardLayoutOption> out;
  panes::mouse_keyboard::parse_input_source(out, "us", std::nullopt, "  English (US)\n");
  panes::mouse_keyboard::parse_input_source(out, "us", "alt-intl", "");
  panes::mouse_keyboard::parse_input_source(out, "u s", std::nullopt, "Broken");
  panes::mouse_keyboard::parse_input_source(out, "us", "", "Empty variant");
  const std::vector<std::pair<std::string, std::string>> expected = {{"us", "English (US)"},
                                                                     {"us:alt-intl", "us:alt-intl"}};
  EXPECT_EQ(pairs(out), expected);
}

// The catalogue is read many times while the panes and the catalogue are built: the rules files
// are parsed once, and again only when one of them changed.
TEST(LayoutCatalogue, CacheParsesOnceAndAgainAfterATouch) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("xkb-cache-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path rules = dir / "evdev.xml";
  fs::copy_file(fixture("rules.xml"), rules, fs::copy_options::overwrite_existing);
  // The second path never exists, so the cache must also cope with an absent file without parsing
  // again on every call.
  panes::mouse_keyboard::LayoutCatalogueCache cache({rules, dir / "missing.xml"});
  const auto first = cache.layouts();
  EXPECT_EQ(cache.layouts(), first);
  EXPECT_EQ(cache.parses(), 1U);
  // Moving the time five seconds ahead makes the change visible even where file times are coarse.
  // The content stays the same, so the list is equal and the parse count alone shows the second
  // reading.
  fs::last_write_time(rules, fs::last_write_time(rules) + std::chrono::seconds(5));
  EXPECT_EQ(cache.layouts(), first);
  EXPECT_EQ(cache.parses(), 2U);
  // Removing a file counts as a change too: the third parse finds no layouts and gives the
  // built-in list instead of the cached one.
  fs::remove(rules);
  EXPECT_EQ(cache.layouts(), panes::mouse_keyboard::builtin_layouts());
  EXPECT_EQ(cache.parses(), 3U);
  fs::remove_all(dir);
}

}  // namespace layout_catalogue_test
