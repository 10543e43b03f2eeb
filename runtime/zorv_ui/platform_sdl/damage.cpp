#include "zorv_ui/platform_sdl/damage.hpp"

#include <algorithm>
#include <cstring>

namespace zorv_ui::platform_sdl {

std::vector<PixelRect> changed_rects(const PixelView& shown, const PixelView& now, int band_rows) {
  std::vector<PixelRect> out;
  const int w = std::min(shown.width, now.width);
  const int h = std::min(shown.height, now.height);
  if (w <= 0 || h <= 0) return out;
  band_rows = std::max(1, band_rows);
  const auto row_bytes = static_cast<std::size_t>(w) * sizeof(std::uint32_t);
  for (int top = 0; top < h; top += band_rows) {
    const int bottom = std::min(h, top + band_rows);
    int left = w;
    int right = -1;
    for (int y = top; y < bottom; ++y) {
      const std::uint32_t* a = shown.row(y);
      const std::uint32_t* b = now.row(y);
      if (std::memcmp(a, b, row_bytes) == 0) continue;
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

}  // namespace zorv_ui::platform_sdl
