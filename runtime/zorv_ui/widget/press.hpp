#pragma once
// Pointer and key handling shared by clickable controls: hover, press with pointer capture,
// activation on release inside, and Enter/Space while focused. A press is the widget's own or, for
// a widget built anew while the button was held, the one the event context says it holds.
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
