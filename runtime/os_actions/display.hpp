#pragma once
// Display backlight and ambient-light sensor, on the simulated device's "displays" section
// ("backlight": {"available", "level"} and "ambient_light_sensor"). A device whose section lacks
// them has a backlight at 50 % and no sensor.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "sim_device/device.hpp"

namespace os_actions::display {

inline constexpr std::string_view kNoBacklight = "this device has no adjustable backlight";

// The backlight level as a fraction 0 to 1.
std::expected<float, std::string> get_brightness(const std::optional<sim_device::Device>& device = std::nullopt);
// Sets the backlight, percent 0 to 100; a value outside is refused, not clamped.
std::expected<void, std::string> set_brightness(float percent,
                                                const std::optional<sim_device::Device>& device = std::nullopt);
bool has_ambient_light_sensor(const std::optional<sim_device::Device>& device = std::nullopt);

}  // namespace os_actions::display
