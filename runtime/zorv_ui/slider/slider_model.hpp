#pragma once
// The value behind a slider: a number in [min, max] moved by dragging along the track or by
// keys. Every setter clamps and snaps to the step, and answers whether the value changed, so a
// caller dispatches one change per real move.
#include <cstdint>

#include "zorv_ui/geometry.hpp"
#include "zorv_ui/widget/types.hpp"

namespace zorv_ui::slider {

struct SliderRange {
  double min = 0.0;
  double max = 1.0;
  double step = 0.01;  // keyboard step and snapping grid; 0 = continuous
  double page = 0.1;   // Page Up / Page Down
};

class SliderModel {
 public:
  explicit SliderModel(double value = 0.0, SliderRange range = {});

  [[nodiscard]] double value() const { return m_value; }
  [[nodiscard]] const SliderRange& range() const { return m_range; }
  // 0 at min, 1 at max.
  [[nodiscard]] double fraction() const;

  bool set_value(double value);
  // The value at horizontal position `x` on a track running from `track.x0` to `track.x1`.
  bool set_from_position(double x, const Rect& track);
  // Arrows step, Page keys jump, Home/End go to the ends; false for other keys or no change.
  bool handle_key(widget::NamedKey key);
  bool step_by(double steps);

 private:
  [[nodiscard]] double normalise(double value) const;

  double m_value = 0.0;
  SliderRange m_range;
};

}  // namespace zorv_ui::slider
