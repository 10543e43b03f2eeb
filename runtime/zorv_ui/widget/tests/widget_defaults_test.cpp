// The default operations of the widget interface, checked through a mock widget that records
// every call it receives, so the tests see which widget was asked what and in which order.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "zorv_ui/draw/draw_args.hpp"
#include "zorv_ui/widget/widget.hpp"

namespace zorv_ui::widget {
namespace widget_defaults_test {

using Log = std::vector<std::string>;

// Each logged override first writes "name.call" into the log, then gives the answer set in its
// field or falls back to the default of Widget. The whole tree shares one log, so the order of
// calls between different widgets can be read from it.
class Mock : public Widget {
 public:
  // Only a reference to the log is kept, so the log must outlive the widget and all children added
  // to it.
  Mock(std::string name, Log& log) : m_name(std::move(name)), m_log(log) {}

  // Returns the new child so that calls can be chained for deeper trees, as in
  // root.add("b").add("b1"). The reference stays valid when `kids` grows, because the child lives
  // on the heap and only its box moves.
  Mock& add(std::string name) {
    kids.push_back(std::make_unique<Mock>(std::move(name), m_log));
    return static_cast<Mock&>(*kids.back());
  }

  // Answers that replace the defaults when set.
  std::optional<bool> redraw;
  std::optional<bool> layout_dirty;
  std::optional<bool> anim;
  std::optional<bool> commit;
  std::optional<ValidationAnswer> validation;
  std::optional<RouteAnswer> route;
  std::optional<Deadline> deadline;
  std::optional<ControlInvocation> invocation;
  std::optional<std::string> tooltip;
  std::optional<AccessNode> node;
  std::vector<std::string> kinds;
  bool action_answer = false;
  Rect rect;
  std::vector<WidgetBox> kids;

  std::string_view widget_type_name() const override { return "test::Mock"; }
  std::string_view type_name() const override { return "Mock"; }
  layout::NodeId build_layout(layout::LayoutContext&) override { return 0; }
  void apply_layout(layout::LayoutContext&, Point) override {}
  void draw(const draw::DrawArgs&) override { rec("draw"); }
  Rect get_rect() const override {
    rec("get_rect");
    return rect;
  }
  // The two child lists are logged under different names, so a test can tell which of them a
  // default operation walked.
  ChildList children() const override {
    rec("children");
    return ChildList(std::span<const WidgetBox>(kids));
  }
  ChildListMut children_mut() override {
    rec("children_mut");
    return ChildListMut(std::span<const WidgetBox>(kids));
  }
  // This answer is not logged, and neither are the accessibility node and the wake deadline, so
  // tests of those check results only.
  std::vector<std::string> operation_kinds() const override { return kinds; }
  std::optional<std::string> tooltip_text() const override {
    rec("tooltip_text");
    return tooltip;
  }
  std::optional<AccessNode> accessibility() const override { return node; }
  bool perform_action(Action, const ActionData&, ActionOrigin) override {
    rec("perform_action");
    return action_answer;
  }
  // Unset and false differ: an unset field runs the default, which may ask the children, while
  // false answers at once without asking them.
  bool needs_redraw() override {
    rec("needs_redraw");
    return redraw ? *redraw : Widget::needs_redraw();
  }
  bool is_layout_dirty() override {
    rec("is_layout_dirty");
    return layout_dirty ? *layout_dirty : Widget::is_layout_dirty();
  }
  bool needs_animation_frame() const override {
    rec("needs_animation_frame");
    return anim ? *anim : Widget::needs_animation_frame();
  }
  bool needs_commit() const override {
    rec("needs_commit");
    return commit ? *commit : Widget::needs_commit();
  }
  std::optional<Deadline> next_wake_deadline() const override {
    return deadline ? deadline : Widget::next_wake_deadline();
  }
  std::optional<ControlInvocation> take_control_invocation() override {
    rec("take_control_invocation");
    // Taking empties the field, so the next call falls through to the default and asks the
    // children.
    if (invocation) return std::exchange(invocation, std::nullopt);
    return Widget::take_control_invocation();
  }
  ValidationAnswer validate_operation(const OperationBody& r) override {
    rec("validate");
    return validation ? *validation : Widget::validate_operation(r);
  }
  // Logs and then always runs the default, which turns the answer of validate_operation into the
  // result. Setting `validation` is therefore enough to steer it.
  InvokeAnswer invoke_resource_operation_v2(const OperationBody& r) override {
    rec("invoke");
    return Widget::invoke_resource_operation_v2(r);
  }
  RouteAnswer route_operation(const OperationRequest& r) override {
    rec("route");
    return route ? *route : Widget::route_operation(r);
  }

 private:
  // Const, because const queries are logged too. Writing through the reference member is allowed
  // there.
  void rec(std::string_view what) const { m_log.push_back(m_name + "." + std::string(what)); }
  std::string m_name;
  Log& m_log;
};

// Only the calls of one kind, in order.
Log calls(const Log& log, std::string_view what) {
  Log out;
  for (const auto& e : log) {
    // The dot makes the whole call name count: asking for "draw" must not also match
    // "p.needs_redraw".
    if (e.ends_with("." + std::string(what))) out.push_back(e);
  }
  return out;
}

// The log is declared before the root because members are built in that order and the root binds
// to it. Each test gets a new fixture and so an empty log.
struct WidgetDefaults : ::testing::Test {
  Log log;
  Mock root{"root", log};
};

// A new leaf must be laid out and drawn at least once, so these two questions default to true
// while the others default to nothing.
TEST_F(WidgetDefaults, LeafWithoutChildrenAnswersTheEmptyDefaultsButRedrawAndLayoutDirty) {
  EXPECT_TRUE(root.needs_redraw());
  EXPECT_TRUE(root.is_layout_dirty());
  EXPECT_FALSE(root.needs_commit());
  EXPECT_FALSE(root.needs_animation_frame());
  EXPECT_FALSE(root.next_wake_deadline());
  EXPECT_FALSE(root.reveal_descendant(&root));
  EXPECT_FALSE(root.take_control_invocation());
  EXPECT_FALSE(root.commit_target());
  EXPECT_FALSE(root.operation_failure({}, false));
  EXPECT_TRUE(root.resource_operation_handlers().empty());
  EXPECT_TRUE(root.control_action_bindings().empty());
  // A mode other than zero is used because mode zero is declined before anything is looked at.
  EXPECT_TRUE(std::holds_alternative<NotMine>(root.validate_operation({.mode = 1})));
  EXPECT_TRUE(std::holds_alternative<NotHandled>(root.route_operation({.body = {.mode = 1}})));
}

// A leaf passes on its own layout dirtiness. Once it has a child, the children decide: the clean
// child gives false although the root is marked dirty.
TEST_F(WidgetDefaults, LeafLayoutNeedsMeasureAnswersItsOwnLayoutDirtiness) {
  for (bool dirty : {true, false}) {
    root.layout_dirty = dirty;
    EXPECT_EQ(root.layout_needs_measure(), dirty);
  }
  auto& child = root.add("a");
  child.layout_dirty = false;
  root.layout_dirty = true;  // with children, the own answer is not consulted
  EXPECT_FALSE(root.layout_needs_measure());
}

struct AnyChildCase {
  std::vector<std::optional<bool>> children;  // none: the child has no children of its own (true)
  bool expected;
  std::vector<std::string> asked;
};

// With answers false, true, true the parent asks c0 and c1 and stops, so c2 never appears in the
// log. The order of the children therefore matters to anything that counts on being asked.
TEST_F(WidgetDefaults, RedrawAndLayoutDirtyStopAskingAfterTheFirstTrueChild) {
  const std::vector<AnyChildCase> cases = {
      {{false, false}, false, {"c0", "c1"}},
      {{false, true, true}, true, {"c0", "c1"}},
      {{true, false}, true, {"c0"}},
      {{std::nullopt}, true, {"c0"}},  // a leaf child counts as needing a redraw
  };
  for (const auto& c : cases) {
    // Both questions share the same walk over the children, so one table serves both. Each pass
    // builds a new parent with a log of its own.
    for (bool redraw_question : {true, false}) {
      Log l;
      Mock parent{"p", l};
      for (std::size_t i = 0; i < c.children.size(); ++i) {
        auto& k = parent.add("c" + std::to_string(i));
        k.redraw = c.children[i];
        k.layout_dirty = c.children[i];
      }
      const bool answer = redraw_question ? parent.needs_redraw() : parent.is_layout_dirty();
      EXPECT_EQ(answer, c.expected);
      Log asked;
      for (const auto& e : calls(l, redraw_question ? "needs_redraw" : "is_layout_dirty")) {
        // Leaves out the parent's own entry and cuts "c1.needs_redraw" down to "c1" for the
        // comparison.
        if (!e.starts_with("p.")) asked.push_back(e.substr(0, e.find('.')));
      }
      EXPECT_EQ(asked, c.asked);
    }
  }
}

// The root needs a redraw because its child, a leaf with no answer set, says so by default. It
// then adds its own rectangle, which stands for everything inside, and never asks the child for
// one.
TEST_F(WidgetDefaults, CollectDamageAddsOwnRectOnlyAndDoesNotDescend) {
  root.rect = {0, 0, 100, 50};
  root.add("a").rect = {10, 10, 20, 20};
  log.clear();

  std::vector<Rect> damage;
  root.collect_damage(damage);
  ASSERT_EQ(damage.size(), 1U);
  EXPECT_EQ(damage[0], (Rect{0, 0, 100, 50}));
  EXPECT_TRUE(calls(log, "get_rect") == Log{"root.get_rect"});

  // With its only child clean, the root has no reason left to redraw and adds nothing.
  static_cast<Mock&>(*root.kids[0]).redraw = false;
  damage.clear();
  root.collect_damage(damage);
  EXPECT_TRUE(damage.empty());
}

// Collecting neither clears the need to redraw nor looks for duplicates, so the same rectangle is
// added twice.
TEST_F(WidgetDefaults, LeafCollectDamageAddsItsRectOnEveryCall) {
  root.rect = {1, 2, 3, 4};
  std::vector<Rect> damage;
  root.collect_damage(damage);
  root.collect_damage(damage);
  EXPECT_EQ(damage.size(), 2U);
}

struct RouteCase {
  std::string name;
  std::vector<RouteAnswer> children;
  // Left unset, the widget runs the default validation, which walks the children a second time.
  // The count of child lists below depends on this.
  std::optional<ValidationAnswer> own_validation;
  RouteAnswer expected;
  std::size_t children_asked;
  bool own_invoked;
};

// NotHandled passes the request to the next child, while Handled, Failed and Started end the walk.
// Only when every child has declined does the widget decide itself: Accepted becomes Handled, a
// Verdict becomes Failed with its text, and NotMine becomes NotHandled.
TEST_F(WidgetDefaults, RoutingOffersChildrenFirstAndTheFirstDecisiveAnswerWins) {
  const std::vector<RouteCase> cases = {
      {"no children, own accepts", {}, Accepted{}, Handled{}, 0, true},
      {"no children, own verdict", {}, Verdict{"bad value"}, Failed{"bad value"}, 0, true},
      {"no children, not mine", {}, std::nullopt, NotHandled{}, 0, true},
      {"second child fails", {NotHandled{}, Failed{"nope"}, Handled{}}, Accepted{}, Failed{"nope"}, 2, false},
      {"first child started", {Started{}, Failed{"x"}}, std::nullopt, Started{}, 1, false},
      {"child handled with outcome",
       {Handled{{.follow_ups = {{"k", "1"}}}}},
       std::nullopt,
       Handled{{.follow_ups = {{"k", "1"}}}},
       1,
       false},
      {"all decline, own decides", {NotHandled{}, NotHandled{}}, Verdict{"v"}, Failed{"v"}, 2, true},
  };
  for (const auto& c : cases) {
    Log l;
    Mock parent{"p", l};
    for (std::size_t i = 0; i < c.children.size(); ++i) parent.add("c" + std::to_string(i)).route = c.children[i];
    parent.validation = c.own_validation;
    const RouteAnswer got = parent.start_resource_operation_with_document({.body = {.mode = 1, .kind = "k"}});
    EXPECT_EQ(got, c.expected) << c.name;
    // One is taken off for the parent's own entry. When the second child fails, the log holds
    // p.route, c0.route and c1.route, which makes 3 - 1 = 2 children asked.
    EXPECT_EQ(calls(l, "route").size() - 1, c.children_asked) << c.name;
    EXPECT_EQ(calls(l, "invoke") == Log{"p.invoke"}, c.own_invoked) << c.name;
    Log lists;
    for (const auto& e : l) {
      if (e.starts_with("p.children")) lists.push_back(e);
    }
    // One child list for the routing walk, and one more only when the own default validation walks.
    EXPECT_EQ(lists.size(), c.own_invoked && !c.own_validation ? 2U : 1U) << c.name;
    EXPECT_TRUE(std::all_of(lists.begin(), lists.end(), [](const auto& e) { return e == "p.children_mut"; }));
  }
}

// Each route entry is logged on the way down and each invoke on the way back: a1 declines before a
// is tried, then b, and the root comes last. The innermost widget thus gets the first chance to
// act.
TEST_F(WidgetDefaults, NestedRoutingIsDepthFirstWithEachWidgetAfterItsChildren) {
  auto& a = root.add("a");
  a.add("a1");
  root.add("b");
  (void)root.route_operation({.body = {.mode = 1}});
  const Log expected = {"root.route", "a.route", "a1.route", "a1.invoke", "a.invoke", "b.route", "b.invoke",
                        "root.invoke"};
  // Drops the entries for validation and child lists, which fall between these calls but are not
  // what is tested.
  Log order;
  for (const auto& e : log) {
    if (e.ends_with(".route") || e.ends_with(".invoke")) order.push_back(e);
  }
  EXPECT_EQ(order, expected);
}

TEST_F(WidgetDefaults, ValidationWithModeZeroAsksNoChildAndOtherwiseStopsAtTheFirstAnswer) {
  root.add("a").validation = NotMine{};
  root.add("b").validation = Accepted{};
  root.add("c").validation = Verdict{"never asked"};
  // The qualified call skips the mock's override, so the root writes no validate entry and the log
  // shows only the children that were asked.
  EXPECT_TRUE(std::holds_alternative<NotMine>(root.Widget::validate_operation({.mode = 0})));
  EXPECT_TRUE(calls(log, "validate").empty());
  // NotMine from a moves on to b, whose Accepted ends the walk before c can give its verdict.
  EXPECT_TRUE(std::holds_alternative<Accepted>(root.Widget::validate_operation({.mode = 2})));
  EXPECT_EQ(calls(log, "validate"), (Log{"a.validate", "b.validate"}));
}

struct KeyActionCase {
  std::string address;
  bool expected;
};

// An address is the prefix, a key that may be empty, a colon, and decimal numbers separated by
// slashes. A leading plus is accepted, but a minus, an empty number or trailing letters are not.
// 18446744073709551615 is the largest 64-bit value, so the next number overflows and the address
// is refused.
TEST_F(WidgetDefaults, KeyActionAcceptsOnlyWellFormedAddresses) {
  const std::vector<KeyActionCase> cases = {
      {"zorv.key-action:row:0", true},
      {"zorv.key-action::1/2/3", true},
      {"zorv.key-action:x:+7", true},
      {"zorv.key-action:x:18446744073709551615", true},
      {"zorv.key-action:x:18446744073709551616", false},
      {"zorv.key-action:nocolon", false},
      {"zorv.key-action:x:", false},
      {"zorv.key-action:x:-1", false},
      {"zorv.key-action:x:1a", false},
      {"zorv.key-action:x:1//2", false},
      {"zorv.key-action:x:1/", false},
      {"zorv.key-action:x:+", false},
      {"other:x:1", false},
  };
  root.action_answer = true;
  for (const auto& c : cases) {
    log.clear();
    EXPECT_EQ(root.perform_key_action(c.address, Action::activate, {}, ActionOrigin::test), c.expected) << c.address;
    // A malformed address must be refused before perform_action is reached, and a good one reaches
    // it exactly once.
    EXPECT_EQ(calls(log, "perform_action").size(), c.expected ? 1U : 0U) << c.address;
  }
  // The address is well formed here, so the false comes from perform_action and must be passed on
  // unchanged.
  root.action_answer = false;
  EXPECT_FALSE(root.perform_key_action("zorv.key-action:x:1", Action::activate, {}, ActionOrigin::test));
  EXPECT_TRUE(root.perform_addressed_action(Action::activate, "ignored", {}, ActionOrigin::test) == false);
}

struct ClipCase {
  std::optional<Rect> clip;
  bool draws;
};

// A widget is skipped only when it shares no area with the clip. The clip from 49, 29 overlaps the
// widget by one pixel each way and draws, while one that starts at 50 merely touches its edge and
// does not.
TEST_F(WidgetDefaults, DrawWithPresenceSkipsWidgetsOutsideTheClip) {
  root.rect = {10, 10, 50, 30};
  // Comparisons with NaN are false, so the outcome depends on how the overlap test is phrased. The
  // rule kept here is that an unusable clip draws the widget rather than hiding it.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<ClipCase> cases = {
      {std::nullopt, true},
      {Rect{0, 0, 100, 100}, true},
      {Rect{49, 29, 60, 40}, true},
      {Rect{50, 0, 80, 40}, false},   // touches the right edge only
      {Rect{0, 30, 80, 40}, false},   // touches the bottom edge only
      {Rect{60, 60, 70, 70}, false},  // disjoint: edges never cross, area zero
      {Rect{nan, nan, nan, nan}, true},
  };
  draw::DrawArgs args;
  for (const auto& c : cases) {
    log.clear();
    root.draw_with_presence(args, {.clip = c.clip});
    EXPECT_EQ(calls(log, "draw").size(), c.draws ? 1U : 0U);
  }
  // An empty rectangle would overlap no clip, so this checks that the overlap test is not applied
  // when there is none.
  root.rect = {};
  log.clear();
  root.draw_with_presence(args, {});
  EXPECT_EQ(calls(log, "draw").size(), 1U);  // without a clip it always draws
}

// The first number of a deadline weighs more than the second: {4, 900} comes before {5, 100}. A
// child without a deadline is passed over, and two equal ones give the same result.
TEST_F(WidgetDefaults, WakeDeadlineIsTheEarliestAmongChildren) {
  root.add("a").deadline = Deadline{5, 100};
  root.add("b");
  root.add("c").deadline = Deadline{4, 900};
  root.add("d").deadline = Deadline{4, 900};
  EXPECT_EQ(root.next_wake_deadline(), (Deadline{4, 900}));
  Mock single{"s", log};
  single.add("x").deadline = Deadline{7, 0};
  EXPECT_EQ(single.next_wake_deadline(), (Deadline{7, 0}));
}

// The first call stops at b, so the invocation of c stays in place for the next call instead of
// being lost. The third call finds both emptied.
TEST_F(WidgetDefaults, FirstControlInvocationIsTakenAndLaterChildrenAreNotAsked) {
  root.add("a");
  root.add("b").invocation = ControlInvocation{.control_id = "first"};
  root.add("c").invocation = ControlInvocation{.control_id = "second"};
  auto inv = root.take_control_invocation();
  ASSERT_TRUE(inv);
  EXPECT_EQ(inv->control_id, "first");
  EXPECT_TRUE(calls(log, "take_control_invocation").back() == "b.take_control_invocation");
  EXPECT_EQ(root.take_control_invocation()->control_id, "second");
  EXPECT_FALSE(root.take_control_invocation());
}

TEST_F(WidgetDefaults, AnimationAndCommitStopAskingAfterTheFirstTrueChild) {
  root.add("a").anim = true;
  // Also true, so its absence from the log shows that the walk stopped at the first child.
  root.add("b").anim = true;
  root.kids[0]->needs_commit();
  log.clear();
  EXPECT_TRUE(root.needs_animation_frame());
  EXPECT_EQ(calls(log, "needs_animation_frame"), (Log{"root.needs_animation_frame", "a.needs_animation_frame"}));
  // Child a needs no commit, so the root can answer true only by going on to b.
  static_cast<Mock&>(*root.kids[1]).commit = true;
  EXPECT_TRUE(root.needs_commit());
}

struct TooltipCase {
  double x, y;
  std::optional<std::string> text;
  bool expected;
};

// The left and top edges count as inside, the right and bottom ones do not: 19.9 gives a tooltip
// and 20 gives none. An empty text is treated like no text.
TEST_F(WidgetDefaults, TooltipOnlyInsideTheHalfOpenRectAndOnlyWithText) {
  root.rect = {10, 10, 20, 20};
  const std::vector<TooltipCase> cases = {
      {10, 10, "tip", true}, {19.9, 19.9, "tip", true}, {20, 15, "tip", false},
      {15, 20, "tip", false}, {15, 15, "", false},      {15, 15, std::nullopt, false},
  };
  for (const auto& c : cases) {
    root.tooltip = c.text;
    auto t = root.tooltip_at(c.x, c.y);
    EXPECT_EQ(t.has_value(), c.expected) << c.x << "," << c.y;
    if (t) {
      // The tooltip carries the rectangle of the whole widget, not the pointer's position.
      EXPECT_EQ(*t, (Tooltip{root.rect, *c.text}));
    }
  }
}

// The search goes down through the children, so a grandchild is found too. The widget it starts
// from is not its own descendant, and a mock of the same type outside the tree does not match.
TEST_F(WidgetDefaults, RevealComparesChildrenByIdentityOnly) {
  auto& a = root.add("a");
  auto& deep = a.add("deep");
  Mock stranger{"stranger", log};
  EXPECT_TRUE(root.reveal_descendant(&deep));
  EXPECT_TRUE(root.reveal_descendant(&a));
  EXPECT_FALSE(root.reveal_descendant(&root));
  EXPECT_FALSE(root.reveal_descendant(&stranger));
}

// The kinds of the whole subtree are merged into a set, so "settings.open-pane", named by both the
// root and b1, appears once.
TEST_F(WidgetDefaults, HandlersCollectOwnKindsAndChildrenKinds) {
  root.kinds = {"settings.open-pane"};
  root.add("a").kinds = {"zorv.ui.control.invoke"};
  root.add("b").add("b1").kinds = {"settings.open-pane", "x.kind"};
  EXPECT_EQ(root.resource_operation_handlers(),
            (std::set<std::string>{"settings.open-pane", "x.kind", "zorv.ui.control.invoke"}));
}

TEST_F(WidgetDefaults, ActionBindingsComeFromAccessibilityNodesInTreeOrder) {
  EXPECT_FALSE(root.has_action_control_bindings());
  root.add("a").node = AccessNode{.label = "Plain text"};  // no action: no binding
  // An activate action without an address gives a binding that has the control's id but no bound
  // action.
  root.add("b").node = AccessNode{.label = "Save", .string_id = "save", .actions = {Action::activate}};
  root.add("c").node = AccessNode{.label = "Open", .action_address = "settings.section:network#open"};
  auto bindings = root.control_action_bindings();
  ASSERT_EQ(bindings.size(), 2U);
  EXPECT_EQ(bindings[0].control_id, "save");
  EXPECT_FALSE(bindings[0].action);
  ASSERT_TRUE(bindings[1].action);
  // The address is split at the '#': the part before it names the resource, the part after it the
  // action. The colon stays in the resource.
  EXPECT_EQ(bindings[1].action->resource, "settings.section:network");
  EXPECT_EQ(bindings[1].action->action, "open");
  EXPECT_TRUE(root.has_action_control_bindings());
}

}  // namespace zorv_ui::widget

}  // namespace widget_defaults_test
