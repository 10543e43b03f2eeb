/*
 * Builds rounded rectangles as cairo paths and fills or strokes them. The path functions append to
 * the current path, while the painting functions start a new one and use it up.
 */
#include "zorv_ui/surface/surface.hpp"

#include <algorithm>
#include <numbers>

namespace zorv_ui::surface {

void rounded_rect_path(cairo_t* cr, Rect r, double radius) {
  const double w = std::max(0.0, r.width());
  const double h = std::max(0.0, r.height());
  const double rad = std::clamp(radius, 0.0, std::min(w, h) / 2);
  constexpr double kPi = std::numbers::pi;
  // Without a new sub-path, cairo_arc would draw a line from the current point to the first
  // corner.
  cairo_new_sub_path(cr);
  cairo_arc(cr, r.x0 + w - rad, r.y0 + rad, rad, -kPi / 2, 0);
  cairo_arc(cr, r.x0 + w - rad, r.y0 + h - rad, rad, 0, kPi / 2);
  cairo_arc(cr, r.x0 + rad, r.y0 + h - rad, rad, kPi / 2, kPi);
  cairo_arc(cr, r.x0 + rad, r.y0 + rad, rad, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

void edge_outline(cairo_t* cr, Rect r, double radius) {
  rounded_rect_path(cr, r.inset(0.5, 0.5), std::max(0.0, radius - 0.5));
}

void fill_rounded(cairo_t* cr, Rect r, double radius, theme::Color color) {
  if (color.a <= 0) return;
  cairo_new_path(cr);
  rounded_rect_path(cr, r, radius);
  set_color(cr, color);
  cairo_fill(cr);
}

void stroke_rounded(cairo_t* cr, Rect r, double radius, double width, theme::Color color) {
  cairo_new_path(cr);
  // cairo centres a stroke on its path, so half the width is taken off all round: width 4 and
  // radius 10 give a path radius of 8.
  rounded_rect_path(cr, r.inset(width / 2, width / 2), std::max(0.0, radius - width / 2));
  set_color(cr, color);
  cairo_set_line_width(cr, width);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_stroke(cr);
}

}  // namespace zorv_ui::surface
