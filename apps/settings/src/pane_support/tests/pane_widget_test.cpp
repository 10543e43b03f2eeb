/*
 * Checks how a pane widget builds its view, passes events on and reports structural changes.
 * Layout comes first in each path: it builds the view, and until then the pane has no children and
 * events go nowhere. From then on the pane stands between its caller and a small leaf widget,
 * whose counters and flags show what got through.
 */
#include "pane_support/pane_widget.hpp"

#include <gtest/gtest.h>

#include "zorv_ui/draw/frame.hpp"

namespace pane_widget_test {

namespace w = zorv_ui::widget;

// A leaf that handles every key press and reports a structural change when told to.
class KeyLeaf final : public w::Widget {
 public:
  bool dirty = false;
  int events = 0;
  std::string_view widget_type_name() const override { return "test::KeyLeaf"; }
  std::string_view type_name() const override { return "KeyLeaf"; }
  zorv_ui::layout::NodeId build_layout(zorv_ui::layout::LayoutContext& ctx) override {
    zorv_ui::layout::Style s;
    s.height = zorv_ui::layout::Dimension::points(20);
    m_node = ctx.tree.new_leaf(s);
    return m_node;
  }
  void apply_layout(zorv_ui::layout::LayoutContext& ctx, zorv_ui::Point origin) override {
    m_rect = ctx.rect_of(m_node, origin);
  }
  void draw(const zorv_ui::draw::DrawArgs&) override {}
  void handle_event(const w::Event& e, double, w::EventContext& ctx) override {
    // Counts each event that arrives, while only key presses are marked handled. A pointer move
    // can so prove delivery without handling.
    ++events;
    if (std::holds_alternative<w::Key>(e)) ctx.handled = true;
  }
  zorv_ui::Rect get_rect() const override { return m_rect; }
  // Reports a change once and clears it, so a test can tell from `dirty` whether the pane asked
  // the tree at all.
  bool take_structure_dirty() override { return std::exchange(dirty, false); }

 private:
  zorv_ui::Rect m_rect;
  zorv_ui::layout::NodeId m_node = 0;
};

// Opens the protected controls of PaneWidget to the tests and counts how often the view is built.
class TestPane final : public settings_app::PaneWidget {
 public:
  // Not owned: it points into the view the pane holds. It is null until the first layout and is
  // set anew by each build, so it must not be kept across a rebuild.
  KeyLeaf* leaf = nullptr;
  int views = 0;
  std::string_view widget_type_name() const override { return "test::TestPane"; }
  std::string_view type_name() const override { return "TestPane"; }
  void commit_on_handled() { set_commits_on_handled(true); }
  void mark_own_dirty() { m_structure_dirty = true; }
  bool take_with_tree() { return take_structure_dirty_with_tree(); }
  bool take_own_first() { return take_structure_dirty_own_first(); }
  bool mark() const { return commit_mark(); }
  void rebuild() { request_rebuild(); }

 protected:
  w::WidgetBox build_view() override {
    ++views;
    auto l = std::make_unique<KeyLeaf>();
    leaf = l.get();
    return l;
  }
};

TEST(PaneWidget, ListsNoChildUntilBuiltThenItsContentTree) {
  TestPane pane;
  EXPECT_TRUE(pane.children().empty());
  EXPECT_TRUE(pane.get_rect().is_unset());
  zorv_ui::draw::FrameRenderer frame;
  frame.layout(pane, {400, 300});
  EXPECT_FALSE(pane.children().empty());
  EXPECT_EQ(pane.get_rect().width(), 400);
  frame.layout(pane, {400, 300});
  EXPECT_EQ(pane.views, 1);  // the view is kept until the pane asks for a new one
  // The request alone builds nothing; the new view comes with the next layout.
  pane.rebuild();
  frame.layout(pane, {400, 300});
  EXPECT_EQ(pane.views, 2);
}

TEST(PaneWidget, EventsReachTheTreeOnlyAfterLayoutAndRaiseTheCommitMark) {
  TestPane pane;
  // The tests switch this on because the commit mark checked below stands for a handled event.
  pane.commit_on_handled();
  w::EventContext ctx;
  // No view exists yet, so a key the leaf would handle comes back unhandled.
  pane.handle_event(w::Key{w::NamedKey::enter}, 1.0, ctx);
  EXPECT_FALSE(ctx.handled);
  zorv_ui::draw::FrameRenderer frame;
  frame.layout(pane, {400, 300});
  w::EventContext move;
  pane.handle_event(w::PointerMove{1, 1}, 1.0, move);  // reaches the tree, not handled
  EXPECT_EQ(pane.leaf->events, 1);
  EXPECT_FALSE(pane.mark());
  w::EventContext already;
  already.handled = true;
  // The key may still reach the leaf, but the mark is for events that became handled inside this
  // pane.
  pane.handle_event(w::Key{w::NamedKey::enter}, 1.0, already);  // handled before: no mark
  EXPECT_FALSE(pane.mark());
  w::EventContext key;
  pane.handle_event(w::Key{w::NamedKey::enter}, 1.0, key);
  EXPECT_TRUE(key.handled);
  EXPECT_TRUE(pane.mark());
}

// Goes through all eight combinations of own mark, tree mark and way of asking. With neither mark
// set the first take must give false, which also shows that layout leaves no mark behind.
TEST(PaneWidget, StructureDirtyPatterns) {
  for (const bool own : {false, true}) {
    for (const bool tree : {false, true}) {
      for (const bool own_first : {false, true}) {
        TestPane pane;
        zorv_ui::draw::FrameRenderer frame;
        // Needed before the marks are set, since the leaf does not exist until the view is built.
        frame.layout(pane, {100, 100});
        if (own) pane.mark_own_dirty();
        pane.leaf->dirty = tree;
        const auto take = [&] { return own_first ? pane.take_own_first() : pane.take_with_tree(); };
        EXPECT_EQ(take(), own || tree);
        // Own-first does not ask the tree when its own mark was set, so the tree's mark waits for
        // the next call; asking with the tree takes both at once.
        const bool left = own_first && own && tree;
        EXPECT_EQ(pane.leaf->dirty, left);
        // The second take finds something only in one of the eight cases: both marks set and
        // own-first asked. There the first call took the pane's mark and this one takes the
        // leaf's.
        EXPECT_EQ(take(), left);
      }
    }
  }
  // Without a layout there is no tree to ask, and the call must still answer false.
  TestPane unbuilt;
  EXPECT_FALSE(unbuilt.take_own_first());
}

}  // namespace pane_widget_test
