// A destructive confirmation takes only a press the person made on it once it was shown.
#include <gtest/gtest.h>

#include "zorv_ui/focus/input_router.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/button.hpp"
#include "zorv_ui/widget/stack.hpp"

namespace zorv_ui::widget {
namespace press_guard_test {

using namespace std::chrono_literals;

// A window holding one button: the pointer and the keyboard reach it through the input router,
// and `show` draws a frame.
struct Window {
  Window(std::string id, std::string label, bool guarded) : harness(column(id, label, guarded)) { harness.layout(); }

  static WidgetBox column(const std::string& id, const std::string& label, bool guarded) {
    auto b = std::make_unique<Button>(id, label);
    if (guarded) b->with_press_guard();
    auto c = std::make_unique<Column>();
    c->push(std::move(b));
    return c;
  }
  void show() { (void)harness.render(theme::Theme::dark()); }
  // A click in the middle of the button; true when it handed over an invocation.
  bool click() {
    const Rect r = (*harness.root().children_mut().begin()).get_rect();
    const double x = (r.x0 + r.x1) / 2;
    const double y = (r.y0 + r.y1) / 2;
    for (const Event& e : {Event{PointerMove{x, y}}, Event{PointerButton{0, true, x, y}}, Event{PointerButton{0, false, x, y}}}) {
      (void)router.dispatch(harness.root(), e, 1.0);
    }
    return harness.root().take_control_invocation().has_value();
  }
  void tab() { (void)router.focus_next(harness.root()); }
  [[nodiscard]] bool focused() { return (*harness.root().children_mut().begin()).has_focus(); }
  bool enter() {
    (void)router.dispatch(harness.root(), Key{.key = NamedKey::enter}, 1.0);
    (void)router.dispatch(harness.root(), Key{.key = NamedKey::enter, .released = true}, 1.0);
    return harness.root().take_control_invocation().has_value();
  }

  testing::Harness harness;
  focus::InputRouter router;
};

TEST(PressGuard, AConfirmationTakesNoPressBeforeItWasShownAndForAMomentAfter) {
  Window plain("users.remove.sam", "Remove\u2026", false);
  EXPECT_TRUE(plain.click()) << "an unguarded button takes a press at once";

  Window confirm("users.confirm-remove.sam", "Remove account and files", true);
  EXPECT_FALSE(confirm.click()) << "a press on a confirmation never drawn was taken";
  confirm.show();
  EXPECT_FALSE(confirm.click()) << "the second press of a double-click was taken";
  ui_clock::advance_for_testing(120ms);
  EXPECT_FALSE(confirm.click()) << "a press 120 ms after the question showed was taken";
  // A refused press moves no focus: an Enter later would carry out what was refused.
  EXPECT_FALSE(confirm.focused()) << "a refused press focused the confirmation";
  confirm.tab();
  EXPECT_FALSE(confirm.enter()) << "a second Enter was taken";
  confirm.show();  // drawn again: the time it was first shown counts
  ui_clock::advance_for_testing(PressGuard::kSettle);
  EXPECT_TRUE(confirm.enter());
  EXPECT_TRUE(confirm.click());

  // The view built again while the question is shown: the same confirmation is not new to the
  // person, another one is.
  Window again("users.confirm-remove.sam", "Remove account and files", true);
  EXPECT_TRUE(again.click()) << "a rebuilt confirmation made the person wait again";
  Window other("users.confirm-remove.sam", "Remove account and keep files", true);
  other.show();
  EXPECT_FALSE(other.click());

  // The second press of a double-click, refused, leaves nothing for an Enter a second later.
  Window late("users.confirm-remove.robin", "Remove account and files", true);
  late.show();
  EXPECT_FALSE(late.click());
  ui_clock::advance_for_testing(1s);
  EXPECT_FALSE(late.enter()) << "an Enter after a refused press carried it out";
}

// A rebuilt view that puts a confirmation where the focused control was (the same control now
// asking its question) does not hand it the focus; the next Tab starts from that place, also
// once a reading has dropped or added rows above it meanwhile.
TEST(PressGuard, AConfirmationDoesNotTakeOverTheFocusByAppearing) {
  const auto row = [](bool asking, int rows_above) {
    auto c = std::make_unique<Column>();
    for (int i = 0; i < rows_above; ++i) c->push(std::make_unique<Button>("row." + std::to_string(i), "Row"));
    c->push(std::make_unique<Button>("rename", "Rename"));
    if (asking) {
      auto cancel = std::make_unique<Button>("keep", "Cancel");
      cancel->with_press_guard();
      c->push(std::move(cancel));
    }
    auto forget = std::make_unique<Button>("forget", asking ? "Forget device" : "Forget…");
    if (asking) forget->with_press_guard();
    c->push(std::move(forget));
    return c;
  };
  const struct {
    const char* name;
    int rows_after_reading;
  } cases[] = {{"nothing read meanwhile", 1}, {"a row above dropped", 0}, {"rows above added", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Harness asked(row(false, 1));
    asked.layout();
    focus::InputRouter router;
    const auto forget = focus::find_by_control_id(asked.root(), "forget");
    ASSERT_TRUE(forget.has_value());
    ASSERT_TRUE(router.focus_path(asked.root(), *forget));

    testing::Harness question(row(true, 1));
    question.layout();
    router.revalidate(question.root());
    EXPECT_EQ(router.focused_id(), std::nullopt) << "the confirmation took the focus over";
    (void)router.dispatch(question.root(), Key{.key = NamedKey::enter}, 1.0);
    (void)router.dispatch(question.root(), Key{.key = NamedKey::enter, .released = true}, 1.0);
    EXPECT_FALSE(question.root().take_control_invocation().has_value());

    testing::Harness read_again(row(true, c.rows_after_reading));
    read_again.layout();
    router.revalidate(read_again.root());
    ASSERT_TRUE(router.focus_next(read_again.root()));
    EXPECT_EQ(router.focused_id(), std::optional<std::string>("keep")) << "the question's first stop";
  }
}

}  // namespace press_guard_test
}  // namespace zorv_ui::widget
