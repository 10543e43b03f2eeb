#include <gtest/gtest.h>

#include "zorv_ui/text_render/text_render.hpp"

namespace zorv_ui::text_render {
namespace {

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

TEST_F(TextRenderTest, TextScaleEnlargesTheRendererInputStyle) {
  renderer.set_text_scale(1.5F);
  TextStyle s;
  s.size = 14;
  EXPECT_FLOAT_EQ(renderer.renderer_input_style(s).size, 21.0F);
}

TEST_F(TextRenderTest, IconGlyphsInPlainTextComeFromTheIconFont) {
  ASSERT_TRUE(renderer.icon_font_loaded());
  for (const char* glyph : {"\U000F092B", "\U000F091F", "\U000F0928", "\U000F033E", "\U000F033F"}) {
    EXPECT_EQ(renderer.missing_glyphs(glyph), 0) << glyph;
  }
  EXPECT_EQ(renderer.missing_glyphs("Ünïcødé — “quotes” …"), 0);
}

}  // namespace
}  // namespace zorv_ui::text_render
