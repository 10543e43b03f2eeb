/*
 * Reads the battery section's device list into PowerDevice values, answering with an empty vector
 * on failure, so callers cannot tell a failed read from a machine that has no such devices.
 */
#include "os_actions/power_devices.hpp"

#include <algorithm>

#include "sim_device/access.hpp"

namespace os_actions::battery {

std::vector<PowerDevice> power_devices(const std::optional<sim_device::Device>& device) {
  auto handle = sim_device::device_or_env(device);
  if (!handle) return {};
  auto section = handle->section("battery");
  if (!section) return {};
  auto it = section->find("devices");
  if (it == section->end() || !it->is_array()) return {};
  std::vector<PowerDevice> out;
  try {
    for (const auto& entry : *it) {
      if (!entry.is_object()) continue;
      // Absent fields take defaults, and a stored percentage of 130 is cut to 100.
      out.push_back(PowerDevice{
          .name = sim_device::member_or<std::string>(entry, "name", ""),
          .state = sim_device::member_or<std::string>(entry, "state", "unknown"),
          .model = sim_device::optional_member<std::string>(entry, "model"),
          .percentage = std::min<std::uint32_t>(sim_device::member_or<std::uint32_t>(entry, "percentage", 0), 100),
          .kind = sim_device::member_or<std::uint8_t>(entry, "kind", 0),
      });
    }
  } catch (const std::exception&) {
    // One entry that throws discards the entries already collected too, so the caller never gets a
    // partial list.
    return {};
  }
  return out;
}

}  // namespace os_actions::battery
