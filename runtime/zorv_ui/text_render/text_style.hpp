#pragma once
// How a run of text is set: plain data, shared by layout (measuring) and drawing.
#include <cstdint>

namespace zorv_ui::text_render {

enum class Weight : std::uint8_t { regular, medium, bold };

struct TextStyle {
  float size = 14.0F;           // pixels
  float line_height = 1.25F;    // factor of the size
  Weight weight = Weight::regular;
  bool wrap = true;             // break lines at the width limit; otherwise ellipsize
  bool monospace = false;
};

}  // namespace zorv_ui::text_render
