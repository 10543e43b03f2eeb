/*
 * These tests drive an InputRouter over a small tree of fake widgets and check where focus,
 * pointer capture, typed text and tooltips end up. The container fake passes events down and keeps
 * the path in the event context, and the control fake records what arrives, so a test can tell
 * both who got an event and under which path. The router keeps its state between calls, so the
 * order of the dispatches within a test matters. Every test starts with its own tree and router.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "zorv_ui/focus/input_router.hpp"

namespace zorv_ui::focus {
namespace input_router_test {

using namespace zorv_ui::widget;

// A control that records what reaches it.
class FakeControl final : public Widget {
 public:
  FakeControl(std::string id, Rect rect, bool focusable = true) : m_id(std::move(id)), m_rect(rect), m_focusable(focusable) {}
  std::string_view widget_type_name() const override { return "test::FakeControl"; }
  std::string_view type_name() const override { return "FakeControl"; }
  layout::NodeId build_layout(layout::LayoutContext&) override { return 0; }
  void apply_layout(layout::LayoutContext&, Point) override {}
  void draw(const draw::DrawArgs&) override {}
  Rect get_rect() const override { return m_rect; }
  std::optional<std::string> control_id() const override { return m_id; }
  bool is_focusable() const override { return m_focusable; }
  bool is_enabled() const override { return enabled; }
  void set_focus(bool f) override {
    focused = f;
    focus_changes.push_back(f);
  }
  bool has_focus() const override { return focused; }
  bool wants_pointer_capture() const override { return keep_capture; }
  std::optional<std::string> tooltip_text() const override { return tooltip; }
  // Actions other than activate are refused with false and leave the count alone, so the count
  // shows exactly how often the control was activated.
  bool perform_action(Action a, const ActionData&, ActionOrigin) override {
    if (a != Action::activate) return false;
    ++activations;
    return true;
  }
  // Everything delivered is recorded before any check, including a press outside the rectangle, so
  // the size of the record counts deliveries and not handled events. A move or a release never
  // sets the handled flag here.
  void handle_event(const Event& e, double, EventContext& ctx) override {
    events.push_back(e);
    // A copy is stored, because the container pops its index off the same path as soon as this
    // call returns.
    paths.push_back(ctx.path);
    if (const auto* b = std::get_if<PointerButton>(&e); b && b->pressed && m_rect.contains(b->x, b->y)) {
      if (capture_on_press) ctx.capture_pointer();
      ctx.handled = true;
    }
    if (std::holds_alternative<TextEntry>(e)) ctx.handled = true;
  }

  bool enabled = true;
  bool focused = false;
  bool capture_on_press = false;
  // Answered by wants_pointer_capture, so a test can change the answer between two dispatches.
  bool keep_capture = false;
  int activations = 0;
  std::optional<std::string> tooltip;
  std::vector<bool> focus_changes;
  std::vector<Event> events;
  // Entry i is the path under which entry i of the recorded events arrived; the two vectors grow
  // together.
  std::vector<TreePath> paths;

 private:
  std::string m_id;
  Rect m_rect;
  bool m_focusable;
};

class FakeBox final : public Widget {
 public:
  std::string_view widget_type_name() const override { return "test::FakeBox"; }
  std::string_view type_name() const override { return "FakeBox"; }
  layout::NodeId build_layout(layout::LayoutContext&) override { return 0; }
  void apply_layout(layout::LayoutContext&, Point) override {}
  void draw(const draw::DrawArgs&) override {}
  // Large enough to hold every position the tests use, so (500, 500) is inside the box but on none
  // of the controls.
  Rect get_rect() const override { return {0, 0, 1000, 1000}; }
  // The list is a view of the vector, so adding a child afterwards can leave an earlier list
  // dangling.
  ChildList children() const override { return ChildList(std::span<const WidgetBox>(kids)); }
  ChildListMut children_mut() override { return ChildListMut(std::span<const WidgetBox>(kids)); }
  void handle_event(const Event& e, double scale, EventContext& ctx) override {
    std::uint32_t i = 0;
    for (auto& k : kids) {
      // Once a child has handled the event its later siblings do not see it, except for pointer
      // moves, which go to every child.
      if (ctx.handled && !std::holds_alternative<PointerMove>(e)) break;
      // The index is pushed for the length of one child's call and then popped, so each child sees
      // its own path: the first child of a box that is itself third in the root sees {2, 0}.
      ctx.path.push_back(i++);
      k->handle_event(e, scale, ctx);
      ctx.path.pop_back();
    }
  }
  FakeControl& add(std::string id, Rect r, bool focusable = true) {
    kids.push_back(std::make_unique<FakeControl>(std::move(id), r, focusable));
    // The reference is to the heap object and not to the vector's slot, so it stays valid when
    // later additions make the vector grow. The cast is sound because the last element was created
    // just above.
    return static_cast<FakeControl&>(*kids.back());
  }
  FakeBox& add_box() {
    kids.push_back(std::make_unique<FakeBox>());
    return static_cast<FakeBox&>(*kids.back());
  }
  std::vector<WidgetBox> kids;
};

Key press(NamedKey k, bool shift = false) { return Key{.key = k, .shift = shift}; }
Key release(NamedKey k) { return Key{.key = k, .released = true}; }

// search field, a label, a nested group with a toggle and a disabled slider, then a button.
struct Tree {
  FakeBox root;
  // These pointers borrow from the root's children. They survive a reordering of the child vector,
  // which moves only the owning boxes, and end with the tree.
  FakeControl* search;
  FakeControl* label;
  FakeControl* toggle;
  FakeControl* slider;
  FakeControl* button;
  Tree() {
    // Rectangles are given as corners (x0, y0, x1, y1). The resulting paths are {0} search, {1}
    // label, {2, 0} toggle, {2, 1} slider and {3} button.
    search = &root.add("settings.search", {0, 0, 200, 30});
    label = &root.add("label", {0, 40, 200, 60}, false);
    auto& group = root.add_box();
    toggle = &group.add("toggle", {0, 70, 50, 90});
    slider = &group.add("slider", {0, 100, 200, 120});
    button = &root.add("apply", {0, 130, 80, 160});
    slider->enabled = false;
  }
};

// Four strokes for three stops: the label is not focusable and the slider is disabled, so the
// fourth stroke has to come back to the search field.
TEST(InputRouter, TabWalksFocusableEnabledWidgetsInTreeOrderAndWraps) {
  Tree t;
  InputRouter r;
  std::vector<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    r.dispatch(t.root, press(NamedKey::tab), 1.0);
    seen.push_back(r.focused_id().value_or("-"));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"settings.search", "toggle", "apply", "settings.search"}));
  // Going backwards from the first stop wraps to the last one.
  r.dispatch(t.root, press(NamedKey::tab, true), 1.0);
  EXPECT_EQ(r.focused_id(), "apply");
  EXPECT_TRUE(t.button->focused);
  EXPECT_FALSE(t.search->focused);
  EXPECT_EQ(r.focused(), (TreePath{3}));
  r.dispatch(t.root, release(NamedKey::tab), 1.0);  // the release does not move on
  EXPECT_EQ(r.focused_id(), "apply");
}

// Each key is pressed and released, so two strokes must give two activations; acting on the
// release as well would give four.
TEST(InputRouter, EnterOrSpaceActivatesTheFocusedWidgetOncePerStroke) {
  Tree t;
  InputRouter r;
  r.focus_path(t.root, {2, 0});
  for (NamedKey k : {NamedKey::enter, NamedKey::space}) {
    r.dispatch(t.root, press(k), 1.0);
    r.dispatch(t.root, release(k), 1.0);
  }
  EXPECT_EQ(t.toggle->activations, 2);
  EXPECT_EQ(t.button->activations, 0);
}

TEST(InputRouter, PrimaryPressFocusesWhatIsUnderThePointer) {
  Tree t;
  InputRouter r;
  r.dispatch(t.root, PointerButton{.button = 0, .pressed = true, .x = 20, .y = 140}, 1.0);
  EXPECT_EQ(r.focused_id(), "apply");
  // Device pixels at scale 2 land on the same logical point.
  r.dispatch(t.root, PointerButton{.button = 0, .pressed = true, .x = 20, .y = 160}, 2.0);
  // (20, 160) at scale 2 is (10, 80), inside the toggle's 70 to 90. Without the scaling, y = 160
  // would miss the button too, since its bottom edge is exclusive.
  EXPECT_EQ(r.focused_id(), "toggle");
  // A press on no control clears the focus, and the widget that had it is told so.
  r.dispatch(t.root, PointerButton{.button = 0, .pressed = true, .x = 500, .y = 500}, 1.0);
  EXPECT_EQ(r.focused_id(), std::nullopt);
  EXPECT_FALSE(t.toggle->focused);
}

TEST(InputRouter, CaptureSendsPointerEventsToTheCapturerUntilRelease) {
  Tree t;
  InputRouter r;
  t.button->capture_on_press = true;
  r.dispatch(t.root, PointerButton{.pressed = true, .x = 10, .y = 140}, 1.0);
  ASSERT_EQ(r.capture(), (TreePath{3}));
  // Counted after the press, so anything the search field saw of the press itself does not disturb
  // the comparison.
  const auto before = t.search->events.size();
  r.dispatch(t.root, PointerMove{.x = 10, .y = 10}, 1.0);  // over the search field
  EXPECT_EQ(t.search->events.size(), before);
  EXPECT_EQ(t.button->paths.back(), (TreePath{3}));
  r.dispatch(t.root, PointerButton{.pressed = false, .x = 10, .y = 10}, 1.0);
  EXPECT_EQ(r.capture(), std::nullopt);
  // The same position as during the capture; only the release in between makes the move reach the
  // search field.
  r.dispatch(t.root, PointerMove{.x = 10, .y = 10}, 1.0);
  EXPECT_GT(t.search->events.size(), before);
}

TEST(InputRouter, AWidgetThatStillWantsTheCaptureKeepsItPastTheRelease) {
  Tree t;
  InputRouter r;
  t.button->capture_on_press = true;
  t.button->keep_capture = true;  // an open dropdown
  r.dispatch(t.root, PointerButton{.pressed = true, .x = 10, .y = 140}, 1.0);
  r.dispatch(t.root, PointerButton{.pressed = false, .x = 10, .y = 140}, 1.0);
  EXPECT_TRUE(r.capture().has_value());
  t.button->keep_capture = false;
  // This press is outside the button, so the fake does not ask for the capture again, and with the
  // flag cleared the release can end it.
  r.dispatch(t.root, PointerButton{.pressed = true, .x = 500, .y = 500}, 1.0);
  r.dispatch(t.root, PointerButton{.pressed = false, .x = 500, .y = 500}, 1.0);
  EXPECT_FALSE(r.capture().has_value());
}

TEST(InputRouter, TypedTextGoesToTheFocusedWidgetOnly) {
  Tree t;
  InputRouter r;
  // With nothing focused, the text must not fall to the first control in the tree.
  r.dispatch(t.root, TextEntry{"x"}, 1.0);
  EXPECT_TRUE(t.search->events.empty());
  r.focus_path(t.root, {0});
  const auto res = r.dispatch(t.root, TextEntry{"x"}, 1.0);
  EXPECT_TRUE(res.handled);
  EXPECT_EQ(t.search->events.size(), 1U);
  EXPECT_TRUE(t.button->events.empty());
}

TEST(InputRouter, FocusFollowsItsControlAcrossARebuild) {
  Tree t;
  InputRouter r;
  r.focus_path(t.root, {3});
  // The rebuilt tree has the button first.
  auto rebuilt = std::make_unique<Tree>();
  // Rotating by three puts the button at {0} and the search field at {1}, so the old path {3} now
  // names the nested group and only the id still finds the button.
  std::rotate(rebuilt->root.kids.begin(), rebuilt->root.kids.begin() + 3, rebuilt->root.kids.end());
  r.revalidate(rebuilt->root);
  EXPECT_EQ(r.focused(), (TreePath{0}));
  EXPECT_TRUE(rebuilt->button->focused);
  // Rebuilt again with the control in the same place: the new widget holds the focus too, and a
  // press on it keeps it there.
  auto same = std::make_unique<Tree>();
  std::rotate(same->root.kids.begin(), same->root.kids.begin() + 3, same->root.kids.end());
  // Path and id are both unchanged here, but the widget is a new object that starts unfocused, so
  // revalidating has to set its focus even though the router's own record stays the same.
  r.revalidate(same->root);
  EXPECT_EQ(r.focused(), (TreePath{0}));
  EXPECT_TRUE(same->button->focused);
  (void)r.dispatch(same->root, PointerButton{0, true, 10, 140}, 1.0);
  EXPECT_TRUE(same->button->focused);
  // A tree without that control drops the focus.
  FakeBox empty;
  r.revalidate(empty);
  EXPECT_EQ(r.focused(), std::nullopt);
  EXPECT_EQ(r.focused_id(), std::nullopt);
}

TEST(InputRouter, TooltipShowsAfterThePointerRests) {
  Tree t;
  InputRouter r;
  t.button->tooltip = "Apply the change";
  const auto t0 = InputRouter::Clock::now();
  // Times are passed in by hand, so the test covers the delay without sleeping.
  r.dispatch(t.root, PointerMove{.x = 10, .y = 140}, 1.0, t0);
  EXPECT_EQ(r.tooltip(t.root, t0), std::nullopt);
  EXPECT_EQ(r.tooltip_deadline(t0), t0 + InputRouter::kTooltipDelay);
  // Exactly the full delay already counts as rested; from then on there is no deadline left to
  // wait for.
  const auto later = t0 + InputRouter::kTooltipDelay;
  const auto tip = r.tooltip(t.root, later);
  ASSERT_TRUE(tip.has_value());
  EXPECT_EQ(tip->text, "Apply the change");
  EXPECT_EQ(r.tooltip_deadline(later), std::nullopt);
}

}  // namespace zorv_ui::focus

}  // namespace input_router_test
