/*
 * Drives a shortcut recorder directly with key events, actions and focus changes, then checks its
 * label, its recording state and the invocation it leaves for the host. Only the tooltip test runs
 * a layout, since the other behaviour does not depend on a rectangle.
 */
#include <gtest/gtest.h>

#include "zorv_ui/focus/input_router.hpp"
#include "zorv_ui/layout/layout_context.hpp"
#include "zorv_ui/shortcut_recorder/shortcut_recorder.hpp"

namespace zorv_ui::widget::shortcut_recorder {
namespace shortcut_recorder_test {

struct Recorder {
  ShortcutRecorder r{"shortcuts.help", "shortcuts.help.edit", "Ctrl+H", "Ctrl+H"};
  // Each press gets a fresh event context, so the result tells whether this one key was consumed.
  bool press(const Key& k) {
    EventContext ctx;
    r.handle_event(k, 1.0, ctx);
    return ctx.handled;
  }
};

TEST(ShortcutRecorder, RecordsTheNextChordAfterActivation) {
  Recorder t;
  t.r.set_focus(true);
  EXPECT_FALSE(t.press(Key{.key = NamedKey::none, .text = "k", .ctrl = true}));  // not recording yet
  EXPECT_TRUE(t.r.perform_action(Action::activate, {}, ActionOrigin::keyboard));
  EXPECT_TRUE(t.r.recording());
  EXPECT_TRUE(t.press(Key{.key = NamedKey::shift, .shift = true}));  // a lone modifier waits
  EXPECT_TRUE(t.r.recording());
  // The fields are set Shift first, yet the text below starts with Ctrl: the chord has a fixed
  // modifier order.
  EXPECT_TRUE(t.press(Key{.key = NamedKey::none, .text = "k", .shift = true, .ctrl = true}));
  EXPECT_FALSE(t.r.recording());
  EXPECT_EQ(t.r.label(), "Ctrl+Shift+K");
  const auto inv = t.r.take_control_invocation();
  ASSERT_TRUE(inv.has_value());
  EXPECT_EQ(inv->control_id, "shortcuts.help");
  EXPECT_EQ(inv->document_key, "shortcuts.help.edit");
  EXPECT_EQ(std::get<std::string>(inv->value), "Ctrl+Shift+K");
  EXPECT_FALSE(t.r.perform_action(Action::increment, {}, ActionOrigin::keyboard));
}

TEST(ShortcutRecorder, EscapeCancelsAndBackspaceClears) {
  Recorder t;
  t.r.set_focus(true);
  t.press(Key{.key = NamedKey::enter});
  t.press(Key{.key = NamedKey::escape});
  EXPECT_FALSE(t.r.recording());
  EXPECT_EQ(t.r.label(), "Ctrl+H");
  // Cancelling must leave nothing to store, whereas clearing with Backspace below leaves an
  // invocation whose value is the empty string.
  EXPECT_FALSE(t.r.take_control_invocation().has_value());
  t.press(Key{.key = NamedKey::space});
  t.press(Key{.key = NamedKey::backspace});
  EXPECT_EQ(t.r.label(), "");
  EXPECT_EQ(std::get<std::string>(t.r.take_control_invocation()->value), "");
}

TEST(ShortcutRecorder, LosingFocusEndsRecording) {
  Recorder t;
  t.r.set_focus(true);
  t.r.start_recording();
  t.r.set_focus(false);
  EXPECT_FALSE(t.r.recording());
}

TEST(ShortcutRecorder, UnavailableShortcutExplainsItselfInATooltip) {
  Recorder t;
  EXPECT_EQ(t.r.tooltip_text(), std::nullopt);
  t.r.set_unavailable(true);
  EXPECT_EQ(t.r.tooltip_text(), "Shortcut unavailable");
  // Not laid out: no rectangle, so no tooltip at any point.
  EXPECT_EQ(t.r.tooltip_at(0, 0), std::nullopt);
  layout::LayoutTree tree;
  layout::LayoutContext ctx(tree);
  layout::run_layout(t.r, ctx, {300, 100});
  const Rect r = t.r.get_rect();
  ASSERT_FALSE(r.is_unset());
  const auto tip = t.r.tooltip_at(r.x0, r.y0);
  ASSERT_TRUE(tip.has_value());
  EXPECT_EQ(tip->rect, r);
  EXPECT_EQ(tip->text, "Shortcut unavailable");
  // The right edge lies outside the rectangle although the left edge counts as inside.
  EXPECT_EQ(t.r.tooltip_at(r.x1, r.y0), std::nullopt);
  EXPECT_EQ(t.r.cursor_at(r.x0, r.y0), kCursorPointer);
  t.r.set_error(true);
  EXPECT_TRUE(t.r.error());
  // The broadcast flag and `set_error` write the same mark, so one can clear what the other set.
  t.r.broadcast_flag_a(false);
  EXPECT_FALSE(t.r.error());
}

}  // namespace zorv_ui::widget::shortcut_recorder

}  // namespace shortcut_recorder_test
