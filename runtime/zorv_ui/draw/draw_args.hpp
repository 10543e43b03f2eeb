#pragma once
// The four drawing arguments: the Cairo context (the scene), the incoming transform, the text
// renderer and the theme. Widgets draw in window coordinates; `transform` is the matrix the
// parent had applied, which a widget restores after scaling or translating for its own drawing.
#include <cairo.h>

#include <optional>

#include "zorv_ui/geometry.hpp"
#include "zorv_ui/theme/theme.hpp"

namespace zorv_ui::text_render {
class TextRenderer;
}

namespace zorv_ui::draw {

struct DrawArgs {
  cairo_t* cr = nullptr;
  cairo_matrix_t transform{1, 0, 0, 1, 0, 0};
  text_render::TextRenderer* text = nullptr;
  const theme::Theme* theme = nullptr;
  // The part of the window being drawn; containers hand it to their children as the clip of
  // `draw_with_presence`, so widgets outside it are skipped.
  std::optional<Rect> visible;
};

}  // namespace zorv_ui::draw
