#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zorv_ui/icons/icons.hpp"
#include "zorv_ui/text_render/text_render.hpp"

namespace zorv_ui::text_render {
namespace text_render_test {

struct TextRenderTest : ::testing::Test {
  TextRenderer renderer;
};

TEST_F(TextRenderTest, LinesAreOneAndAQuarterTimesTheSizeHigh) {
  for (float size : {12.0F, 13.0F, 24.0F}) {
    EXPECT_NEAR(renderer.measure("Network", size, std::nullopt).height, size * 1.25, 0.5) << size;
  }
  const Size one = renderer.measure("word", 14, std::nullopt);
  const Size wrapped = renderer.measure("word word word word word word", 14, one.width * 2.5);
  EXPECT_NEAR(wrapped.height, 3 * 14 * 1.25, 1.0);
  EXPECT_LE(wrapped.width, one.width * 2.5);
}

TEST_F(TextRenderTest, SingleLineStyleIsCutToTheWidthInsteadOfWrapping) {
  TextStyle s;
  s.size = 13;
  s.wrap = false;
  const Size cut = renderer.measure("A long line that does not fit", s, 60);
  EXPECT_LE(cut.width, 60);
  EXPECT_NEAR(cut.height, 13 * 1.25, 0.5);
}

TEST_F(TextRenderTest, RepeatedMeasuringReusesTheCachedLayout) {
  renderer.measure("Bluetooth", 13, 200.0);
  const auto cached = renderer.cached_layouts();
  for (int i = 0; i < 100; ++i) renderer.measure("Bluetooth", 13, 200.0);
  EXPECT_EQ(renderer.cached_layouts(), cached);
}

// A list of a thousand rows measures more texts, each at several widths, than the renderer keeps
// layouts for; the next layout pass over the same list must find every size again without
// shaping anything, or every pass of the window costs as much as the first.
TEST_F(TextRenderTest, MeasuringALongListAgainShapesNothing) {
  constexpr int kRows = 2500;
  const std::vector<std::optional<double>> widths = {std::nullopt, 120.0, 400.0};
  const auto text_of = [](int row) { return "application/x-kind-" + std::to_string(row); };
  std::vector<Size> first;
  for (int row = 0; row < kRows; ++row) {
    for (const auto& width : widths) first.push_back(renderer.measure(text_of(row), 13, width));
  }
  const auto shaped = renderer.shaped_texts();
  ASSERT_GE(shaped, static_cast<std::size_t>(kRows) * widths.size());
  std::size_t i = 0;
  for (int row = 0; row < kRows; ++row) {
    for (const auto& width : widths) {
      const Size again = renderer.measure(text_of(row), 13, width);
      EXPECT_EQ(again.width, first[i].width) << row;
      EXPECT_EQ(again.height, first[i].height) << row;
      ++i;
    }
  }
  EXPECT_EQ(renderer.shaped_texts(), shaped);

  // A text measured long ago is still drawn, from a layout made again.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 30);
  cairo_t* cr = cairo_create(surface);
  renderer.draw_text(cr, text_of(0), {0, 0}, 13, 400.0, theme::Color{1, 1, 1, 1});
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  EXPECT_TRUE(std::any_of(data, data + stride * 30, [](unsigned char b) { return b != 0; }));
  cairo_surface_destroy(surface);
}

TEST_F(TextRenderTest, TextScaleEnlargesTheRendererInputStyle) {
  renderer.set_text_scale(1.5F);
  TextStyle s;
  s.size = 14;
  EXPECT_FLOAT_EQ(renderer.renderer_input_style(s).size, 21.0F);
}

TEST_F(TextRenderTest, IconGlyphsInPlainTextComeFromTheIconFont) {
  ASSERT_TRUE(renderer.icon_font_loaded());
  for (const char* glyph : {"\U000F092B", "\U000F091F", "\U000F0928", "\U000F033E", "\U000F0FC6"}) {
    EXPECT_EQ(renderer.missing_glyphs(glyph), 0) << glyph;
  }
  EXPECT_EQ(renderer.missing_glyphs("Ünïcødé — “quotes” …"), 0);
}

// Coverage (0 to 255) of each pixel of `text` drawn white on nothing, as a row draws it.
struct Coverage {
  static constexpr int kSide = 24;
  std::vector<std::uint8_t> alpha = std::vector<std::uint8_t>(kSide * kSide);
  std::uint8_t at(int x, int y) const { return alpha[static_cast<std::size_t>(y * kSide + x)]; }
  std::string picture() const {
    std::string out;
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) out += at(x, y) >= 128 ? '#' : at(x, y) >= 32 ? '+' : '.';
      out += '\n';
    }
    return out;
  }
};

Coverage draw(TextRenderer& renderer, const std::string& text, float size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, Coverage::kSide, Coverage::kSide);
  cairo_t* cr = cairo_create(surface);
  renderer.draw_text(cr, text, Point{2, 2}, size, std::nullopt, theme::Color{1, 1, 1, 1});
  cairo_surface_flush(surface);
  Coverage c;
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < Coverage::kSide; ++y) {
    for (int x = 0; x < Coverage::kSide; ++x) c.alpha[static_cast<std::size_t>(y * Coverage::kSide + x)] = data[y * stride + x];
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return c;
}

// Where a padlock's body begins: the first row nearly as wide as its widest, and that row's
// leftmost inked column. Aligning two locks there leaves only their shackles to compare.
struct BodyCorner {
  int x = 0;
  int y = 0;
};

BodyCorner body_corner(const Coverage& c) {
  const auto inked = [&c](int x, int y) { return c.at(x, y) >= 128; };
  int widest = 0;
  for (int y = 0; y < Coverage::kSide; ++y) {
    int n = 0;
    for (int x = 0; x < Coverage::kSide; ++x) n += inked(x, y) ? 1 : 0;
    widest = std::max(widest, n);
  }
  for (int y = 0; y < Coverage::kSide; ++y) {
    int n = 0;
    int left = Coverage::kSide;
    for (int x = 0; x < Coverage::kSide; ++x) {
      if (!inked(x, y)) continue;
      ++n;
      left = std::min(left, x);
    }
    if (n * 4 >= widest * 3) return {left, y};
  }
  return {};
}

TEST_F(TextRenderTest, OpenAndSecuredLocksDifferInTheShackleAtTheNetworkRowSize) {
  ASSERT_TRUE(renderer.icon_font_loaded());
  const Coverage secured = draw(renderer, icons::glyph_text(icons::Icon::lock), 13.0F);
  const Coverage open = draw(renderer, icons::glyph_text(icons::Icon::lock_open), 13.0F);
  const BodyCorner s = body_corner(secured);
  const BodyCorner o = body_corner(open);
  ASSERT_GT(s.y, 0) << "no shackle drawn above the body:\n" << secured.picture();
  ASSERT_GT(o.y, 0) << "no shackle drawn above the body:\n" << open.picture();
  // Pixels above the bodies, aligned at the bodies' corners, that one lock inks and the other
  // leaves clear: a one-pixel gap in the shackle would be one or two of them.
  int differing = 0;
  for (int dy = -std::min(s.y, o.y); dy < 0; ++dy) {
    for (int dx = -Coverage::kSide; dx < Coverage::kSide; ++dx) {
      const auto coverage = [dx, dy](const Coverage& c, BodyCorner at) -> int {
        const int x = at.x + dx;
        const int y = at.y + dy;
        if (x < 0 || x >= Coverage::kSide || y < 0 || y >= Coverage::kSide) return 0;
        return c.at(x, y);
      };
      if (std::abs(coverage(secured, s) - coverage(open, o)) >= 128) ++differing;
    }
  }
  EXPECT_GE(differing, 6) << "secured:\n" << secured.picture() << "open:\n" << open.picture();
}

}  // namespace zorv_ui::text_render

}  // namespace text_render_test
