#include <gtest/gtest.h>

#include "zorv_ui/dropdown/dropdown_model.hpp"

namespace zorv_ui::dropdown {
namespace dropdown_model_test {

using widget::NamedKey;

DropdownModel themes() { return DropdownModel({"Dark", "Light", "High Contrast"}, 0); }

TEST(DropdownModel, KeysOpenMoveChooseAndClose) {
  auto m = themes();
  EXPECT_EQ(m.handle_key(NamedKey::up, {}), Outcome::opened);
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

TEST(DropdownModel, TypeAheadJumpsToTheNextOptionWithThatLetter) {
  DropdownModel m({"Berlin", "Bern", "Paris", "Brussels"}, std::nullopt);
  m.open();
  EXPECT_EQ(m.handle_key(NamedKey::none, "b"), Outcome::moved);
  EXPECT_EQ(m.highlighted(), 1U);
  m.handle_key(NamedKey::none, "B");
  EXPECT_EQ(m.highlighted(), 3U);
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
