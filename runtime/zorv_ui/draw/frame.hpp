#pragma once
// One frame of a widget tree: layout in a window size and drawing into a Cairo image surface.
// The launcher's backends and the tests share it.
#include <cairo.h>

#include <expected>
#include <memory>
#include <string>

#include "zorv_ui/layout/layout_context.hpp"
#include "zorv_ui/text_render/text_render.hpp"
#include "zorv_ui/theme/theme.hpp"
#include "zorv_ui/widget/widget.hpp"

namespace zorv_ui::draw {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

class FrameRenderer {
 public:
  FrameRenderer() = default;

  // Builds, computes and applies the layout of `root` for a window of `size`.
  void layout(widget::Widget& root, Size size, const text_render::TextStyle& base_style = {});
  // Paints the background and draws `root` into `target` (an ARGB image of the window size,
  // scaled by `scale` device pixels per logical pixel); then marks the tree drawn.
  void draw(widget::Widget& root, cairo_surface_t* target, const theme::Theme& theme, double scale = 1.0);
  // Layout and drawing into a new image.
  Surface render(widget::Widget& root, Size size, const theme::Theme& theme, double scale = 1.0);

  [[nodiscard]] text_render::TextRenderer& text() { return m_text; }
  [[nodiscard]] layout::LayoutTree& tree() { return m_tree; }

  // The interface scale handed to every layout pass (see LayoutContext::ui_scale).
  void set_ui_scale(float scale) { m_ui_scale = scale; }
  [[nodiscard]] float ui_scale() const { return m_ui_scale; }

 private:
  text_render::TextRenderer m_text;
  layout::LayoutTree m_tree;
  float m_ui_scale = 1.0F;
};

// Writes an image as PNG; the error names the failure.
std::expected<void, std::string> write_png(cairo_surface_t* surface, const std::string& path);

}  // namespace zorv_ui::draw
