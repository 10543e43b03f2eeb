#include <gtest/gtest.h>

#include "zorv_ui/dropdown/dropdown_model.hpp"

namespace zorv_ui::dropdown {
namespace dropdown_model_test {

using widget::NamedKey;

DropdownModel themes() { return DropdownModel({"Dark", "Light", "High Contrast"}, 0); }

TEST(DropdownModel, KeysOpenMoveChooseAndClose) {
  auto m = themes();
  EXPECT_EQ(m.handle_key(NamedKey::up), Outcome::opened);
  EXPECT_EQ(m.highlighted(), 0U);
  EXPECT_EQ(m.handle_key(NamedKey::down), Outcome::moved);
  EXPECT_EQ(m.handle_key(NamedKey::down), Outcome::moved);
  EXPECT_EQ(m.handle_key(NamedKey::down), Outcome::none);  // stays on the last option
  EXPECT_EQ(m.handle_key(NamedKey::enter), Outcome::chosen);
  EXPECT_FALSE(m.is_open());
  EXPECT_EQ(m.chosen(), 2U);
  EXPECT_EQ(*m.chosen_text(), "High Contrast");
}

TEST(DropdownModel, EscapeAndTabCloseWithoutChanging) {
  for (NamedKey key : {NamedKey::escape, NamedKey::tab}) {
    auto m = themes();
    m.open();
    m.handle_key(NamedKey::end);
    EXPECT_EQ(m.handle_key(key), Outcome::closed);
    EXPECT_EQ(m.chosen(), 0U);
    EXPECT_EQ(m.highlighted(), std::nullopt);
  }
}

TEST(DropdownModel, PointerChoosesAnOptionOrClosesOutside) {
  auto m = themes();
  EXPECT_EQ(m.click(1), Outcome::none);  // closed: a stray click does nothing
  EXPECT_EQ(m.toggle(), Outcome::opened);
  EXPECT_EQ(m.hover(2), Outcome::moved);
  EXPECT_EQ(m.click(1), Outcome::chosen);
  EXPECT_EQ(m.chosen(), 1U);
  m.toggle();
  EXPECT_EQ(m.click(std::nullopt), Outcome::closed);
  EXPECT_EQ(m.chosen(), 1U);
  m.toggle();
  EXPECT_EQ(m.click(1), Outcome::closed);  // the same option again is no change
}

DropdownModel zones() {
  return DropdownModel({"Africa/Abidjan", "America/El_Salvador", "America/New_York", "Asia/Aden", "Asia/Tokyo",
                        "Etc/Zulu", "Europe/Berlin", "Europe/Bern", "Europe/Kirov", "Europe/Paris", "UTC"},
                       10);
}

// Typing while the list is open, as a keyboard sends it: every step is one character typed (at a
// time in milliseconds after the list opened) or a key. After the steps: the highlighted entry
// (empty: none), the search's state, and what Enter then leaves chosen.
struct TypedStep {
  std::string text;                             // typed one character per call, when no key is given
  widget::NamedKey key = widget::NamedKey::none;
  int at_ms = 0;                                // when the first character comes; the rest 80 ms apart
};
struct TypedCase {
  std::string name;
  std::vector<TypedStep> steps;
  std::string highlighted;
  SearchState state;
  bool restarted = false;
};

TEST(DropdownModel, TypedTextHighlightsOnlyWhatItFindsAndEnterAppliesNothingElse) {
  using Clock = DropdownModel::Clock;
  const std::vector<TypedCase> cases{
      {"whole prefix", {{"Asia/Tok"}}, "Asia/Tokyo", SearchState::matching},
      {"a word inside, any case", {{"tokyo"}}, "Asia/Tokyo", SearchState::matching},
      {"prefix before word", {{"e"}}, "Etc/Zulu", SearchState::matching},
      {"accumulated letters", {{"europe/bern"}}, "Europe/Bern", SearchState::matching},
      {"space typed into a search", {{"new"}, {"", NamedKey::space, 300}, {" york", {}, 300}}, "America/New_York",
       SearchState::matching},
      {"backspace resets", {{"am"}, {"", NamedKey::backspace, 200}, {"paris", {}, 210}}, "Europe/Paris",
       SearchState::matching},
      {"escape resets and keeps the list", {{"am"}, {"", NamedKey::escape, 200}, {"paris", {}, 210}}, "Europe/Paris",
       SearchState::matching},
      {"arrows reset", {{"am"}, {"", NamedKey::down, 200}, {"bern", {}, 210}}, "Europe/Bern", SearchState::matching},
      {"a pause starts a new search", {{"utc"}, {"asia", {}, 2500}}, "Asia/Aden", SearchState::matching, true},
      // Found on the way ("Z" finds Etc/Zulu, "Europe/Ki" Europe/Kirov), then nothing: nothing stays lit.
      {"Zzz", {{"Zzz"}}, "", SearchState::no_match},
      {"Europe/Kiev", {{"Europe/Kiev"}}, "", SearchState::no_match},
      {"a miss after a find", {{"parx"}}, "", SearchState::no_match},
      // After the pause "/Tok" is a search of its own, which finds nothing.
      {"Asia, a pause, /Tok", {{"Asia"}, {"/Tok", {}, 320 + 1100}}, "", SearchState::no_match, true},
  };
  const Clock::time_point t0{};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = zones();
    ASSERT_EQ(m.open(), Outcome::opened);
    int last_ms = 0;
    for (const auto& step : c.steps) {
      if (step.key != NamedKey::none) {
        EXPECT_NE(m.handle_key(step.key), Outcome::closed) << "the key only touches the search";
        continue;
      }
      int at = std::max(step.at_ms, last_ms);
      for (const char ch : step.text) {
        (void)m.type(std::string(1, ch), t0 + std::chrono::milliseconds(at));
        last_ms = at;
        at += 80;
      }
    }
    ASSERT_TRUE(m.is_open());
    EXPECT_EQ(m.search_state(), c.state);
    EXPECT_EQ(m.search_restarted(), c.restarted);
    const auto lit = m.highlighted();
    EXPECT_EQ(lit ? m.options()[*lit] : std::string(), c.highlighted);
    // Enter applies the highlighted entry and nothing else.
    const bool moves = !c.highlighted.empty() && c.highlighted != "UTC";
    EXPECT_EQ(m.handle_key(NamedKey::enter), moves ? Outcome::chosen : Outcome::closed);
    EXPECT_FALSE(m.is_open());
    EXPECT_EQ(*m.chosen_text(), moves ? c.highlighted : "UTC");
  }
}

// A list without the entry typed for: "perf" over a profile list without Performance. Space
// closes it as Enter does, and the profile in force stays; the arrows start again from it.
TEST(DropdownModel, ASearchThatFindsNothingChangesNothingWhateverClosesIt) {
  for (const NamedKey key : {NamedKey::enter, NamedKey::space}) {
    DropdownModel m({"Power Saver", "Balanced"}, 1);
    m.open();
    for (const char ch : std::string("perf")) (void)m.type(std::string(1, ch), {});
    EXPECT_EQ(m.search_state(), SearchState::no_match);
    EXPECT_EQ(m.highlighted(), std::nullopt);
    EXPECT_EQ(m.handle_key(key), Outcome::closed);
    EXPECT_EQ(*m.chosen_text(), "Balanced");
  }
  DropdownModel m({"Power Saver", "Balanced"}, 1);
  m.open();
  (void)m.type("perf", {});
  EXPECT_EQ(m.handle_key(NamedKey::up), Outcome::moved);
  EXPECT_EQ(m.highlighted(), 1U) << "the arrows start from the profile in force";
  EXPECT_EQ(m.search_state(), SearchState::idle);
}

TEST(DropdownModel, SpaceChoosesOnlyWithNoSearchUnderWay) {
  auto m = zones();
  m.open();
  (void)m.type(" ", {});  // the text of the Space that chooses adds nothing to a search
  EXPECT_EQ(m.search(), "");
  m.handle_key(NamedKey::up);
  EXPECT_EQ(m.handle_key(NamedKey::space), Outcome::chosen);
  EXPECT_EQ(*m.chosen_text(), "Europe/Paris");
  m.open();
  (void)m.type("Eu", {});
  EXPECT_EQ(m.handle_key(NamedKey::space), Outcome::none);
  EXPECT_TRUE(m.is_open());
  EXPECT_EQ(m.handle_key(NamedKey::escape), Outcome::none) << "Escape first ends the search";
  EXPECT_EQ(m.handle_key(NamedKey::escape), Outcome::closed);
  EXPECT_EQ(*m.chosen_text(), "Europe/Paris");
  EXPECT_EQ(m.type("utc", {}), Outcome::none) << "a closed list takes no text";
}

TEST(DropdownModel, MatchFindsPrefixesAndWordStarts) {
  struct Row {
    std::string_view option, search;
    Match expected;
  };
  const Row rows[]{
      {"Asia/Tokyo", "asia/t", Match::prefix}, {"Asia/Tokyo", "Tok", Match::word},
      {"America/Port_of_Spain", "of spain", Match::word}, {"Asia/Tokyo", "kyo", Match::none},
      {"Text Editor \u2014 org.zorv.Text", "org.z", Match::word}, {"Dark", "", Match::none},
      {"UTC", "utc+", Match::none},
  };
  for (const auto& r : rows) EXPECT_EQ(match(r.option, r.search), r.expected) << r.option << " / " << r.search;
}

TEST(DropdownModel, ChoiceFollowsTextAcrossNewOptions) {
  auto m = themes();
  m.choose_text("Light");
  m.set_options({"Light", "Dark"});
  EXPECT_EQ(m.chosen(), 0U);
  EXPECT_TRUE(m.choose_text("Sepia"));
  EXPECT_EQ(m.chosen(), std::nullopt);
  DropdownModel empty;
  EXPECT_EQ(empty.open(), Outcome::none);
}

}  // namespace zorv_ui::dropdown

}  // namespace dropdown_model_test
