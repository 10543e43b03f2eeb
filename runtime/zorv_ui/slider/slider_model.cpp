/*
 * Keeps a number inside a range and on its step grid. Keys, track positions and direct sets all go
 * through set_value, which normalises the number and stores it only if it differs enough from the
 * current one. The returned bool therefore means that the stored value moved, not that the input
 * was recognised.
 */
#include "zorv_ui/slider/slider_model.hpp"

#include <algorithm>
#include <cmath>

namespace zorv_ui::slider {

// The range is put in order before normalise runs, because std::clamp needs min no greater than
// max. The negated tests also catch a NaN max or step.
SliderModel::SliderModel(double value, SliderRange range) : m_range(range) {
  if (!(m_range.max > m_range.min)) m_range.max = m_range.min;
  if (!(m_range.step >= 0) || !std::isfinite(m_range.step)) m_range.step = 0;
  m_value = normalise(value);
}

double SliderModel::normalise(double value) const {
  // A NaN from outside must not stick: it would compare unequal forever and fire every frame.
  if (std::isnan(value)) return m_range.min;
  double v = std::clamp(value, m_range.min, m_range.max);
  if (m_range.step > 0) {
    v = m_range.min + std::round((v - m_range.min) / m_range.step) * m_range.step;
    // Rounding can overshoot an end the step does not divide: from 0 to 1 with step 0.6, 1.0
    // rounds to two steps, 1.2, and is pulled back to 1.
    v = std::clamp(v, m_range.min, m_range.max);
  }
  return v;
}

double SliderModel::fraction() const {
  const double span = m_range.max - m_range.min;
  return span > 0 ? (m_value - m_range.min) / span : 0.0;
}

bool SliderModel::set_value(double value) {
  const double v = normalise(value);
  // Snapping leaves float noise; anything within a millionth of the span is the same position.
  if (std::abs(v - m_value) <= (m_range.max - m_range.min) * 1e-9) return false;
  m_value = v;
  return true;
}

bool SliderModel::set_from_position(double x, const Rect& track) {
  const double width = track.width();
  if (!(width > 0)) return false;
  const double f = std::clamp((x - track.x0) / width, 0.0, 1.0);
  return set_value(m_range.min + f * (m_range.max - m_range.min));
}

bool SliderModel::step_by(double steps) {
  // Without a snapping grid, one step is a hundredth of the span.
  const double step = m_range.step > 0 ? m_range.step : (m_range.max - m_range.min) / 100.0;
  return set_value(m_value + steps * step);
}

bool SliderModel::handle_key(widget::NamedKey key) {
  using widget::NamedKey;
  switch (key) {
    case NamedKey::left:
    case NamedKey::down:
      return step_by(-1);
    case NamedKey::right:
    case NamedKey::up:
      return step_by(1);
    case NamedKey::page_down:
      return set_value(m_value - m_range.page);
    case NamedKey::page_up:
      return set_value(m_value + m_range.page);
    case NamedKey::home:
      return set_value(m_range.min);
    case NamedKey::end:
      return set_value(m_range.max);
    default:
      return false;
  }
}

}  // namespace zorv_ui::slider
