#pragma once
// Pointer and key handling shared by clickable controls: hover, press with pointer capture,
// activation on release inside, and Enter/Space while focused.
#include "zorv_ui/widget/widget.hpp"

namespace zorv_ui::widget {

struct PressTracker {
  bool hovered = false;
  bool pressed = false;

  // Updates hover and press state from `event`; true when the event completes an activation.
  bool handle(const Event& event, double scale, const Rect& rect, bool focused, EventContext& ctx);
  void reset() {
    hovered = false;
    pressed = false;
  }
};

}  // namespace zorv_ui::widget
