/*
 * Builds widget trees with the builders and reads back their gaps, widths, texts and sizes;
 * nothing is laid out or drawn. `child` and `count` walk a tree, and the tests then downcast with
 * `static_cast`, which checks nothing at run time, so each cast has to name the type the builder
 * really makes. The expected metrics are written as literals, so a changed constant in the header
 * shows up here as a failure.
 */
#include "lib/ui_builders.hpp"

#include <gtest/gtest.h>

#include "zorv_ui/widget/stack.hpp"
#include "zorv_ui/widget/text.hpp"

namespace ui_builders_test {

namespace w = zorv_ui::widget;

// The reference points into the parent's tree, so the parent has to outlive it. An index past the
// end throws, which ends the test with a failure instead of reading a child that is not there.
const w::Widget& child(const w::Widget& parent, std::size_t index) {
  std::size_t i = 0;
  for (const w::Widget& c : parent.children()) {
    // The old value of `i` is compared: for index 2 the first two children are passed over and the
    // third is returned.
    if (i++ == index) return c;
  }
  throw std::out_of_range("no such child");
}

std::size_t count(const w::Widget& parent) {
  std::size_t n = 0;
  for (const w::Widget& c : parent.children()) {
    (void)c;
    ++n;
  }
  return n;
}

TEST(UiBuilders, SettingRowBoxesItsControl220WideWithAGapOf4) {
  const auto row = ui::setting_row("Volume", ui::text("x"));
  const auto& r = static_cast<const w::Row&>(*row);
  EXPECT_EQ(r.gap_horizontal, 4.0F);
  // An `ASSERT` rather than an `EXPECT`: the test stops here on a wrong count, before children 1
  // and 2 are fetched.
  ASSERT_EQ(count(r), 3U);
  EXPECT_EQ(child(r, 1).type_name(), "Spacer");
  const auto& box = static_cast<const w::Container&>(child(r, 2));
  EXPECT_EQ(box.width, 220.0F);
  EXPECT_TRUE(box.fixed_width);
}

TEST(UiBuilders, LabelledAndDescribedRowsSetNoGapAndNoControlBox) {
  const auto labelled = ui::labelled_row("Name", ui::text("x"));
  EXPECT_FALSE(static_cast<const w::Row&>(*labelled).gap_horizontal.has_value());
  // The control stands in the row itself; `setting_row` would have put a `Container` here.
  EXPECT_EQ(child(*labelled, 2).type_name(), "Text");

  const auto described = ui::setting_row_with_description("Title", "Says what", ui::text("x"));
  const auto& col = static_cast<const w::Column&>(*described);
  EXPECT_EQ(col.gap_vertical, 4.0F);
  EXPECT_FALSE(static_cast<const w::Row&>(child(col, 0)).gap_horizontal.has_value());
  EXPECT_EQ(static_cast<const w::Text&>(child(col, 1)).text(), "Says what");
  EXPECT_EQ(static_cast<const w::Text&>(child(col, 1)).size(), 12.0F);

  const auto fixed = ui::setting_row_with_description_fixed("Title", "Says what", ui::text("x"));
  // The inner `child` takes the row out of the column, the outer one the control box behind the
  // label and the spacer.
  EXPECT_EQ(static_cast<const w::Container&>(child(child(*fixed, 0), 2)).width, 220.0F);
}

TEST(UiBuilders, StacksUseTheirGapsAndKeepOrder) {
  const auto empty = ui::stack({});
  EXPECT_EQ(static_cast<const w::Column&>(*empty).gap_vertical, 12.0F);
  EXPECT_EQ(count(*empty), 0U);
  EXPECT_TRUE(static_cast<const w::Column&>(*empty).fill_width);
  EXPECT_TRUE(static_cast<const w::Column&>(*empty).stretch_children);

  ui::WidgetList items;
  items.push_back(ui::text("one"));
  items.push_back(ui::text("two"));
  const auto sections = ui::section_stack(std::move(items));
  EXPECT_EQ(static_cast<const w::Column&>(*sections).gap_vertical, 24.0F);
  EXPECT_EQ(static_cast<const w::Text&>(child(*sections, 1)).text(), "two");
}

TEST(UiBuilders, TextLooksAreDistinct) {
  struct Look {
    bool wrap;
    bool muted;
  };
  const auto look = [](ui::TextStyle style) {
    // `styled_text` returns a `Text`, so the flags can be read without a cast. Two flags give four
    // pairs and each style has its own, so the flags alone tell the looks apart; the weight is not
    // looked at.
    const auto t = ui::styled_text("x", 13, style);
    return Look{t->wrap(), t->muted()};
  };
  const Look label = look(ui::TextStyle::label);
  const Look value = look(ui::TextStyle::value);
  const Look body = look(ui::TextStyle::body);
  const Look heading = look(ui::TextStyle::heading);
  EXPECT_TRUE(label.wrap && !label.muted);
  EXPECT_TRUE(!value.wrap && !value.muted);
  EXPECT_TRUE(body.wrap && body.muted);
  EXPECT_TRUE(!heading.wrap && heading.muted);
}

TEST(ContentHeader, ShowsEyebrowTitleAndDescription) {
  // Two string literals pick the overload that builds the description line itself, since a literal
  // does not convert to a `WidgetBox`.
  const auto header = settings_app::content_header("Network", "Wi-Fi, wired connections, and VPN");
  ASSERT_EQ(count(*header), 3U);
  EXPECT_EQ(static_cast<const w::Column&>(*header).gap_vertical, 4.0F);
  const auto& eyebrow = static_cast<const w::Text&>(child(*header, 0));
  const auto& title = static_cast<const w::Text&>(child(*header, 1));
  const auto& description = static_cast<const w::Text&>(child(*header, 2));
  EXPECT_EQ(eyebrow.text(), "SETTINGS");
  EXPECT_EQ(eyebrow.size(), 12.0F);
  EXPECT_EQ(title.text(), "Network");
  EXPECT_EQ(title.size(), 24.0F);
  EXPECT_EQ(description.text(), "Wi-Fi, wired connections, and VPN");
  EXPECT_EQ(description.size(), 13.0F);
}

}  // namespace ui_builders_test
