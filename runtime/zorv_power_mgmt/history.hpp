#pragma once
// Battery history: the battery's charge sampled over the last 30 days, at most every 15 minutes.
// Only the time and the charge are kept, never a device name or serial number. On the simulated
// device the samples are the "samples" list of the "battery_history" section.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim_device/device.hpp"

namespace zorv_power_mgmt::history {

struct BatterySample {
  std::int64_t at = 0;  // seconds since the Unix epoch
  std::uint32_t percentage = 0;
};

// 30 days of one sample per 15 minutes.
inline constexpr std::size_t kMaxSamples = 30 * 24 * 4;

// The samples oldest first, the newest kMaxSamples of them; none when the history cannot be read.
// Malformed entries are skipped and percentages above 100 read as 100.
[[nodiscard]] std::vector<BatterySample> load_battery_history(
    const std::optional<sim_device::Device>& device = std::nullopt);

}  // namespace zorv_power_mgmt::history
