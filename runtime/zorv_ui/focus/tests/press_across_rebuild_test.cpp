// A click whose press and release are split by a rebuild of the view: the release reaches a new
// widget for the same control, which never saw the press. The router holds the press for the
// control (its path and id), so the click is made once when the same control, enabled, is still
// under the pointer, and not at all otherwise.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "zorv_ui/draw/frame.hpp"
#include "zorv_ui/focus/input_router.hpp"
#include "zorv_ui/shortcut_recorder/shortcut_recorder.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/button.hpp"
#include "zorv_ui/widget/stack.hpp"
#include "zorv_ui/widget/text.hpp"
#include "zorv_ui/widget/toggle.hpp"

namespace press_across_rebuild_test {

namespace w = zorv_ui::widget;
using zorv_ui::Point;
using zorv_ui::Rect;
using zorv_ui::focus::InputRouter;

constexpr std::string_view kControl = "demo.control";
constexpr zorv_ui::Size kWindow{400, 300};

// A pressable control of the toolkit: how it is made, and whether a click on it was made.
struct Kind {
  std::string_view name;
  std::function<w::WidgetBox(bool enabled)> make;
  // Whether the widget took a click (taking it, where the click leaves something to take).
  std::function<bool(w::Widget&)> clicked;
  bool can_be_disabled = true;
};

const Kind kKinds[] = {
    {"switch",
     [](bool enabled) {
       auto t = std::make_unique<w::Toggle>(false);
       t->with_id(std::string(kControl));
       t->set_enabled(enabled);
       return w::WidgetBox(std::move(t));
     },
     [](w::Widget& c) { return c.take_control_invocation().has_value(); }},
    {"button",
     [](bool enabled) {
       auto b = std::make_unique<w::Button>(std::string(kControl), "Apply");
       b->set_enabled(enabled);
       return w::WidgetBox(std::move(b));
     },
     [](w::Widget& c) { return c.take_control_invocation().has_value(); }},
    {"shortcut field",
     [](bool) {
       return w::WidgetBox(std::make_unique<w::shortcut_recorder::ShortcutRecorder>(
           std::string(kControl), "demo.control.edit", "Ctrl+Alt+T", "Ctrl+Alt+T"));
     },
     [](w::Widget& c) {
       auto* recorder = dynamic_cast<w::shortcut_recorder::ShortcutRecorder*>(&c);
       if (recorder == nullptr || !recorder->recording()) return false;
       recorder->stop_recording();
       return true;
     },
     false},
};

// What stands where the control was once the view is built again before the release.
enum class Rebuilt : std::uint8_t {
  not_rebuilt,
  same,            // the same control, enabled
  disabled,        // the same control, disabled
  removed,         // nothing there
  other_control,   // another control in its place
};

// A view: a line of text, then the control (or what replaced it).
w::WidgetBox view(const Kind& kind, Rebuilt what) {
  auto column = std::make_unique<w::Column>();
  column->padding = w::Padding{20, 20};
  column->gap_vertical = 12;
  column->push(std::make_unique<w::Text>("Above the control"));
  switch (what) {
    case Rebuilt::not_rebuilt:
    case Rebuilt::same: column->push(kind.make(true)); break;
    case Rebuilt::disabled: column->push(kind.make(false)); break;
    case Rebuilt::removed: break;
    case Rebuilt::other_control: column->push(std::make_unique<w::Button>("demo.other", "Other")); break;
  }
  return column;
}

struct Case {
  std::string_view name;
  Rebuilt rebuilt;
  bool released_on_it;
  bool moves_after_rebuild;  // the pointer moves (staying on the control) before the release
  bool clicks;
};

const Case kCases[] = {
    {"not rebuilt", Rebuilt::not_rebuilt, true, false, true},
    {"not rebuilt, released off it", Rebuilt::not_rebuilt, false, false, false},
    {"rebuilt", Rebuilt::same, true, false, true},
    {"rebuilt, the pointer moving on it", Rebuilt::same, true, true, true},
    {"rebuilt, released off it", Rebuilt::same, false, false, false},
    {"rebuilt disabled", Rebuilt::disabled, true, false, false},
    {"removed", Rebuilt::removed, true, false, false},
    {"another control in its place", Rebuilt::other_control, true, false, false},
};

Point middle(const Rect& r) { return {(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2}; }

TEST(PressAcrossRebuild, APressAndItsReleaseOnTheSameControlMakeOneClickWhateverWasRebuiltBetween) {
  for (const Kind& kind : kKinds) {
    for (const Case& c : kCases) {
      if (c.rebuilt == Rebuilt::disabled && !kind.can_be_disabled) continue;
      SCOPED_TRACE(std::string(kind.name) + ": " + std::string(c.name));
      zorv_ui::draw::FrameRenderer frame;
      InputRouter router;
      w::WidgetBox first = view(kind, Rebuilt::not_rebuilt);
      frame.layout(*first, kWindow);
      w::Widget* pressed_on = zorv_ui::testing::find_by_control_id(*first, kControl);
      ASSERT_NE(pressed_on, nullptr);
      const Point at = middle(pressed_on->get_rect());
      (void)router.dispatch(*first, w::PointerMove{at.x, at.y}, 1.0);
      (void)router.dispatch(*first, w::PointerButton{0, true, at.x, at.y}, 1.0);

      // As the window's loop does after a pane built its view again: lay out, then revalidate.
      w::WidgetBox second;
      w::Widget* shown = first.get();
      if (c.rebuilt != Rebuilt::not_rebuilt) {
        second = view(kind, c.rebuilt);
        frame.layout(*second, kWindow);
        router.revalidate(*second);
        shown = second.get();
      }
      const Point off{kWindow.width - 5, kWindow.height - 5};
      const Point release = c.released_on_it ? at : off;
      if (c.moves_after_rebuild) (void)router.dispatch(*shown, w::PointerMove{at.x + 1, at.y}, 1.0);
      (void)router.dispatch(*shown, w::PointerButton{0, false, release.x, release.y}, 1.0);

      int clicks = kind.clicked(*pressed_on) ? 1 : 0;
      if (second) {
        if (w::Widget* now = zorv_ui::testing::find_by_control_id(*second, kControl)) clicks += kind.clicked(*now) ? 1 : 0;
        EXPECT_FALSE(second->take_control_invocation().has_value()) << "a click on what replaced the control";
      }
      EXPECT_EQ(clicks, c.clicks ? 1 : 0);

      // Nothing of that press is left over: the next press and release on the control as it now
      // stands is one plain click.
      w::Widget* now = zorv_ui::testing::find_by_control_id(*shown, kControl);
      if (now == nullptr || !now->is_enabled()) continue;
      const Point again = middle(now->get_rect());
      (void)router.dispatch(*shown, w::PointerButton{0, true, again.x, again.y}, 1.0);
      (void)router.dispatch(*shown, w::PointerButton{0, false, again.x, again.y}, 1.0);
      EXPECT_TRUE(kind.clicked(*now)) << "the next click";
      EXPECT_FALSE(kind.clicked(*now)) << "the next click made twice";
    }
  }
}

// A release that comes after the pointer left the window ends no press: the widgets drop theirs
// then, and a widget rebuilt meanwhile is not handed one.
TEST(PressAcrossRebuild, ThePointerLeavingTheWindowEndsTheHeldPress) {
  const Kind& kind = kKinds[0];
  zorv_ui::draw::FrameRenderer frame;
  InputRouter router;
  w::WidgetBox first = view(kind, Rebuilt::not_rebuilt);
  frame.layout(*first, kWindow);
  const Point at = middle(zorv_ui::testing::find_by_control_id(*first, kControl)->get_rect());
  (void)router.dispatch(*first, w::PointerButton{0, true, at.x, at.y}, 1.0);
  router.pointer_left(*first);
  w::WidgetBox second = view(kind, Rebuilt::same);
  frame.layout(*second, kWindow);
  router.revalidate(*second);
  (void)router.dispatch(*second, w::PointerMove{at.x, at.y}, 1.0);
  (void)router.dispatch(*second, w::PointerButton{0, false, at.x, at.y}, 1.0);
  EXPECT_FALSE(second->take_control_invocation().has_value());
  EXPECT_FALSE(first->take_control_invocation().has_value());
}

}  // namespace press_across_rebuild_test
