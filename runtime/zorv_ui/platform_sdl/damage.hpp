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

// The same for a frame drawn over the one shown, where the shown one is no longer there to compare
// with: what is kept of each frame is a 64-bit digest of each tile of `tile_columns` × `band_rows`
// pixels, and the rectangles cover whole tiles (cut at the image's edges).
class ShownTiles {
 public:
  explicit ShownTiles(int tile_columns = 32, int band_rows = 16);
  // The parts of `now` that differ from the frame given last, then keeps `now` as the one shown.
  // The whole image when nothing is known of the shown frame (the first, after `forget`, another
  // size).
  std::vector<PixelRect> take(const PixelView& now);
  // What the window shows is not known any more (its image was replaced).
  void forget() { m_digests.clear(); }

 private:
  int m_tile_columns;
  int m_band_rows;
  int m_width = 0;
  int m_height = 0;
  std::vector<std::uint64_t> m_digests;  // band by band, tile by tile
};

}  // namespace zorv_ui::platform_sdl
