#pragma once
// Display backlight and ambient-light sensor. The simulated backend keeps them in the simulated
// device's "displays" section ("backlight": {"available", "level"} and "ambient_light_sensor"; a
// section that lacks them has a backlight at 50 % and no sensor); the kernel backend reads
// /sys/class/backlight and /sys/bus/iio/devices (sysfs_display.hpp).
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sim_device/device.hpp"

namespace os_actions::display {

inline constexpr std::string_view kNoBacklight = "this device has no adjustable backlight";
inline constexpr std::string_view kPercentRange = "brightness must be between 0 and 100 percent";

class DisplayService {
 public:
  virtual ~DisplayService() = default;
  // The backlight level as a fraction 0 to 1.
  virtual std::expected<float, std::string> brightness() = 0;
  // Sets the backlight, percent 0 to 100; a value outside is refused, not clamped.
  virtual std::expected<void, std::string> set_brightness(float percent) = 0;
  virtual bool has_ambient_light_sensor() = 0;
};

class SimulatedDisplay final : public DisplayService {
 public:
  explicit SimulatedDisplay(std::optional<sim_device::Device> device = std::nullopt);
  std::expected<float, std::string> brightness() override;
  // Written under the device file's lock, so a concurrent writer of another section is kept.
  std::expected<void, std::string> set_brightness(float percent) override;
  bool has_ambient_light_sensor() override;

 private:
  std::optional<sim_device::Device> m_device;
};

std::shared_ptr<DisplayService> backend();
void install(std::shared_ptr<DisplayService> backend);

std::expected<float, std::string> get_brightness();
std::expected<void, std::string> set_brightness(float percent);
bool has_ambient_light_sensor();

// A percent the backends accept: finite and from 0 to 100.
[[nodiscard]] bool valid_percent(float percent);

}  // namespace os_actions::display
