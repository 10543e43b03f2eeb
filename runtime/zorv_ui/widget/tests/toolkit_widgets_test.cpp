// The small operations of the toolkit widgets that programs rely on.
#include <gtest/gtest.h>

#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/badge.hpp"
#include "zorv_ui/widget/button.hpp"
#include "zorv_ui/widget/card.hpp"
#include "zorv_ui/widget/chart.hpp"
#include "zorv_ui/widget/icon.hpp"
#include "zorv_ui/widget/progress_bar.hpp"
#include "zorv_ui/widget/scrollable.hpp"
#include "zorv_ui/widget/stack.hpp"
#include "zorv_ui/widget/text.hpp"
#include "zorv_ui/widget/toggle.hpp"

namespace zorv_ui::widget {
namespace toolkit_widgets_test {

// Both names are written out as literals, so a class that is renamed or moved to another namespace
// fails here. Nothing is laid out or drawn, which is why the containers and the card can be built
// with null children.
TEST(ToolkitWidgets, TypeNamesFollowTheirModules) {
  struct Case {
    WidgetBox w;
    std::string_view full;
    std::string_view short_name;
  };
  // Filled with push_back because a braced initialiser list would have to copy its elements, and a
  // case owns its widget through a move-only box.
  std::vector<Case> cases;
  cases.push_back({std::make_unique<Row>(), "zorv_ui::widget::row::Row", "Row"});
  cases.push_back({std::make_unique<Column>(), "zorv_ui::widget::column::Column", "Column"});
  cases.push_back({Container::with_child(nullptr), "zorv_ui::widget::container::Container", "Container"});
  cases.push_back({Scrollable::with_child(nullptr), "zorv_ui::widget::scrollable::Scrollable", "Scrollable"});
  cases.push_back({card::surface("t", nullptr, nullptr), "zorv_ui::widget::card::Card", "Card"});
  cases.push_back({std::make_unique<Spacer>(), "zorv_ui::widget::spacer::Spacer", "Spacer"});
  cases.push_back({std::make_unique<Text>("x"), "zorv_ui::widget::text::Text", "Text"});
  cases.push_back({std::make_unique<Badge>(), "zorv_ui::widget::badge::Badge", "Badge"});
  cases.push_back({std::make_unique<IconWidget>(), "zorv_ui::widget::icon::IconWidget", "IconWidget"});
  cases.push_back({std::make_unique<Button>("b", "B"), "zorv_ui::widget::button::Button", "Button"});
  cases.push_back({std::make_unique<Toggle>(false), "zorv_ui::widget::toggle::Toggle", "Toggle"});
  cases.push_back({std::make_unique<ProgressBar>(0.5), "zorv_ui::widget::progress_bar::ProgressBar", "ProgressBar"});
  cases.push_back({std::make_unique<Sparkline>(), "zorv_ui::widget::chart::Sparkline", "Sparkline"});
  for (const auto& c : cases) {
    EXPECT_EQ(c.w->widget_type_name(), c.full);
    EXPECT_EQ(c.w->type_name(), c.short_name);
  }
}

// A leaf that was never laid out has no valid place yet, so it must report itself dirty, and one
// layout pass must clear that. Spacer, for example, starts with its laid-out flag false and sets
// it in apply_layout.
TEST(ToolkitWidgets, FreshLeavesReportADirtyLayoutUntilTheirFirstLayout) {
  auto col = std::make_unique<Column>();
  std::vector<Widget*> leaves;
  auto add = [&](WidgetBox w) {
    // The raw pointer is taken before the box is moved into the column, since afterwards the box
    // is empty.
    leaves.push_back(w.get());
    col->push(std::move(w));
  };
  add(std::make_unique<Sparkline>());
  add(std::make_unique<IconWidget>());
  add(std::make_unique<Badge>("On", std::uint8_t{0}));
  add(std::make_unique<ProgressBar>(0.3));
  add(std::make_unique<Spacer>());
  for (Widget* w : leaves) EXPECT_TRUE(w->is_layout_dirty()) << w->type_name();
  // Moving the column hands over ownership without moving the widgets themselves, so the pointers
  // in `leaves` stay valid as long as the harness lives.
  testing::Harness h(std::move(col), {300, 300});
  h.layout();
  for (Widget* w : leaves) EXPECT_FALSE(w->is_layout_dirty()) << w->type_name();
}

// Spacer draws nothing and answers a constant false. Badge and ProgressBar keep a mark that
// mark_drawn clears, and an animated bar asks for redraws on top of that mark.
TEST(ToolkitWidgets, SpacerNeverNeedsARedrawAndBadgeAndProgressClearTheirMarks) {
  Spacer spacer;
  EXPECT_FALSE(spacer.needs_redraw());
  Badge badge("On", std::uint8_t{0});
  EXPECT_TRUE(badge.needs_redraw());
  badge.mark_drawn();
  EXPECT_FALSE(badge.needs_redraw());
  ProgressBar bar(0.5);
  bar.mark_drawn();
  EXPECT_FALSE(bar.needs_redraw());
  bar.set_animated(true);
  bar.mark_drawn();
  EXPECT_TRUE(bar.needs_animation_frame());
  EXPECT_TRUE(bar.needs_redraw());  // animating keeps asking
  // Pausing ends the animation's own request. The mark is cleared once more after it, so the last
  // two checks see only what a paused bar asks for.
  bar.set_paused(true);
  bar.mark_drawn();
  EXPECT_FALSE(bar.needs_animation_frame());
  EXPECT_FALSE(bar.needs_redraw());
}

// A text remembers the sizes it was measured at; each change of its words or its look must be
// measured anew at the next layout, and going back must give the first size again.
TEST(ToolkitWidgets, ATextIsLaidOutAtTheSizeOfWhatItNowShows) {
  auto col = std::make_unique<Column>();
  auto owned = std::make_unique<Text>("On");
  Text* text = owned.get();
  // Without wrapping, the width follows the words alone and is not broken up to fit the column.
  text->set_wrap(false);
  col->push(std::move(owned));
  testing::Harness h(std::move(col), {600, 200});
  h.layout();
  // Kept as a copy, because the later layouts give the widget new rectangles and every comparison
  // goes back to this first one.
  const Rect on = text->get_rect();
  ASSERT_GT(on.width(), 0.0);

  text->set_text("Open files and links with");
  h.layout();
  const Rect longer = text->get_rect();
  EXPECT_GT(longer.width(), on.width() * 3);

  // The width must be exactly the first one again. A size still held from the longer words would
  // show up here.
  text->set_text("On");
  h.layout();
  EXPECT_DOUBLE_EQ(text->get_rect().width(), on.width());

  // The words stay the same and only the weight changes, so a remembered size looked up by the
  // words alone would give the old width.
  text->set_weight(text_render::Weight::bold);
  h.layout();
  EXPECT_GT(text->get_rect().width(), on.width());

  // Height is compared because it grows with the font size whatever the words are. The weight is
  // still bold at this point.
  text->set_size(28);
  h.layout();
  EXPECT_GT(text->get_rect().height(), on.height() * 1.5);
}

// Two things decide whether a button is enabled: its own mark, and whether its bound action is
// among the unavailable ones. Each is tested on a button of its own so that neither hides the
// other.
TEST(ToolkitWidgets, ButtonEnabledFollowsItsMarkAndItsBoundAction) {
  const BoundAction action{"settings.section:about", "backup", "Back up"};
  Button unbound("b", "B");
  EXPECT_TRUE(unbound.is_enabled());
  unbound.set_enabled(false);
  EXPECT_FALSE(unbound.is_enabled());

  Button bound("c", "C");
  bound.on_action(action);
  EXPECT_TRUE(bound.has_action_control_bindings());
  // The call passes the whole set of unavailable actions. Naming this action disables the button,
  // and the empty set further down enables it again without a call to set_enabled.
  bound.refresh_control_action_availability({.unavailable = {action}});
  EXPECT_FALSE(bound.is_enabled());
  // A press on a disabled button must be refused and also leave no invocation behind that a later
  // take would hand over.
  EXPECT_FALSE(testing::press(bound));
  EXPECT_FALSE(bound.take_control_invocation());
  bound.refresh_control_action_availability({});
  EXPECT_TRUE(bound.is_enabled());
}

// The left and top edges belong to the button, the right and bottom ones do not, so two buttons
// that touch never both claim a point. The one-pixel offsets keep the other coordinate inside, so
// only the edge under test decides.
TEST(ToolkitWidgets, ButtonPointerShapeOnlyInsideTheHalfOpenRectangle) {
  auto col = std::make_unique<Column>();
  auto b = std::make_unique<Button>("b", "Button");
  Button* button = b.get();
  col->push(std::move(b));
  testing::Harness h(std::move(col), {300, 100});
  h.layout();
  const Rect r = button->get_rect();
  EXPECT_EQ(button->cursor_at(r.x0, r.y0), kCursorPointer);
  EXPECT_EQ(button->cursor_at(r.x1, r.y0 + 1), std::nullopt);
  EXPECT_EQ(button->cursor_at(r.x0 + 1, r.y1), std::nullopt);
}

// The fixed width acts as a lower bound: "Open" stays at 120, while the long label pushes its
// button past 200. The upper check of 400 lies well below the 600 of the window, so a button
// stretched to the column would fail it. The height stays at 40 in both.
TEST(ToolkitWidgets, AFixedSizeButtonWidensForALabelThatWouldNotFit) {
  auto col = std::make_unique<Column>();
  col->stretch_children = true;  // as a card's stack does; the buttons keep their own width
  auto short_label = std::make_unique<Button>("short", "Open");
  short_label->with_fixed_size(120, 40);
  Button* fits = short_label.get();
  auto long_label = std::make_unique<Button>("long", "Open current workspace app rules");
  long_label->with_fixed_size(120, 40);
  Button* widens = long_label.get();
  col->push(std::move(short_label));
  col->push(std::move(long_label));
  testing::Harness h(std::move(col), {600, 200});
  h.layout();
  EXPECT_DOUBLE_EQ(fits->get_rect().width(), 120.0);
  EXPECT_DOUBLE_EQ(fits->get_rect().height(), 40.0);
  EXPECT_GT(widens->get_rect().width(), 200.0) << "the label was cut";
  EXPECT_LT(widens->get_rect().width(), 400.0) << "stretched to the column";
  EXPECT_DOUBLE_EQ(widens->get_rect().height(), 40.0);
}

// The third constructor argument comes back as the invocation's document key. Taking the
// invocation empties the button, so the second take finds nothing and one press cannot be carried
// out twice.
TEST(ToolkitWidgets, PressedButtonHandsOverOneInvocationWithItsDocumentKey) {
  auto b = std::make_unique<Button>("network.connect.Home", "Connect", "network.connect.Home");
  ASSERT_TRUE(testing::press(*b));
  auto inv = b->take_control_invocation();
  ASSERT_TRUE(inv);
  EXPECT_EQ(inv->control_id, "network.connect.Home");
  EXPECT_EQ(inv->document_key, "network.connect.Home");
  EXPECT_FALSE(b->take_control_invocation());
}

// The payload is a JSON string naming the control, so the quotes inside the id arrive escaped and
// must be decoded before the comparison with open "x".
TEST(ToolkitWidgets, ControlButtonHandlerRunsForItsInvokeOperationOnly) {
  int runs = 0;
  auto col = std::make_unique<Column>();
  auto b = std::make_unique<Button>("open \"x\"", "Open");
  b->set_handler([&] { ++runs; });
  col->push(std::move(b));
  col->push(std::make_unique<Button>("other", "Other"));
  OperationRequest req;
  req.body = {.mode = kModeEffect, .kind = "zorv.ui.control.invoke", .payload = R"("open \"x\"")"};
  EXPECT_TRUE(std::holds_alternative<Handled>(col->route_operation(req)));
  EXPECT_EQ(runs, 1);
  // This button exists but has no handler, so the column answers NotHandled and the first button's
  // counter stays at 1.
  req.body.payload = R"("other")";
  EXPECT_TRUE(std::holds_alternative<NotHandled>(col->route_operation(req)));
  EXPECT_EQ(runs, 1);
  // The kinds are gathered in a set, so a kind is listed once however many buttons report it.
  EXPECT_EQ(col->resource_operation_handlers(), std::set<std::string>{"zorv.ui.control.invoke"});
}

// A flip by the user goes from the toggle into the cell at once, while a change made in the cell
// reaches the toggle only at its next sync.
TEST(ToolkitWidgets, ToggleDefaultsItsIdAndPublishesFlipsIntoItsCell) {
  Toggle plain(false);
  EXPECT_EQ(plain.control_id(), "toggle");
  auto cell = local_state::new_flag(0);
  auto bound = Toggle::from_state(cell);
  bound->with_id("a11y.high_contrast");
  // The given id replaces the default "toggle", which two toggles in one view would otherwise
  // share.
  EXPECT_EQ(bound->control_id(), "a11y.high_contrast");
  ASSERT_TRUE(testing::press(*bound));
  EXPECT_TRUE(cell.get());
  auto inv = bound->take_control_invocation();
  ASSERT_TRUE(inv);
  EXPECT_EQ(inv->value, ControlValue{true});
  cell.set(false);  // another writer
  SyncContext ctx;
  bound->sync(ctx);
  EXPECT_FALSE(bound->value());
  wake::LoopWaker::current()->shut_down();
}

TEST(ToolkitWidgets, ScrollableScrollsByWheelAndRevealsADescendant) {
  auto col = std::make_unique<Column>();
  col->gap_vertical = 10;
  col->stretch_children = true;
  col->fill_width = true;
  Text* last = nullptr;
  // The 39 gaps of 10 pixels between 40 lines make 390 pixels, already more than the window's 200,
  // so there is something to scroll whatever height the font gives a line.
  for (int i = 0; i < 40; ++i) {
    auto t = std::make_unique<Text>("Line " + std::to_string(i));
    last = t.get();
    col->push(std::move(t));
  }
  auto scroll = Scrollable::with_child(std::move(col));
  Scrollable* s = scroll.get();
  testing::Harness h(std::move(scroll), {200, 200});
  h.layout();
  EXPECT_GT(s->max_offset(), 0);
  EventContext ctx;
  s->handle_event(Wheel{0, 2, 50, 50}, 1.0, ctx);
  EXPECT_TRUE(ctx.handled);
  EXPECT_GT(s->offset(), 0);
  // A second context and the offset from before: the pointer at 500, 500 lies outside the 200 by
  // 200 window, so this wheel event must not scroll.
  EventContext outside;
  const double before = s->offset();
  s->handle_event(Wheel{0, 2, 500, 500}, 1.0, outside);
  EXPECT_EQ(s->offset(), before);
  EXPECT_TRUE(s->reveal_descendant(last));
  // The rectangles are compared after a new layout, so they reflect the offset that revealing the
  // last line chose. Half a pixel is allowed for rounding.
  h.layout();
  EXPECT_LE(last->get_rect().y1, s->get_rect().y1 + 0.5);
  EXPECT_EQ(as<Scrollable>(*s), s);
  auto node = s->accessibility();
  ASSERT_TRUE(node);
  // The scroll area has a node, but one without words or actions of its own.
  EXPECT_FALSE(node->label || node->value || node->description);
  EXPECT_TRUE(node->actions.empty());
}

TEST(ToolkitWidgets, TestHelpersFindReadAndPress) {
  auto content = std::make_unique<Column>();
  content->push(std::make_unique<Text>("Connected"));
  content->push(std::make_unique<Badge>("Online", std::uint8_t{0}));
  content->push(std::make_unique<Button>("network.forget", "Forget"));
  auto root = card::surface("Wi-Fi", std::make_unique<Toggle>(true), std::move(content));
  // Texts come in tree order with the card's title first. Badge and button labels count as text,
  // and the toggle adds nothing.
  EXPECT_EQ(testing::texts(*root), (std::vector<std::string>{"Wi-Fi", "Connected", "Online", "Forget"}));
  EXPECT_TRUE(testing::contains_text(*root, "Online"));
  EXPECT_EQ(testing::find_by_type(*root, "Button").size(), 1U);
  EXPECT_NE(testing::find_first<Toggle>(*root), nullptr);
  EXPECT_TRUE(testing::press(*root, "network.forget"));
  EXPECT_FALSE(testing::press(*root, "missing"));
  // The invocation is taken from the card, which shows that it travels up from the button inside
  // the content.
  EXPECT_EQ(root->take_control_invocation()->control_id, "network.forget");
}

}  // namespace zorv_ui::widget

}  // namespace toolkit_widgets_test
