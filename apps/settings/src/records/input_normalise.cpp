/*
 * Copies the input preferences into the settings store's RichInputConfig, lets that type normalise
 * the keyboard sources, and moves the primary layout and the source list back. A separate range
 * check accepts or rejects a single number and touches no preferences.
 */
#include "records/input_normalise.hpp"

#include <cmath>

#include "settings_store/hardware/rich_input.hpp"

namespace panes::mouse_keyboard {
namespace {

constexpr std::string_view kFlatProfile = "flat";

// The profile text is reduced to a switch: "flat" gives adaptive_acceleration false, and any other
// text, an empty one included, gives true.
settings_store::hardware::RichInputConfig rich_config(const settings_app::InputPrefs& prefs) {
  return {
      .pointer_speed = prefs.pointer_speed,
      .touchpad_pointer_speed = prefs.touchpad_pointer_speed,
      .mouse_pointer_speed = prefs.mouse_pointer_speed,
      .natural_scroll = prefs.natural_scroll,
      .touchpad_natural_scroll = prefs.touchpad_natural_scroll,
      .mouse_natural_scroll = prefs.mouse_natural_scroll,
      .tap_to_click = prefs.tap_to_click,
      .tap_drag = prefs.tap_drag,
      .disable_while_typing = prefs.disable_while_typing,
      .middle_emulation = prefs.middle_emulation,
      .left_handed = prefs.left_handed,
      .touchpad_gestures = prefs.touchpad_gestures,
      .key_repeat = prefs.key_repeat,
      .key_repeat_delay_ms = prefs.key_repeat_delay_ms,
      .key_repeat_rate_hz = prefs.key_repeat_rate_hz,
      .adaptive_acceleration = prefs.accel_profile != kFlatProfile,
      .primary_layout = prefs.keyboard_layout,
      .sources = prefs.keyboard_layouts,
      .compose_key = prefs.compose_key,
  };
}

}  // namespace

void normalise_input_prefs(settings_app::InputPrefs& prefs) {
  auto config = rich_config(prefs);
  // Works on the copy, so whatever else the config changes in itself does not reach prefs.
  config.normalise_sources();
  prefs.keyboard_layout = std::move(config.primary_layout);
  prefs.keyboard_layouts = std::move(config.sources);
}

std::expected<double, std::string> check_unit_interval(double value) {
  // NaN compares false with both bounds and would pass them, hence the isfinite test; 0.0 and 1.0
  // themselves are accepted.
  if (!std::isfinite(value) || value < 0.0 || value > 1.0) return std::unexpected(kUnitIntervalError);
  return value;
}

}  // namespace panes::mouse_keyboard
