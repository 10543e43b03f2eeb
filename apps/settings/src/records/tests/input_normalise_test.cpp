/*
 * Checks two input helpers: one lets a number through only from 0.0 to 1.0, the other tidies the
 * keyboard layouts in place and leaves the other preferences as they were.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "records/input_normalise.hpp"

namespace input_normalise_test {

using panes::mouse_keyboard::check_unit_interval;

TEST(InputNormalise, UnitIntervalAcceptsItsEndsAndRefusesEverythingElse) {
  for (double ok : {0.0, 0.5, 1.0}) EXPECT_EQ(check_unit_interval(ok), ok);
  // NaN needs its own case because x < 0.0 and x > 1.0 are both false for it.
  for (double bad : {-0.01, 1.01, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    auto checked = check_unit_interval(bad);
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error(), "input value must be between 0.0 and 1.0");
  }
}

TEST(InputNormalise, OnlyTheKeyboardSourcesChange) {
  settings_app::InputPrefs prefs;
  prefs.natural_scroll = true;
  prefs.touchpad_natural_scroll = std::nullopt;
  prefs.pointer_speed = 0.8;
  prefs.mouse_pointer_speed = 0.1;
  prefs.key_repeat_rate_hz = 30;
  prefs.accel_profile = "flat";
  prefs.compose_key = "caps";
  prefs.pen_output = "DP-1";
  prefs.keyboard_layout = "fr";
  prefs.keyboard_layouts = {"us", "us", " de"};
  settings_app::InputPrefs expected = prefs;
  expected.keyboard_layout = "fr";
  // The second us is dropped, de loses its leading space, and the active fr is appended because
  // the list lacked it.
  expected.keyboard_layouts = {"us", "de", "fr"};
  panes::mouse_keyboard::normalise_input_prefs(prefs);
  EXPECT_EQ(prefs, expected);
}

}  // namespace input_normalise_test
