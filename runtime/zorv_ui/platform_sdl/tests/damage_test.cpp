/*
 * Checks how the regions of a frame that need redrawing are found. changed_rects compares two
 * complete images, while ShownTiles carries what it knows of the last frame from one take call to
 * the next, so the order of the take calls matters. Both kinds of test start from a uniform image,
 * alter a few pixels and compare the exact list of rectangles, order included.
 */
#include <gtest/gtest.h>

#include <vector>

#include "zorv_ui/platform_sdl/damage.hpp"

namespace zorv_ui::platform_sdl {
namespace damage_test {

// A w×h image with rows padded to `stride_pixels`, as Cairo and SDL pad theirs.
struct Image {
  int w, h, stride_pixels;
  std::vector<std::uint32_t> px;
  Image(int w_, int h_, int stride_) : w(w_), h(h_), stride_pixels(stride_), px(static_cast<std::size_t>(stride_ * h_), 0xff101010) {}
  std::uint32_t& at(int x, int y) { return px[static_cast<std::size_t>(y * stride_pixels + x)]; }
  // The view points into px, so it is valid only while this image lives and px is not resized. The
  // stride is passed in bytes, four per pixel.
  [[nodiscard]] PixelView view() const {
    return {reinterpret_cast<const std::uint8_t*>(px.data()), w, h, stride_pixels * 4};
  }
};

// Pixels are (x, y) and rectangles are x, y, width, height. Both table tests use this type.
struct Case {
  const char* name;
  std::vector<std::pair<int, int>> changed_pixels;
  std::vector<PixelRect> want;
};

// Bands are 16 rows high, but columns are exact: pixels (5, 1) and (40, 14) share rows 0 to 15 and
// give columns 5 to 40, which is 36 wide. Neighbouring bands with the same columns merge into one
// rectangle.
TEST(ChangedRects, CoverEveryChangedPixelAndNoUnchangedBand) {
  const std::vector<Case> cases = {
      {"nothing changed", {}, {}},
      {"one pixel", {{10, 20}}, {{10, 16, 1, 16}}},
      {"first and last pixel of the image", {{0, 0}, {99, 63}}, {{0, 0, 1, 16}, {99, 48, 1, 16}}},
      {"two pixels in one band span the columns between", {{5, 1}, {40, 14}}, {{5, 0, 36, 16}}},
      {"a column through three bands is one rectangle", {{7, 3}, {7, 20}, {7, 40}}, {{7, 0, 1, 48}}},
      {"bands apart stay apart", {{7, 3}, {7, 40}}, {{7, 0, 1, 16}, {7, 32, 1, 16}}},
  };
  for (const Case& c : cases) {
    Image shown(100, 64, 104);  // padding past the width that differs must not count
    Image now = shown;
    for (int y = 0; y < 64; ++y) now.at(101, y) = 0xffffffff;
    for (auto [x, y] : c.changed_pixels) now.at(x, y) = 0xff3060f0;
    EXPECT_EQ(changed_rects(shown.view(), now.view()), c.want) << c.name;
  }
}

// With 20 rows the second band has only rows 16 to 19, so its rectangle is 4 high instead of 16.
TEST(ChangedRects, ABandEndingEarlyAtTheImageBottomIsCut) {
  Image shown(20, 20, 20);
  Image now = shown;
  now.at(3, 19) = 0;
  EXPECT_EQ(changed_rects(shown.view(), now.view()), (std::vector<PixelRect>{{3, 16, 1, 4}}));
}

// Frames drawn over the one shown: only a digest of each 8×4 tile of the shown frame is kept.
TEST(ShownTiles, CoverEveryChangedPixelInWholeTilesAndNothingElse) {
  // Here columns are rounded to tiles too. The image is 100×62, so x = 99 falls in the tile
  // starting at 96, with 4 columns left, and y = 61 in the one starting at 60, with 2 rows left.
  const std::vector<Case> cases = {
      {"nothing changed", {}, {}},
      {"one pixel", {{10, 5}}, {{8, 4, 8, 4}}},
      {"the last column is cut at the image's edge", {{99, 0}}, {{96, 0, 4, 4}}},
      {"the last band is cut at the image's bottom", {{0, 61}}, {{0, 60, 8, 2}}},
      {"two tiles in one band span the tiles between", {{1, 1}, {30, 2}}, {{0, 0, 32, 4}}},
      {"one column of tiles down three bands is one rectangle", {{9, 0}, {9, 5}, {9, 10}}, {{8, 0, 8, 12}}},
      {"bands apart stay apart", {{9, 0}, {9, 10}}, {{8, 0, 8, 4}, {8, 8, 8, 4}}},
      {"a pixel changed only in its high bits", {{50, 30}}, {{48, 28, 8, 4}}},
  };
  for (const Case& c : cases) {
    Image shown(100, 62, 104);
    ShownTiles tiles(8, 4);
    EXPECT_EQ(tiles.take(shown.view()), (std::vector<PixelRect>{{0, 0, 100, 62}})) << "first frame: " << c.name;
    Image now = shown;
    for (int y = 0; y < 62; ++y) now.at(101, y) = 0xffffffff;  // padding past the width
    // Only the last case uses x = 50. Its value differs from the background 0xff101010 in the top
    // bit alone, so a digest that dropped high bits would miss it.
    for (auto [x, y] : c.changed_pixels) now.at(x, y) = (x == 50) ? 0x7f101010 : 0xff3060f0;
    EXPECT_EQ(tiles.take(now.view()), c.want) << c.name;
    // What was taken is what is shown now.
    EXPECT_TRUE(tiles.take(now.view()).empty()) << c.name;
  }
}

TEST(ShownTiles, AnUnknownShownFrameIsReplacedWhole) {
  Image frame(40, 20, 40);
  ShownTiles tiles(8, 4);
  (void)tiles.take(frame.view());
  // After forget even an identical frame comes back whole, because there is nothing left to
  // compare it with.
  tiles.forget();
  EXPECT_EQ(tiles.take(frame.view()), (std::vector<PixelRect>{{0, 0, 40, 20}}));
  // A new size also makes the whole frame count as changed, without a call to forget.
  Image larger(48, 20, 48);
  EXPECT_EQ(tiles.take(larger.view()), (std::vector<PixelRect>{{0, 0, 48, 20}}));
  // A change undone in the next frame is a change again.
  Image changed = larger;
  changed.at(3, 3) = 0;
  EXPECT_EQ(tiles.take(changed.view()), (std::vector<PixelRect>{{0, 0, 8, 4}}));
  EXPECT_EQ(tiles.take(larger.view()), (std::vector<PixelRect>{{0, 0, 8, 4}}));
}

}  // namespace zorv_ui::platform_sdl

}  // namespace damage_test
