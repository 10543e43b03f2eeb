#include "os_actions/display.hpp"

#include <algorithm>
#include <cmath>

#include "sim_device/access.hpp"

namespace os_actions::display {
namespace {

using sim_device::Json;
using sim_device::member_or;

constexpr const char* kSection = "displays";
constexpr double kDefaultLevel = 0.5;

}  // namespace

std::expected<float, std::string> get_brightness(const std::optional<sim_device::Device>& device) {
  auto dev = sim_device::device_or_env(device);
  if (!dev) return std::unexpected(dev.error());
  auto section = dev->section(kSection);
  if (!section) return std::unexpected(section.error());
  return sim_device::guarded([&]() -> std::expected<float, std::string> {
    const Json backlight = member_or(*section, "backlight", Json::object());
    if (!member_or(backlight, "available", true)) return std::unexpected(std::string(kNoBacklight));
    const double level = member_or(backlight, "level", kDefaultLevel);
    if (!std::isfinite(level)) return std::unexpected(std::string("backlight level is unreadable"));
    return static_cast<float>(std::clamp(level, 0.0, 1.0));
  });
}

std::expected<void, std::string> set_brightness(float percent, const std::optional<sim_device::Device>& device) {
  if (!std::isfinite(percent) || percent < 0.0F || percent > 100.0F) {
    return std::unexpected(std::string("brightness must be between 0 and 100 percent"));
  }
  auto dev = sim_device::device_or_env(device);
  if (!dev) return std::unexpected(dev.error());
  return dev->update(kSection, [&](Json& section) -> std::expected<void, std::string> {
    return sim_device::guarded([&]() -> std::expected<void, std::string> {
      Json& backlight = section["backlight"];
      if (!backlight.is_object()) backlight = Json::object();
      if (!member_or(backlight, "available", true)) return std::unexpected(std::string(kNoBacklight));
      backlight["level"] = static_cast<double>(percent) / 100.0;
      return {};
    });
  });
}

bool has_ambient_light_sensor(const std::optional<sim_device::Device>& device) {
  auto dev = sim_device::device_or_env(device);
  if (!dev) return false;
  auto section = dev->section(kSection);
  if (!section) return false;
  return sim_device::guarded([&]() -> std::expected<bool, std::string> {
           return member_or(*section, "ambient_light_sensor", false);
         })
      .value_or(false);
}

}  // namespace os_actions::display
