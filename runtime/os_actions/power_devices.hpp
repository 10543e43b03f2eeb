#pragma once
// The power devices the machine reports besides its own state: batteries and uninterruptible
// power supplies, in the service's order. On the simulated device they are the "devices" list of
// the "battery" section; a file written before the list existed has none.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim_device/device.hpp"

namespace os_actions::battery {

enum class PowerDeviceKind : std::uint8_t { battery = 0, ups = 1 };

struct PowerDevice {
  std::string name;                  // the kernel's name ("BAT0", "ups-hid-0")
  std::string state;                 // "charging", "discharging", "full", ...
  std::optional<std::string> model;  // the vendor's model, when reported
  std::uint32_t percentage = 0;
  std::uint8_t kind = 0;  // 0 battery, any other value a UPS
};

// None when the list cannot be read.
[[nodiscard]] std::vector<PowerDevice> power_devices(const std::optional<sim_device::Device>& device = std::nullopt);

}  // namespace os_actions::battery
