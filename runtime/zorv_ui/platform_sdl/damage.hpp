#pragma once
// Which parts of a new frame differ from the one on screen. The window shows frames through a
// shared image of the window; copying and pushing only the changed parts keeps a caret blink or
// a switch flip from moving the whole window's pixels to the X server.
#include <cstdint>
#include <vector>

namespace zorv_ui::platform_sdl {

struct PixelRect {
  int x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// An image of 32-bit pixels: `stride` in bytes, as Cairo and SDL give it.
struct PixelView {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
  [[nodiscard]] const std::uint32_t* row(int y) const {
    return reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
  }
};

// The changed parts of `now` against `shown` (same size), one rectangle per band of `band_rows`
// rows that holds a change, as wide as the changes in that band; neighbouring bands with the
// same columns are merged. Empty when the two are equal.
std::vector<PixelRect> changed_rects(const PixelView& shown, const PixelView& now, int band_rows = 16);

}  // namespace zorv_ui::platform_sdl
