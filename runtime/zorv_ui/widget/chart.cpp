/*
 * Draws a series as one polyline stretched over the widget's rectangle, with the points evenly
 * spaced and the values scaled between a low and a high bound. The layout leaf takes its size from
 * the public fields, and draw reads the values afresh each time.
 */
#include "zorv_ui/widget/chart.hpp"

#include <algorithm>
#include <cmath>

#include "zorv_ui/surface/surface.hpp"

namespace zorv_ui::widget::chart {

layout::NodeId Sparkline::build_layout(layout::LayoutContext& ctx) {
  layout::Style s;
  s.width = layout::Dimension::points(width);
  s.height = layout::Dimension::points(height);
  s.flex_shrink = 1;
  m_node = ctx.tree.new_leaf(s);
  return m_node;
}

void Sparkline::draw(const draw::DrawArgs& args) {
  // Two points are the least that make a line; this also keeps the step below from dividing by
  // zero and the minimum search from reading an empty vector.
  if (args.theme == nullptr || values.size() < 2) return;
  double lo = min.value_or(*std::min_element(values.begin(), values.end()));
  double hi = max.value_or(*std::max_element(values.begin(), values.end()));
  // Written as a negation so it also catches a set maximum below the minimum: 5 and 3 become 5 and
  // 6, which std::clamp and the division need.
  if (!(hi > lo)) hi = lo + 1;  // a flat series draws along the bottom
  const double inset = line_width;
  // Leaves room for the stroke's width and round caps at the edges.
  const Rect area = m_rect.inset(inset, inset);
  const double step = area.width() / static_cast<double>(values.size() - 1);
  cairo_t* cr = args.cr;
  cairo_new_path(cr);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double v = std::isfinite(values[i]) ? std::clamp(values[i], lo, hi) : lo;
    const double x = area.x0 + step * static_cast<double>(i);
    // Screen y grows downward, so values are subtracted from the bottom: for bounds 0 and 10 and
    // an area from 2 to 54, the value 5 lands at 28.
    const double y = area.y1 - (v - lo) / (hi - lo) * area.height();
    if (i == 0) {
      cairo_move_to(cr, x, y);
    } else {
      cairo_line_to(cr, x, y);
    }
  }
  surface::set_color(cr, color.value_or(args.theme->accent));
  cairo_set_line_width(cr, line_width);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_stroke(cr);
}

}  // namespace zorv_ui::widget::chart
