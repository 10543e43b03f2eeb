/*
 * Turns pointer and key events into hover, press and activation state for one control. A left
 * press inside captures the pointer, and the release ends the capture; the return value is true
 * just for a completed click or an activating key.
 */
#include "zorv_ui/widget/press.hpp"

namespace zorv_ui::widget {

bool PressTracker::handle(const Event& event, double scale, const Rect& rect, bool focused, EventContext& ctx) {
  if (const auto* m = std::get_if<PointerMove>(&event)) {
    // A widget built while the button was held learns here that the press was made on it.
    if (ctx.press_held_here()) pressed = true;
    // Event positions are divided by the scale to match the rectangle: 300 at scale 2 is 150.
    const bool inside = rect.contains(m->x / scale, m->y / scale);
    if (inside != hovered) {
      hovered = inside;
      ctx.handled = true;
    }
    return false;
  }
  if (const auto* b = std::get_if<PointerButton>(&event)) {
    if (b->button != 0) return false;
    if (!b->pressed && ctx.press_held_here()) pressed = true;
    hovered = rect.contains(b->x / scale, b->y / scale);
    if (hovered) {
      // A release with no press before it, or a repeated press, changes nothing and does not
      // activate.
      if (b->pressed == pressed) return false;
      pressed = b->pressed;
      ctx.handled = true;
      if (pressed) {
        ctx.capture_pointer();
        return false;
      }
      ctx.release_capture = true;
      return true;
    }
    // Letting go outside cancels the press without activating.
    if (pressed) {
      pressed = false;
      ctx.handled = true;
      ctx.release_capture = true;
    }
    return false;
  }
  if (const auto* k = std::get_if<Key>(&event)) {
    if (focused && !k->released && (k->key == NamedKey::enter || k->key == NamedKey::space)) {
      ctx.handled = true;
      return true;
    }
  }
  return false;
}

}  // namespace zorv_ui::widget
