#pragma once
// Shared shaping of input preferences before they are shown, applied or saved.
#include <expected>
#include <string>

#include "records/device_prefs.hpp"

namespace panes::mouse_keyboard {

inline constexpr const char* kUnitIntervalError = "input value must be between 0.0 and 1.0";

// Normalises the keyboard input sources through the desktop's input configuration; only
// `keyboard_layout` and `keyboard_layouts` can change.
void normalise_input_prefs(settings_app::InputPrefs& prefs);

// The value itself when it is a finite number from 0.0 to 1.0, else kUnitIntervalError.
[[nodiscard]] std::expected<double, std::string> check_unit_interval(double value);

}  // namespace panes::mouse_keyboard
