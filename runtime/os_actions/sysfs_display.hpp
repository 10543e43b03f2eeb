#pragma once
// The backlight and the ambient-light sensor as the kernel shows them: the first folder under
// <root>/class/backlight with "brightness" and "max_brightness" (raw steps), and an illuminance
// channel ("in_illuminance_raw" or "in_illuminance_input") of a device under
// <root>/bus/iio/devices. The root is /sys on a running system, a fake tree in tests.
#include <filesystem>
#include <optional>

#include "os_actions/display.hpp"

namespace os_actions::display {

inline constexpr std::string_view kSysRoot = "/sys";

class SysfsDisplay final : public DisplayService {
 public:
  explicit SysfsDisplay(std::filesystem::path root = std::filesystem::path(kSysRoot));
  std::expected<float, std::string> brightness() override;
  std::expected<void, std::string> set_brightness(float percent) override;
  bool has_ambient_light_sensor() override;

 private:
  std::filesystem::path m_root;
};

// The backlight folder the backend would use; none when the machine has none.
[[nodiscard]] std::optional<std::filesystem::path> first_backlight(const std::filesystem::path& root);

}  // namespace os_actions::display
