/*
 * Draws a rounded track with either a fill proportional to the value or a segment sweeping across
 * it. Setters mark the bar dirty for a redraw, while a running sweep advances by one step per
 * draw, so its speed follows the drawing rate.
 */
#include "zorv_ui/widget/progress_bar.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "zorv_ui/surface/surface.hpp"

namespace zorv_ui::widget::progress_bar {

namespace {

constexpr double kHeight = 6;
constexpr std::uint32_t kSweepFrames = 90;

}  // namespace

ProgressBar::ProgressBar(double value) { set_value(value); }

void ProgressBar::set_value(double value) {
  // NaN needs its own case because std::clamp would pass it through; it counts as 0.
  const double v = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
  if (v != m_value) m_dirty = true;
  m_value = v;
}

void ProgressBar::set_animated(bool animated) {
  m_animated = animated;
  m_dirty = true;
}

void ProgressBar::set_paused(bool paused) {
  m_paused = paused;
  m_dirty = true;
}

layout::NodeId ProgressBar::build_layout(layout::LayoutContext& ctx) {
  layout::Style s;
  s.width = layout::Dimension::percent(100);
  s.height = layout::Dimension::points(kHeight);
  s.min_width = layout::Dimension::points(40);
  m_node = ctx.tree.new_leaf(s);
  return m_node;
}

void ProgressBar::draw(const draw::DrawArgs& args) {
  if (args.theme == nullptr) return;
  const double radius = m_rect.height() / 2;
  surface::fill_rounded(args.cr, m_rect, radius, args.theme->track);
  // A paused bar falls through to the plain fill, and its frame counter stays put, so the sweep
  // later resumes where it stopped.
  if (m_animated && !m_paused) {
    const double t = static_cast<double>(m_frame++ % kSweepFrames) / kSweepFrames;
    const double w = m_rect.width() * 0.3;
    // The segment starts just left of the track and travels until it has left on the right. For a
    // track 200 wide it is 60 wide: x is -60 from the left edge at t = 0 and 70 at t = 0.5.
    const double x = m_rect.x0 - w + (m_rect.width() + w) * t;
    cairo_save(args.cr);
    // Clipping hides the parts of the segment beyond the track's ends.
    cairo_rectangle(args.cr, m_rect.x0, m_rect.y0, m_rect.width(), m_rect.height());
    cairo_clip(args.cr);
    surface::fill_rounded(args.cr, Rect{x, m_rect.y0, x + w, m_rect.y1}, radius, args.theme->accent);
    cairo_restore(args.cr);
    return;
  }
  if (m_value <= 0) return;
  // The fill is at least as wide as it is high, so its round ends keep their shape: on a bar 200
  // by 6, a value of 0.01 gives 6 rather than 2.
  const Rect fill{m_rect.x0, m_rect.y0, m_rect.x0 + std::max(m_rect.height(), m_rect.width() * m_value), m_rect.y1};
  surface::fill_rounded(args.cr, fill, radius, args.theme->accent);
}

std::optional<AccessNode> ProgressBar::accessibility() const {
  AccessNode n;
  n.role = Role::progress;
  n.numeric_value = m_value;
  // Rounded to the nearest percent, so 0.456 reads as 46%. The stored value is reported during a
  // sweep too.
  n.value = fmt::format("{}%", static_cast<int>(std::lround(m_value * 100)));
  n.bounds = m_rect;
  return n;
}

}  // namespace zorv_ui::widget::progress_bar
