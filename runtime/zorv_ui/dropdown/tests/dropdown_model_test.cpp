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
  return DropdownModel({"Africa/Abidjan", "America/El_Salvador", "America/New_York", "Asia/Tokyo", "Europe/Berlin",
                        "Europe/Bern", "Europe/Paris", "UTC"},
                       7);
}

// Typing while the list is open: every step is either typed text (at a time in milliseconds
// after the list opened) or a key; the highlight after the last step, and what Enter then does.
struct TypedStep {
  std::string text;                             // typed, when no key is given
  widget::NamedKey key = widget::NamedKey::none;
  int at_ms = 0;
};
struct TypedCase {
  std::string name;
  std::vector<TypedStep> steps;
  std::string highlighted;  // after the steps
};

TEST(DropdownModel, TypedTextFindsTheFirstEntryByPrefixOrWord) {
  using Clock = DropdownModel::Clock;
  const std::vector<TypedCase> cases{
      {"whole prefix", {{"Asia/Tok"}}, "Asia/Tokyo"},
      {"one stroke at a time", {{"a", {}, 0}, {"s", {}, 100}, {"i", {}, 200}, {"a", {}, 300}, {"/T", {}, 400}},
       "Asia/Tokyo"},
      {"a word inside, any case", {{"tokyo"}}, "Asia/Tokyo"},
      {"prefix before word", {{"e"}}, "Europe/Berlin"},
      {"accumulated letters", {{"europe/bern", {}, 0}}, "Europe/Bern"},
      {"space typed into a search", {{"new", {}, 0}, {"", NamedKey::space, 50}, {" ", {}, 50}, {"york", {}, 90}},
       "America/New_York"},
      {"no match leaves the highlight", {{"Zzz"}}, "UTC"},
      {"a miss after a find keeps the find", {{"par", {}, 0}, {"x", {}, 10}}, "Europe/Paris"},
      {"pause starts a new search", {{"utc", {}, 0}, {"asia", {}, 2500}}, "Asia/Tokyo"},
      {"no pause adds to the search", {{"e", {}, 0}, {"u", {}, 300}, {"r", {}, 600}, {"o", {}, 900}, {"pe/p", {}, 1200}},
       "Europe/Paris"},
      {"backspace resets", {{"am", {}, 0}, {"", NamedKey::backspace, 10}, {"paris", {}, 20}}, "Europe/Paris"},
      {"escape resets and keeps the list", {{"am", {}, 0}, {"", NamedKey::escape, 10}, {"paris", {}, 20}},
       "Europe/Paris"},
      {"arrows reset", {{"am", {}, 0}, {"", NamedKey::down, 10}, {"bern", {}, 20}}, "Europe/Bern"},
  };
  const Clock::time_point t0{};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = zones();
    ASSERT_EQ(m.open(), Outcome::opened);
    for (const auto& step : c.steps) {
      if (step.key == NamedKey::none) {
        (void)m.type(step.text, t0 + std::chrono::milliseconds(step.at_ms));
      } else {
        EXPECT_NE(m.handle_key(step.key), Outcome::closed) << "the key only touches the search";
      }
    }
    ASSERT_TRUE(m.is_open());
    ASSERT_TRUE(m.highlighted().has_value());
    EXPECT_EQ(m.options()[*m.highlighted()], c.highlighted);
    // Enter applies the highlighted entry and nothing else.
    const bool moves = c.highlighted != "UTC";
    EXPECT_EQ(m.handle_key(NamedKey::enter), moves ? Outcome::chosen : Outcome::closed);
    EXPECT_EQ(*m.chosen_text(), c.highlighted);
  }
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
