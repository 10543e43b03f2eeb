/*
 * Pins down the flexbox engine's results in exact numbers, with a fake text leaf in place of a
 * real font. The fixture's helpers create nodes and record each text's length under its node id;
 * computing the tree calls back into that table and logs the query. Children are created before
 * the parent that lists them, so a root comes last.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "zorv_ui/layout/flex.hpp"

namespace zorv_ui::layout {
namespace flex_test {

// A text-like leaf: `chars` glyphs 10 wide, 20 high per line, wrapping at the width it is given.
Size text_like(double chars, const MeasureQuery& q) {
  // 30 glyphs are 300 wide; offered 200 they take 200 and wrap to ceil(1.5) = 2 lines, 40 high. A
  // known width wins over the available one, even when it is wider than the text.
  const double natural = chars * 10;
  double width = natural;
  if (q.known_width) {
    width = *q.known_width;
  } else if (q.available_width.is_definite()) {
    width = std::min(natural, q.available_width.value);
  }
  // A width of zero counts as one line, which avoids dividing by zero.
  const double lines = width > 0 ? std::ceil(natural / width) : 1;
  return {width, q.known_height.value_or(lines * 20)};
}

struct FlexTest : ::testing::Test {
  LayoutTree tree;
  std::vector<double> chars;  // per node; 0 = not text
  // Grows with every measure call and is not emptied by clearing the tree.
  std::vector<MeasureQuery> queries;

  FlexTest() {
    tree.set_measure([this](NodeId n, const MeasureQuery& q) {
      queries.push_back(q);
      // The checked lookup throws if a measured node has no length recorded, so nodes must come
      // from the helpers below.
      return text_like(chars.at(n), q);
    });
  }
  NodeId text(double n, Style s = {}) {
    const NodeId id = tree.new_leaf(s, true);
    chars.resize(id + 1, 0);
    chars[id] = n;
    return id;
  }
  // An unmeasured leaf: its size comes from style alone, and the zero only keeps the table in step
  // with the node ids.
  NodeId box(Style s) {
    const NodeId id = tree.new_leaf(s);
    chars.resize(id + 1, 0);
    return id;
  }
  NodeId node(Style s, std::initializer_list<NodeId> kids) {
    const NodeId id = tree.new_node(s, std::vector<NodeId>(kids));
    chars.resize(id + 1, 0);
    return id;
  }
  static Style fixed(double w, double h) {
    Style s;
    s.width = Dimension::points(w);
    s.height = Dimension::points(h);
    return s;
  }
};

TEST_F(FlexTest, ColumnStacksChildrenWithGapAndPaddingAndStretchesThem) {
  Style col;
  col.gap = 12;
  col.padding = Edges::symmetric(16, 8);
  Style h30;
  h30.height = Dimension::points(30);
  const NodeId a = box(h30);
  const NodeId b = box(h30);
  const NodeId root = node(col, {a, b});
  tree.compute(root, {400, 300});
  const auto la = tree.layout(a);
  const auto lb = tree.layout(b);
  EXPECT_EQ(la.x, 16);
  EXPECT_EQ(la.y, 8);
  // The stretched width is the root's 400 less 16 of padding on each side.
  EXPECT_EQ(la.width, 368);
  EXPECT_EQ(lb.y, 8 + 30 + 12);
  EXPECT_EQ(tree.content_size(root).height, 8 + 30 + 12 + 30 + 8);
}

TEST_F(FlexTest, SpacerInARowTakesTheFreeSpaceBetweenLabelAndFixedControl) {
  Style row;
  row.direction = Direction::row;
  row.gap = 4;
  row.align_items = Align::center;
  Style grow;
  grow.flex_grow = 1;
  const NodeId label = text(5);
  const NodeId spacer = box(grow);
  const NodeId control = box(fixed(220, 30));
  const NodeId root = node(row, {label, spacer, control});
  tree.compute(root, {600, 40});
  EXPECT_EQ(tree.layout(label).width, 50);
  EXPECT_EQ(tree.layout(label).y, 10);  // centred: (40 - 20) / 2
  EXPECT_EQ(tree.layout(spacer).x, 54);
  // The two gaps take 4 each, leaving 322 for the spacer; it ends at 376, and one more gap puts
  // the control at 380.
  EXPECT_EQ(tree.layout(spacer).width, 600 - 50 - 220 - 8);
  EXPECT_EQ(tree.layout(control).x, 600 - 220);
}

TEST_F(FlexTest, TextInAnOverfullRowShrinksAndWraps) {
  Style row;
  row.direction = Direction::row;
  Style col;
  const NodeId t1 = text(30);  // 300 natural
  const NodeId t2 = text(30);
  const NodeId r = node(row, {t1, t2});
  const NodeId root = node(col, {r});
  tree.compute(root, {400, 400});
  // The row is 200 too wide for its 400, and equal sizes with the default shrink of 1 give up 100
  // each. The height must then be measured again at the narrower width, which the two-line check
  // proves.
  EXPECT_NEAR(tree.layout(t1).width, 200, 0.5);
  EXPECT_NEAR(tree.layout(t2).x, 200, 0.5);
  EXPECT_EQ(tree.layout(t1).height, 40);  // two lines
  EXPECT_EQ(tree.layout(r).height, 40);
}

struct MinHeightCase {
  double text_height_lines;
  double expected;
};

TEST_F(FlexTest, PercentWidthAndMinimumHeightApplyToMeasuredLeaves) {
  // A leaf 100 % wide with an automatic height and a minimum of 40.
  for (const auto& c : std::vector<MinHeightCase>{{1, 40}, {3, 60}}) {
    // Ids are indices into the tree, so the length table is cleared along with it before the next
    // case reuses them.
    tree.clear();
    chars.clear();
    Style s;
    s.width = Dimension::percent(100);
    s.min_height = Dimension::points(40);
    // 26 glyphs fill one 260 wide line exactly. One line is 20 high and is raised to the minimum
    // of 40; three lines give 60, which the minimum leaves alone.
    const NodeId leaf = text(c.text_height_lines * 26, s);  // 260 wide limit → n lines
    const NodeId root = node(Style{}, {leaf});
    tree.compute(root, {260, 500});
    EXPECT_EQ(tree.layout(leaf).width, 260);
    EXPECT_EQ(tree.layout(leaf).height, c.expected);
  }
}

TEST_F(FlexTest, ScrollingNodeKeepsChildrenAtNaturalSizeAndShrinksInItsParent) {
  Style col;
  Style scroll;
  scroll.scroll = true;
  scroll.flex_grow = 1;
  Style tall;
  tall.height = Dimension::points(500);
  const NodeId header = box(fixed(100, 50));
  const NodeId content = box(tall);
  const NodeId viewport = node(scroll, {content});
  const NodeId root = node(col, {header, viewport});
  tree.compute(root, {300, 200});
  EXPECT_EQ(tree.layout(viewport).y, 50);
  // The header keeps 50 of the 200, so the viewport gets 150 although its content is 500 high.
  // Without the scroll flag the content would count towards the viewport's size in the column.
  EXPECT_EQ(tree.layout(viewport).height, 150);
  EXPECT_EQ(tree.layout(content).height, 500);
  EXPECT_EQ(tree.content_size(viewport).height, 500);
}

TEST_F(FlexTest, MaximumWidthAndCentredAlignment) {
  Style col;
  col.align_items = Align::center;
  Style capped;
  capped.width = Dimension::percent(100);
  capped.max_width = Dimension::points(120);
  capped.height = Dimension::points(10);
  const NodeId a = box(capped);
  const NodeId root = node(col, {a});
  tree.compute(root, {400, 100});
  // The full width of 400 is cut to the maximum of 120 before centring, so x is (400 - 120) / 2.
  EXPECT_EQ(tree.layout(a).width, 120);
  EXPECT_EQ(tree.layout(a).x, 140);
}

TEST_F(FlexTest, LeafInAnUnsizedRowIsMeasuredWithoutAWidthLimit) {
  Style row;
  row.direction = Direction::row;
  const NodeId t = text(8);
  const NodeId r = node(row, {t});
  Style col;
  col.align_items = Align::start;
  const NodeId root = node(col, {r});
  tree.compute(root, {1000, 100});
  EXPECT_EQ(tree.layout(r).width, 80);
  bool saw_unlimited = false;
  // A query counts as unlimited only if it has neither a known width nor a definite available one.
  for (const auto& q : queries) saw_unlimited |= !q.known_width && !q.available_width.is_definite();
  EXPECT_FALSE(saw_unlimited);  // the column offers its definite width
  EXPECT_EQ(tree.layout(t).width, 80);
}

TEST_F(FlexTest, NodeThatWasNotLaidOutAnswersZero) {
  const NodeId a = box(fixed(10, 10));
  EXPECT_EQ(tree.layout(a).width, 0);
  // Covers an id beyond the end of the tree as well as a node that exists but was never computed.
  EXPECT_EQ(tree.layout(999).width, 0);
}

}  // namespace zorv_ui::layout

}  // namespace flex_test
