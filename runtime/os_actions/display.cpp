/*
 * Reads and sets the backlight through an exchangeable backend, which is the simulated display
 * until another is installed. The free functions at the end fetch the current backend for each
 * call. The simulated one keeps no level of its own: it looks up the device and its section every
 * time, so changes made elsewhere are seen.
 */
#include "os_actions/display.hpp"

#include <algorithm>
#include <cmath>

#include "os_actions/backend_slot.hpp"
#include "sim_device/access.hpp"

namespace os_actions::display {
namespace {

using sim_device::Json;
using sim_device::member_or;

constexpr const char* kSection = "displays";
constexpr double kDefaultLevel = 0.5;

// Created on first use and deliberately not destroyed, so code that runs during program exit can
// still reach the backend.
BackendSlot<DisplayService>& slot() {
  static auto& s = *new BackendSlot<DisplayService>([] { return std::make_shared<SimulatedDisplay>(); });
  return s;
}

}  // namespace

bool valid_percent(float percent) { return std::isfinite(percent) && percent >= 0.0F && percent <= 100.0F; }

SimulatedDisplay::SimulatedDisplay(std::optional<sim_device::Device> device) : m_device(std::move(device)) {}

std::expected<float, std::string> SimulatedDisplay::brightness() {
  auto dev = sim_device::device_or_env(m_device);
  if (!dev) return std::unexpected(dev.error());
  auto section = dev->section(kSection);
  if (!section) return std::unexpected(section.error());
  return sim_device::guarded([&]() -> std::expected<float, std::string> {
    const Json backlight = member_or(*section, "backlight", Json::object());
    if (!member_or(backlight, "available", true)) return std::unexpected(std::string(kNoBacklight));
    const double level = member_or(backlight, "level", kDefaultLevel);
    // Tested before the clamp because NaN would pass through it unchanged. A finite level out of
    // range is pulled in: 1.4 reads as 1.0.
    if (!std::isfinite(level)) return std::unexpected(std::string("backlight level is unreadable"));
    return static_cast<float>(std::clamp(level, 0.0, 1.0));
  });
}

std::expected<void, std::string> SimulatedDisplay::set_brightness(float percent) {
  // Refused before the device is looked up, so a bad value changes nothing.
  if (!valid_percent(percent)) return std::unexpected(std::string(kPercentRange));
  auto dev = sim_device::device_or_env(m_device);
  if (!dev) return std::unexpected(dev.error());
  return dev->update(kSection, [&](Json& section) -> std::expected<void, std::string> {
    return sim_device::guarded([&]() -> std::expected<void, std::string> {
      Json& backlight = section["backlight"];
      // A missing or malformed entry becomes an empty object, which then counts as an available
      // backlight and can take the level.
      if (!backlight.is_object()) backlight = Json::object();
      if (!member_or(backlight, "available", true)) return std::unexpected(std::string(kNoBacklight));
      // Stored as a fraction, the form brightness() reads: 75 percent becomes 0.75.
      backlight["level"] = static_cast<double>(percent) / 100.0;
      return {};
    });
  });
}

// There is no way to report an error here, so a device or section that cannot be read counts as
// having no sensor.
bool SimulatedDisplay::has_ambient_light_sensor() {
  auto dev = sim_device::device_or_env(m_device);
  if (!dev) return false;
  auto section = dev->section(kSection);
  if (!section) return false;
  return sim_device::guarded([&]() -> std::expected<bool, std::string> {
           return member_or(*section, "ambient_light_sensor", false);
         })
      .value_or(false);
}

std::shared_ptr<DisplayService> backend() { return slot().get(); }
void install(std::shared_ptr<DisplayService> b) { slot().install(std::move(b)); }

// The shared pointer lasts until the call returns, so a backend replaced meanwhile stays alive
// that long.
std::expected<float, std::string> get_brightness() { return backend()->brightness(); }
std::expected<void, std::string> set_brightness(float percent) { return backend()->set_brightness(percent); }
bool has_ambient_light_sensor() { return backend()->has_ambient_light_sensor(); }

}  // namespace os_actions::display
