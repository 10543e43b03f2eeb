#pragma once
// Where input goes. The window hands every event to one router, which keeps the keyboard focus,
// the pointer capture, the pointer position (for the cursor shape and tooltips) and routes:
//
// - pointer events go down the tree (containers forward them), except while a widget holds the
//   pointer capture: then only that widget gets them, until the primary button is released
//   and the widget no longer wants the capture (an open dropdown keeps it until it closes);
// - a primary press focuses the focusable widget under the pointer (or clears the focus);
// - Tab and Shift+Tab move the focus through the focusable, enabled widgets in tree order;
// - keys and typed text go to the focused widget first; a key it leaves unhandled goes down the
//   tree, and an Enter or Space press nobody handled activates the focused widget;
// - a primary press taken by a control (it captured the pointer) is held until the release, and
//   every pointer event meanwhile tells the tree where that control stands (`held_press`): a view
//   rebuilt between press and release has a new widget there that never saw the press, and the
//   release still makes the click. A release off the control, or once the control is gone or
//   disabled, makes none.
//
// Focus, capture and the held press are kept as tree paths checked against the control id, never
// as pointers, so a rebuilt tree cannot leave the router with a dangling widget.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "zorv_ui/widget/widget.hpp"

namespace zorv_ui::focus {

// The widget at `path` below `root`; null when the path leads nowhere.
widget::Widget* resolve(widget::Widget& root, const widget::TreePath& path);
// Focusable, enabled widgets in Tab order: depth first, each widget before its children.
std::vector<widget::TreePath> tab_order(widget::Widget& root);
// The path of the first widget in Tab order whose control id is `id`.
std::optional<widget::TreePath> find_by_control_id(widget::Widget& root, std::string_view id);

class InputRouter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kTooltipDelay{600};

  struct Result {
    bool handled = false;
    bool needs_layout = false;
  };

  Result dispatch(widget::Widget& root, const widget::Event& event, double scale, Clock::time_point now = Clock::now());

  // Moves the focus to the next (previous) widget in Tab order, wrapping around.
  bool focus_next(widget::Widget& root, bool backwards = false);
  bool focus_path(widget::Widget& root, const widget::TreePath& path);
  void clear_focus(widget::Widget& root);
  [[nodiscard]] const std::optional<widget::TreePath>& focused() const { return m_focus; }
  [[nodiscard]] const std::optional<std::string>& focused_id() const { return m_focus_id; }
  [[nodiscard]] const std::optional<widget::TreePath>& capture() const { return m_capture; }

  // After a rebuild: keep the focus where the same control now sits, or drop it.
  void revalidate(widget::Widget& root);

  // The pointer left the window or the window lost focus: transient interaction state is dropped.
  void pointer_left(widget::Widget& root);

  // What the pointer shows at its last position (logical pixels).
  [[nodiscard]] std::optional<widget::CursorShape> cursor(widget::Widget& root) const;
  // The tooltip once the pointer has rested long enough.
  [[nodiscard]] std::optional<widget::Tooltip> tooltip(widget::Widget& root, Clock::time_point now) const;
  // When the tooltip is due (the loop sleeps until then); none when none is pending, and none
  // once it is due, so a loop that has drawn it does not wake for it again.
  [[nodiscard]] std::optional<Clock::time_point> tooltip_deadline(Clock::time_point now) const;

  // The focused widget's text-entry answers, for the platform's input method.
  [[nodiscard]] bool wants_text_input(widget::Widget& root) const;
  [[nodiscard]] std::optional<Rect> ime_rect(widget::Widget& root) const;

 private:
  widget::Widget* focused_widget(widget::Widget& root) const;
  void set_focus(widget::Widget& root, std::optional<widget::TreePath> path, bool reveal = false);
  void deliver(widget::Widget& target, const widget::TreePath& path, const widget::Event& event, double scale,
               widget::EventContext& ctx);
  void after(widget::Widget& root, const widget::Event& event, widget::EventContext& ctx, Result& result);
  // The focus goes, but Tab goes on from where it was rather than from the window's start.
  void lose_focus_keeping_place();
  // Notes the control ids around the focused widget in the tree as it stands.
  void note_place(widget::Widget& root);
  // Where in `order` the first stop after the place the focus left stands.
  [[nodiscard]] std::size_t after_place(widget::Widget& root, const std::vector<widget::TreePath>& order) const;
  // Where the control holding the primary press stands in `root`: none once that place holds
  // another control, nothing, or the control disabled.
  [[nodiscard]] std::optional<widget::TreePath> held_press(widget::Widget& root) const;
  void note_press(widget::Widget& root, const widget::Event& event, const widget::EventContext& ctx);

  std::optional<widget::TreePath> m_focus;
  std::optional<std::string> m_focus_id;
  // The focused widget refuses to inherit the focus (a destructive confirmation) and was given it
  // by the person, so the same control rebuilt keeps it.
  bool m_focus_chosen_confirmation = false;
  // Where the focus was when its widget went: the next Tab starts there. The place is told by
  // the named Tab stop before the focused widget, or that it was the first: a rebuild that adds
  // or drops what stands above it (a reading's rows) moves every path after it but not that
  // control. Its path counts only where no such control is known.
  std::optional<widget::TreePath> m_tab_anchor;
  struct Place {
    // The named stops before it, the nearest first: a rebuild that dropped the nearest (a row
    // above that went) still finds the place after the next one that stayed.
    std::vector<std::string> after;
    bool first = false;                // it was the first stop
  };
  Place m_focus_place;  // of the focused widget, noted while it holds the focus
  Place m_tab_place;    // of the place the focus left
  std::optional<widget::TreePath> m_capture;
  std::optional<std::string> m_capture_id;
  // The control that took the primary press, until the button is released.
  std::optional<widget::TreePath> m_press;
  std::optional<std::string> m_press_id;
  Point m_pointer;
  bool m_pointer_inside = false;
  bool m_tooltip_armed = false;
  bool m_reveal_pending = false;  // a scrolled viewport moved to show the focused widget
  Clock::time_point m_last_move{};
};

}  // namespace zorv_ui::focus
