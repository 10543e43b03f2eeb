/*
 * Finds which rectangles of a frame changed, working in horizontal bands. One path compares two
 * frames pixel by pixel and gives the exact span of changed columns; the other keeps a digest per
 * tile of the last frame, so it needs no old pixels but widens the span to tile edges. Either way
 * a band yields one span from its leftmost to its rightmost change, joined to the rectangle above
 * when the columns match and the rows touch.
 */
#include "zorv_ui/platform_sdl/damage.hpp"

#include <algorithm>
#include <cstring>

namespace zorv_ui::platform_sdl {

std::vector<PixelRect> changed_rects(const PixelView& shown, const PixelView& now, int band_rows) {
  std::vector<PixelRect> out;
  const int w = std::min(shown.width, now.width);
  const int h = std::min(shown.height, now.height);
  if (w <= 0 || h <= 0) return out;
  // A step of zero or less would keep the band loop from ever ending.
  band_rows = std::max(1, band_rows);
  const auto row_bytes = static_cast<std::size_t>(w) * sizeof(std::uint32_t);
  for (int top = 0; top < h; top += band_rows) {
    const int bottom = std::min(h, top + band_rows);
    // Starts as an empty span, so a band without differences is recognised by right < left.
    int left = w;
    int right = -1;
    for (int y = top; y < bottom; ++y) {
      const std::uint32_t* a = shown.row(y);
      const std::uint32_t* b = now.row(y);
      if (std::memcmp(a, b, row_bytes) == 0) continue;
      // Columns from left onwards are already covered, so the scan stops there. With left at 10, a
      // row first differing at column 14 changes nothing, while one differing at 6 moves left to
      // 6.
      int l = 0;
      while (l < left && a[l] == b[l]) ++l;
      left = std::min(left, l);
      int r = w - 1;
      while (r > right && a[r] == b[r]) --r;
      right = std::max(right, r);
    }
    if (right < left) continue;
    const PixelRect band{left, top, right - left + 1, bottom - top};
    if (!out.empty()) {
      PixelRect& last = out.back();
      if (last.x == band.x && last.w == band.w && last.y + last.h == band.y) {
        last.h += band.h;
        continue;
      }
    }
    out.push_back(band);
  }
  return out;
}

namespace {

// One step of a digest per pixel: each step is one-to-one in the digest, so a tile that differs
// in a single pixel always differs in its digest; the shift carries high bits down.
std::uint64_t mix(std::uint64_t digest, std::uint32_t pixel) {
  // Multiplying by an odd number modulo 2^64 can be undone; an even factor would merge different
  // digests.
  constexpr std::uint64_t kOdd = 0x9e3779b97f4a7c15ULL;
  digest = (digest ^ pixel) * kOdd;
  return digest ^ (digest >> 29);
}

}  // namespace

ShownTiles::ShownTiles(int tile_columns, int band_rows)
    : m_tile_columns(std::max(1, tile_columns)), m_band_rows(std::max(1, band_rows)) {}

std::vector<PixelRect> ShownTiles::take(const PixelView& now) {
  std::vector<PixelRect> out;
  if (now.width <= 0 || now.height <= 0) {
    forget();
    return out;
  }
  // Rounds up so a partial tile counts: 100 pixels in tiles of 32 make 4 tiles, the last 4 wide.
  const int tiles = (now.width + m_tile_columns - 1) / m_tile_columns;
  const int bands = (now.height + m_band_rows - 1) / m_band_rows;
  // On the first call or after a size change the old digests do not line up with the new tiles, so
  // every tile counts as changed.
  const bool known = !m_digests.empty() && m_width == now.width && m_height == now.height;
  std::vector<std::uint64_t> digests(static_cast<std::size_t>(tiles) * static_cast<std::size_t>(bands));
  for (int band = 0; band < bands; ++band) {
    const int top = band * m_band_rows;
    const int bottom = std::min(now.height, top + m_band_rows);
    std::uint64_t* row_digests = digests.data() + static_cast<std::ptrdiff_t>(band) * tiles;
    for (int y = top; y < bottom; ++y) {
      const std::uint32_t* row = now.row(y);
      for (int tile = 0; tile < tiles; ++tile) {
        const int end = std::min(now.width, (tile + 1) * m_tile_columns);
        std::uint64_t d = row_digests[tile];
        for (int x = tile * m_tile_columns; x < end; ++x) d = mix(d, row[x]);
        row_digests[tile] = d;
      }
    }
    int first = tiles;
    int last = -1;
    for (int tile = 0; tile < tiles; ++tile) {
      const std::size_t at = static_cast<std::size_t>(band) * static_cast<std::size_t>(tiles) + static_cast<std::size_t>(tile);
      if (known && m_digests[at] == digests[at]) continue;
      first = std::min(first, tile);
      last = tile;
    }
    if (last < first) continue;
    const int left = first * m_tile_columns;
    const int right = std::min(now.width, (last + 1) * m_tile_columns);
    const PixelRect rect{left, top, right - left, bottom - top};
    if (!out.empty()) {
      PixelRect& above = out.back();
      if (above.x == rect.x && above.w == rect.w && above.y + above.h == rect.y) {
        above.h += rect.h;
        continue;
      }
    }
    out.push_back(rect);
  }
  // The frame is now remembered as shown, so the next call reports only differences from it.
  m_digests = std::move(digests);
  m_width = now.width;
  m_height = now.height;
  return out;
}

}  // namespace zorv_ui::platform_sdl
