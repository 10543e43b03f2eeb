#pragma once
// Shapes every widget draws with: rounded rectangles filled and outlined.
#include <cairo.h>

#include "zorv_ui/geometry.hpp"
#include "zorv_ui/theme/theme.hpp"

namespace zorv_ui::surface {

inline void set_color(cairo_t* cr, theme::Color c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// Adds a rounded rectangle to the current path; the radius never exceeds half the shorter side.
void rounded_rect_path(cairo_t* cr, Rect r, double radius);
// The outline path of a rounded rectangle for a 1-wide stroke: inset by half a pixel so the
// stroke stays inside the rectangle and lands on whole pixels.
void edge_outline(cairo_t* cr, Rect r, double radius);

void fill_rounded(cairo_t* cr, Rect r, double radius, theme::Color color);
// Strokes the outline `width` wide, inside the rectangle, with round joins and caps.
void stroke_rounded(cairo_t* cr, Rect r, double radius, double width, theme::Color color);

}  // namespace zorv_ui::surface
