#include <gtest/gtest.h>

#include <cmath>

#include "zorv_ui/theme/theme.hpp"

namespace zorv_ui::theme {
namespace {

double luminance(Color c) {
  const auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

double contrast(Color a, Color b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(Theme, EveryOfferedNameResolvesToAReadableThemeOfThatName) {
  ASSERT_EQ(Theme::names().size(), 12U);
  for (std::string_view name : Theme::names()) {
    auto t = Theme::named(name);
    ASSERT_TRUE(t) << name;
    EXPECT_EQ(t->name, name);
    // Body text on cards and on the window stays readable (WCAG AA for normal text).
    EXPECT_GE(contrast(t->text, t->surface), 4.5) << name;
    EXPECT_GE(contrast(t->text, t->background), 4.5) << name;
  }
  EXPECT_FALSE(Theme::named("No Such Theme"));
}

TEST(Theme, ScalesAreCarriedOnACopy) {
  const Theme base = Theme::light();
  const Theme scaled = base.with_ui_scale(1.5F).with_text_scale(1.25F);
  EXPECT_FLOAT_EQ(scaled.ui_scale, 1.5F);
  EXPECT_FLOAT_EQ(scaled.text_scale, 1.25F);
  EXPECT_FLOAT_EQ(base.ui_scale, 1.0F);
  EXPECT_EQ(scaled.name, "Light");
}

}  // namespace
}  // namespace zorv_ui::theme
