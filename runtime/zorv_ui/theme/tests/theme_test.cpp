#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "zorv_ui/theme/theme.hpp"

namespace zorv_ui::theme {
namespace theme_test {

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

// Text at 4.5:1 against every fill it is drawn on; the edges that show a control's shape at 3:1
// against what lies behind them (a switch or slider track on a card or the page, a field's or a
// card's border on the page and on a card).
TEST(Theme, EveryShippedThemeMeetsTheContrastThresholds) {
  std::vector<Theme> themes = {Theme::high_contrast()};
  for (std::string_view name : Theme::names()) themes.push_back(*Theme::named(name));
  struct Pair {
    const char* what;
    Color Theme::*front;
    Color Theme::*back;
    double at_least;
  };
  const std::vector<Pair> pairs = {
      {"text on the page", &Theme::text, &Theme::background, 4.5},
      {"text on a card", &Theme::text, &Theme::surface, 4.5},
      {"text on a raised face", &Theme::text, &Theme::surface_raised, 4.5},
      {"muted text on the page", &Theme::text_muted, &Theme::background, 4.5},
      {"muted text on a card", &Theme::text_muted, &Theme::surface, 4.5},
      {"muted text on a raised face", &Theme::text_muted, &Theme::surface_raised, 4.5},
      {"text on an accent fill", &Theme::accent_text, &Theme::accent, 4.5},
      {"a track on a card", &Theme::track, &Theme::surface, 3.0},
      {"a track on the page", &Theme::track, &Theme::background, 3.0},
      {"a border on the page (a card's edge, a field)", &Theme::border, &Theme::background, 3.0},
      {"a border on a card (a field)", &Theme::border, &Theme::surface, 3.0},
      {"a switch that is on, on a card", &Theme::accent, &Theme::surface, 3.0},
      {"the focus ring on a card", &Theme::focus, &Theme::surface, 3.0},
      {"the focus ring on the page", &Theme::focus, &Theme::background, 3.0},
  };
  for (const Theme& t : themes) {
    for (const Pair& p : pairs) {
      EXPECT_GE(contrast(t.*(p.front), t.*(p.back)), p.at_least) << t.name << ": " << p.what;
    }
  }
}

TEST(Theme, ScalesAreCarriedOnACopy) {
  const Theme base = Theme::light();
  const Theme scaled = base.with_ui_scale(1.5F).with_text_scale(1.25F);
  EXPECT_FLOAT_EQ(scaled.ui_scale, 1.5F);
  EXPECT_FLOAT_EQ(scaled.text_scale, 1.25F);
  EXPECT_FLOAT_EQ(base.ui_scale, 1.0F);
  EXPECT_EQ(scaled.name, "Light");
}

}  // namespace zorv_ui::theme

}  // namespace theme_test
