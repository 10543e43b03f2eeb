/*
 * Lays out a widget tree and paints it into a Cairo image, keeping one text renderer and one
 * layout tree from frame to frame. `layout` has to run before `draw`, because drawing uses the
 * rectangles it applied; `render` does both.
 */
#include "zorv_ui/draw/frame.hpp"

#include <cmath>

#include "zorv_ui/draw/draw_args.hpp"

namespace zorv_ui::draw {

void FrameRenderer::layout(widget::Widget& root, Size size, const text_render::TextStyle& base_style) {
  layout::LayoutContext ctx(m_tree, &m_text);
  ctx.text_style = base_style;
  ctx.ui_scale = m_ui_scale;
  layout::run_layout(root, ctx, size);
}

void FrameRenderer::draw(widget::Widget& root, cairo_surface_t* target, const theme::Theme& theme, double scale) {
  cairo_t* cr = cairo_create(target);
  // Scaled before the matrix is read into `args.transform`, so a widget that restores that matrix
  // keeps the device scale.
  cairo_scale(cr, scale, scale);
  cairo_set_source_rgba(cr, theme.background.r, theme.background.g, theme.background.b, 1.0);
  cairo_paint(cr);
  DrawArgs args;
  args.cr = cr;
  cairo_get_matrix(cr, &args.transform);
  args.text = &m_text;
  args.theme = &theme;
  // The image is measured in device pixels, the widgets in logical ones: 1280 at scale 2 is 640
  // here.
  const double w = cairo_image_surface_get_width(target) / scale;
  const double h = cairo_image_surface_get_height(target) / scale;
  args.visible = Rect{0, 0, w, h};
  root.draw_with_presence(args, widget::PresenceContext{args.visible});
  // Open lists and menus are drawn after the whole tree so nothing painted later covers them.
  root.draw_overlay(args, *args.visible);
  cairo_destroy(cr);
  cairo_surface_flush(target);
  root.mark_drawn();
}

Surface FrameRenderer::render(widget::Widget& root, Size size, const theme::Theme& theme, double scale) {
  layout(root, size);
  // Rounded up so the last partial pixel has room: 333 at scale 1.25 is 416.25 and gives 417.
  Surface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::ceil(size.width * scale)),
                                       static_cast<int>(std::ceil(size.height * scale))));
  draw(root, s.get(), theme, scale);
  return s;
}

std::expected<void, std::string> write_png(cairo_surface_t* surface, const std::string& path) {
  const cairo_status_t st = cairo_surface_write_to_png(surface, path.c_str());
  if (st != CAIRO_STATUS_SUCCESS) return std::unexpected(std::string(cairo_status_to_string(st)));
  return {};
}

}  // namespace zorv_ui::draw
