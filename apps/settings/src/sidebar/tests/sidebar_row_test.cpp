/*
 * Drives single rows and whole sidebar trees through their public calls. Row tests start from a
 * cell holding kNone, send pointer, key or action input, and read the cell to see whether the row
 * asked for its pane; this works because the row's handle and the test's refer to the same state.
 * Pointer tests place the row first, since hits are judged against the rectangle that layout
 * leaves. Tree tests build the sidebar and walk its widgets to compare headings, messages and
 * rows.
 */
#include "sidebar/sidebar.hpp"
#include "sidebar/sidebar_row.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pane_support/pane.hpp"
#include "zorv_actions/door.hpp"
#include "zorv_ui/layout/layout_context.hpp"
#include "zorv_ui/text_render/text_render.hpp"
#include "zorv_ui/widget/text.hpp"

namespace sidebar_row_test {

using settings_app::Pane;
using sidebar::SidebarRow;
namespace w = zorv_ui::widget;
namespace layout = zorv_ui::layout;

// The cells start with this value, so any other value read later shows that a row published its
// pane.
constexpr std::uint8_t kNone = settings_app::kNoPane;

// An unselected row with its own cell and layout tree. The order of the members matters: row is
// built from cell and ctx from tree, and members are initialised in the order they are declared.
struct RowFixture {
  sidebar::PendingPaneCell cell = sidebar::PendingPaneCell::create(kNone);
  SidebarRow row{Pane::Network, cell, Pane::Sound};
  layout::LayoutTree tree;
  layout::LayoutContext ctx{tree};

  // Lays the row out alone at (x, y) in a box of the given size.
  void place(double x, double y, double width, double height) {
    layout::Style parent;
    parent.width = layout::Dimension::points(width);
    parent.height = layout::Dimension::points(height);
    // Each step needs the one before: the leaf must exist to become the root's child, and the tree
    // must be computed before apply_layout can read the result.
    const layout::NodeId node = row.build_layout(ctx);
    const layout::NodeId kids[] = {node};
    const layout::NodeId root = tree.new_node(parent, kids);
    tree.compute(root, {width, height});
    row.apply_layout(ctx, {x, y});
  }

  // A new context for each event, so handled and pointer_capture speak only of the event just
  // sent.
  w::EventContext send(const w::Event& e, double scale = 1.0) {
    w::EventContext c;
    row.handle_event(e, scale, c);
    return c;
  }
  // A button is pressed where the pointer last moved to; before any motion, outside every row.
  w::EventContext move(double x, double y) {
    m_pointer = {x, y};
    return send(w::PointerMove{x, y});
  }
  w::EventContext button(bool pressed, std::uint8_t which = 0) {
    return send(w::PointerButton{which, pressed, m_pointer.first, m_pointer.second});
  }
  std::pair<double, double> m_pointer{-1, -1};
};

TEST(SidebarRowGeometry, TitleWidthLimitLeavesRoomForIconAndMargins) {
  struct Case {
    double width;
    double limit;
  };
  // The limit reaches zero at a width of 72; the case of 60 checks that it does not go on to -12.
  for (const Case c : {Case{260, 188}, Case{72, 0}, Case{60, 0}, Case{100, 28}}) {
    EXPECT_DOUBLE_EQ(SidebarRow::title_width_limit(c.width), c.limit) << c.width;
  }
}

TEST(SidebarRowGeometry, MeasureAnswersKnownSizesAndAtLeastFortyHigh) {
  RowFixture f;
  layout::MeasureArgs args;
  args.known_width = 200;
  // Below the minimum of 40 on purpose, to show that a height already known is passed through as
  // it is.
  args.known_height = 33;
  EXPECT_EQ(f.row.measure(args), (zorv_ui::Size{200, 33}));

  // With no title height to go by, the padding alone gives 16, so the minimum of 40 decides.
  layout::MeasureArgs without_renderer;
  EXPECT_EQ(f.row.measure(without_renderer), (zorv_ui::Size{0, 40}));
}

TEST(SidebarRowGeometry, MeasuredHeightIsTitlePlusSixteenWhenTaller) {
  zorv_ui::text_render::TextRenderer renderer;
  for (const Pane pane : {Pane::Sound, Pane::Permissions}) {
    auto cell = sidebar::PendingPaneCell::create(kNone);
    SidebarRow row(Pane::Network, cell, pane);
    layout::MeasureArgs args;
    args.renderer = &renderer;
    args.available_width = layout::AvailableSpace::definite(120);  // narrow: long titles wrap
    // A row 120 wide leaves 120 - 72 = 48 for the title. The size comes from the row itself, so
    // any text scale the renderer applies is in both measurements.
    const double title = renderer.measure(settings_app::title(pane), row.text_style(&renderer), 48.0).height;
    const zorv_ui::Size size = row.measure(args);
    EXPECT_DOUBLE_EQ(size.height, std::max(title + 16, 40.0)) << settings_app::id(pane);
    // An available width limits the title but is not reported back as the row's width.
    EXPECT_DOUBLE_EQ(size.width, 0);
  }
}

TEST(SidebarRowGeometry, UnboundedQueriesLimitTheTitleTo184) {
  zorv_ui::text_render::TextRenderer renderer;
  auto cell = sidebar::PendingPaneCell::create(kNone);
  SidebarRow row(Pane::Network, cell, Pane::Permissions);
  layout::MeasureArgs args;
  args.renderer = &renderer;
  // Max-content is not a definite width, so measure has nothing to subtract the inset from.
  args.available_width = layout::AvailableSpace::max_content();
  const double title = renderer.measure(settings_app::title(Pane::Permissions), row.text_style(&renderer), 184.0).height;
  EXPECT_DOUBLE_EQ(row.measure(args).height, std::max(title + 16, 40.0));
}

TEST(SidebarRowLayout, ApplyLayoutPlacesTheRowAtTheParentOffset) {
  RowFixture f;
  f.place(10, 20, 200, 40);
  const zorv_ui::Rect r = f.row.get_rect();
  EXPECT_DOUBLE_EQ(r.x0, 10);
  EXPECT_DOUBLE_EQ(r.y0, 20);
  // The row fills its parent's 200, so the right edge is 10 + 200.
  EXPECT_DOUBLE_EQ(r.x1, 210);
  EXPECT_GE(r.height(), 40);
}

TEST(SidebarRowPointer, PressAndReleaseInsideActivatesOnce) {
  RowFixture f;
  f.place(0, 0, 200, 40);
  // The first motion into the row changes its hover state, which is why it counts as handled.
  EXPECT_TRUE(f.move(10, 10).handled);
  const auto press = f.button(true);
  EXPECT_TRUE(press.handled);
  // With the pointer captured, motion and release outside the row can still reach it.
  EXPECT_TRUE(press.pointer_capture.has_value());
  EXPECT_EQ(f.cell.get(), kNone);  // a press alone selects nothing
  EXPECT_TRUE(f.button(false).handled);
  EXPECT_EQ(f.cell.get(), static_cast<std::uint8_t>(Pane::Sound));
  EXPECT_FALSE(f.row.pressed());
}

TEST(SidebarRowPointer, ReleaseOutsideCancelsThePress) {
  RowFixture f;
  f.place(0, 0, 200, 40);
  f.move(10, 10);
  f.button(true);
  EXPECT_TRUE(f.move(500, 10).handled);  // hover ends
  // Handled even out here, because it ends a press that the row had taken; it just does not
  // activate.
  EXPECT_TRUE(f.button(false).handled);
  EXPECT_FALSE(f.row.pressed());
  EXPECT_EQ(f.cell.get(), kNone);
}

TEST(SidebarRowPointer, PressSurvivesAnExcursionOutside) {
  RowFixture f;
  f.place(0, 0, 200, 40);
  f.move(10, 10);
  f.button(true);
  // Leaving with the button held does not cancel the press; where the button comes up decides.
  f.move(500, 10);
  f.move(10, 10);
  f.button(false);
  EXPECT_EQ(f.cell.get(), static_cast<std::uint8_t>(Pane::Sound));
}

TEST(SidebarRowPointer, StrayEventsChangeNothing) {
  RowFixture f;
  f.place(0, 0, 200, 40);
  f.move(10, 10);
  EXPECT_FALSE(f.button(false).handled);  // release without a press
  EXPECT_FALSE(f.button(true, 2).handled);  // secondary button
  EXPECT_FALSE(f.move(11, 11).handled);  // hover unchanged
  // A second row that has seen no motion, so its press is sent at (-1, -1), outside its rectangle.
  RowFixture g;
  g.place(0, 0, 200, 40);
  EXPECT_FALSE(g.button(true).handled);  // not hovered, not pressed
  EXPECT_EQ(g.cell.get(), kNone);
}

TEST(SidebarRowPointer, EdgesAreOutsideAndScaleDividesPointerPositions) {
  RowFixture f;
  f.place(0, 0, 200, 40);
  EXPECT_EQ(f.row.cursor_at(10, 10), std::optional<w::CursorShape>(w::kCursorPointer));
  // The right and bottom edges do not belong to the row: x = 200 already misses a row that runs
  // from 0 to 200.
  EXPECT_EQ(f.row.cursor_at(200, 10), std::nullopt);
  EXPECT_EQ(f.row.cursor_at(10, f.row.get_rect().y1), std::nullopt);
  EXPECT_FALSE(f.move(200, 10).handled);
  EXPECT_FALSE(f.row.hovered());
  // Undivided, x = 300 would miss the 200 wide row, so the hover proves that the scale was
  // applied.
  EXPECT_TRUE(f.send(w::PointerMove{300, 20}, 2.0).handled);  // 150, 10 in logical pixels
  EXPECT_TRUE(f.row.hovered());
}

TEST(SidebarRowKeys, EnterAndSpaceActivateOnlyWithFocusAndOnThePress) {
  struct Case {
    w::NamedKey key;
    bool focused;
    bool released;
    bool activates;
  };
  const Case cases[] = {
      {w::NamedKey::enter, true, false, true},   {w::NamedKey::space, true, false, true},
      {w::NamedKey::enter, false, false, false}, {w::NamedKey::space, false, false, false},
      {w::NamedKey::enter, true, true, false},   {w::NamedKey::tab, true, false, false},
  };
  for (const Case& c : cases) {
    // A new row and cell for each case, so an earlier activation cannot pass for the current one.
    // No layout is run, as keys depend on focus and not on the rectangle.
    RowFixture f;
    f.row.set_focus(c.focused);
    w::Key key;
    key.key = c.key;
    key.released = c.released;
    const auto ctx = f.send(key);
    // A key that does not activate stays unhandled, Tab on a focused row included.
    EXPECT_EQ(ctx.handled, c.activates);
    EXPECT_EQ(f.cell.get(), c.activates ? static_cast<std::uint8_t>(Pane::Sound) : kNone);
  }
}

TEST(SidebarRowActions, PlainActivationSelectsOtherActionsDoNot) {
  RowFixture f;
  EXPECT_FALSE(f.row.perform_action(w::Action::focus, {}, w::ActionOrigin::assistive));
  EXPECT_EQ(f.cell.get(), kNone);
  // The row has been neither placed nor focused, so the action depends on neither.
  EXPECT_TRUE(f.row.perform_action(w::Action::activate, {}, w::ActionOrigin::assistive));
  EXPECT_EQ(f.cell.get(), static_cast<std::uint8_t>(Pane::Sound));
}

TEST(SidebarRowAccessibility, NodeNamesThePaneAndItsOpenAddress) {
  auto cell = sidebar::PendingPaneCell::create(kNone);
  SidebarRow selected(Pane::Sound, cell, Pane::Sound);
  selected.set_focus(true);
  const auto node = selected.accessibility();
  ASSERT_TRUE(node.has_value());
  // Spelled out here instead of calling the function the row uses, so a change in the address form
  // fails the test.
  const std::string address = zorv_actions::door::ActionAddress{"settings.section:sound", "open"}.encode();
  EXPECT_EQ(node->role, w::Role::list_item);
  // Pins the number as well as the name, so a reordered enum is noticed.
  EXPECT_EQ(static_cast<int>(node->role), 20);
  EXPECT_EQ(node->label, "Sound");
  EXPECT_EQ(node->action_address, address);
  EXPECT_EQ(node->string_id, address);
  EXPECT_EQ(node->numeric_id, sidebar::accessibility_numeric_id(address));
  EXPECT_TRUE(node->focused);
  EXPECT_TRUE(node->selected);
  EXPECT_EQ(node->selection_state, std::optional<bool>(true));
  EXPECT_FALSE(node->description.has_value());
  EXPECT_FALSE(node->value.has_value());
  EXPECT_EQ(selected.get_state(), "active");
  EXPECT_EQ(selected.control_id(), "Sound");

  SidebarRow other(Pane::Network, cell, Pane::Sound);
  EXPECT_EQ(other.get_state(), "inactive");
  EXPECT_FALSE(other.accessibility()->selected);
}

TEST(SidebarRowAccessibility, NumericIdIsFnv1aOfTheAddressAndATrailingFF) {
  // FNV-1a 64 of the single byte 0xFF, and of "a" then 0xFF, worked out by hand.
  std::uint64_t h = 14695981039346656037ULL;
  // The rounds are written out again here, so the function is not checked against itself. Empty
  // text still goes through one round, for the 0xFF byte.
  h ^= 0xFF;
  h *= 1099511628211ULL;
  EXPECT_EQ(sidebar::accessibility_numeric_id(""), h);
  std::uint64_t a = 14695981039346656037ULL;
  a ^= 'a';
  a *= 1099511628211ULL;
  a ^= 0xFF;
  a *= 1099511628211ULL;
  EXPECT_EQ(sidebar::accessibility_numeric_id("a"), a);
}

// ---- the sidebar tree ----

// The texts of a tree, in tree order.
void collect(const w::Widget& widget, std::vector<std::string>& texts, std::vector<std::string>& rows) {
  // The type name decides the downcast, so this holds only while no other widget class reports the
  // same name.
  if (widget.type_name() == "Text") texts.push_back(static_cast<const w::Text&>(widget).text());
  if (widget.type_name() == "SidebarRow") rows.push_back(std::string(settings_app::id(static_cast<const SidebarRow&>(widget).pane())));
  // A parent is visited before its children, so both lists come out in reading order.
  for (const w::Widget& child : widget.children()) collect(child, texts, rows);
}

TEST(SidebarTree, BrowseModeShowsFiveHeadingsAndAllRows) {
  auto cell = sidebar::PendingPaneCell::create(kNone);
  for (const char* query : {"", "  \t "}) {
    const auto tree = sidebar::build_sidebar(Pane::Network, query, cell);
    std::vector<std::string> texts;
    std::vector<std::string> rows;
    collect(*tree, texts, rows);
    // Row titles do not appear here, because a row draws its title itself and holds no Text child.
    EXPECT_EQ(texts, (std::vector<std::string>{"CONNECTIVITY", "DEVICES", "SYSTEM", "ACCOUNTS & PERMISSIONS",
                                               "MAINTENANCE"}));
    // Asserted, since rows[7] below would be out of range in a shorter list.
    ASSERT_EQ(rows.size(), 22U);
    EXPECT_EQ(rows.front(), "network");
    EXPECT_EQ(rows[7], "printers");
    EXPECT_EQ(rows.back(), "about");
  }
}

TEST(SidebarTree, SearchModeShowsResultsOrTheNoMatchLine) {
  auto cell = sidebar::PendingPaneCell::create(kNone);
  std::vector<std::string> texts;
  std::vector<std::string> rows;
  // The tree is a temporary that is gone after this statement; collect copies the strings, so the
  // lists stay valid.
  collect(*sidebar::build_sidebar(Pane::Network, "vpn", cell), texts, rows);
  EXPECT_EQ(texts, std::vector<std::string>{"RESULTS"});
  EXPECT_EQ(rows, std::vector<std::string>{"network"});

  // collect only appends, so the lists have to be emptied before the second search.
  texts.clear();
  rows.clear();
  collect(*sidebar::build_sidebar(Pane::Network, " Xyzzy ", cell), texts, rows);
  EXPECT_EQ(texts, (std::vector<std::string>{"RESULTS", "No settings match \u201cXyzzy\u201d"}));
  EXPECT_TRUE(rows.empty());
}

TEST(SidebarTree, SelectedRowIsBuiltSelectedInBothModes) {
  auto cell = sidebar::PendingPaneCell::create(kNone);
  // The search has to be one that finds the selected pane; with that pane filtered out the count
  // would be 0.
  for (const char* query : {"", "sound"}) {
    const auto tree = sidebar::build_sidebar(Pane::Sound, query, cell);
    int selected = 0;
    // A lambda cannot name itself, so it is handed itself as self in order to recurse. The
    // explicit void is needed because self is called before a return type could be deduced.
    const auto visit = [&](const w::Widget& widget, const auto& self) -> void {
      if (widget.type_name() == "SidebarRow" && static_cast<const SidebarRow&>(widget).selected()) {
        ++selected;
        EXPECT_EQ(static_cast<const SidebarRow&>(widget).pane(), Pane::Sound);
      }
      for (const w::Widget& child : widget.children()) self(child, self);
    };
    visit(*tree, visit);
    EXPECT_EQ(selected, 1) << query;
  }
}

}  // namespace sidebar_row_test
