/*
 * Checks how SliderModel moves by keys, by track position and by direct sets, through both the
 * returned flag and the value left behind. The drag and clamping tests run their calls in order on
 * one model, so an expected flag depends on the value the call before it left.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zorv_ui/slider/slider_model.hpp"

namespace zorv_ui::slider {
namespace slider_model_test {

using widget::NamedKey;

TEST(SliderModel, KeysStepJumpAndStopAtTheEnds) {
  struct Case {
    double start;
    NamedKey key;
    double expected;
    bool changed;
  };
  // A jump past the end is cut off there and still counts as a change: 0.95 plus a page of 0.1
  // gives 1.0.
  const Case cases[] = {
      {0.50, NamedKey::right, 0.51, true}, {0.50, NamedKey::up, 0.51, true},
      {0.50, NamedKey::left, 0.49, true},  {0.50, NamedKey::page_up, 0.60, true},
      {0.95, NamedKey::page_up, 1.0, true}, {1.0, NamedKey::right, 1.0, false},
      {0.0, NamedKey::down, 0.0, false},   {0.3, NamedKey::home, 0.0, true},
      {0.3, NamedKey::end, 1.0, true},     {0.3, NamedKey::enter, 0.3, false},
  };
  for (const auto& c : cases) {
    SliderModel m(c.start);
    EXPECT_EQ(m.handle_key(c.key), c.changed) << c.start << " key " << int(c.key);
    EXPECT_NEAR(m.value(), c.expected, 1e-9);
  }
}

TEST(SliderModel, DragMapsTrackPositionAndClampsOutside) {
  SliderModel m(0.0);
  const Rect track{100, 0, 300, 20};
  EXPECT_TRUE(m.set_from_position(200, track));
  EXPECT_NEAR(m.value(), 0.5, 1e-9);
  EXPECT_TRUE(m.set_from_position(1000, track));
  EXPECT_EQ(m.value(), 1.0);
  EXPECT_TRUE(m.set_from_position(-50, track));
  EXPECT_EQ(m.value(), 0.0);
  // The model is already at 0, so moving further left changes nothing.
  EXPECT_FALSE(m.set_from_position(-60, track));
  EXPECT_FALSE(m.set_from_position(10, Rect{}));  // not laid out
}

TEST(SliderModel, OutsideValuesAreClampedAndNaNFallsToMinimum) {
  SliderModel m(0.5, {.min = 0, .max = 100, .step = 5, .page = 10});
  // 52 is 10.4 steps of 5, which rounds to 10 steps and gives 50.
  EXPECT_TRUE(m.set_value(52));
  EXPECT_EQ(m.value(), 50);
  EXPECT_TRUE(m.set_value(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ(m.value(), 0);
  EXPECT_TRUE(m.set_value(1e300));
  EXPECT_EQ(m.value(), 100);
}

}  // namespace zorv_ui::slider

}  // namespace slider_model_test
