#include "zorv_power_mgmt/history.hpp"

#include <algorithm>

#include "sim_device/access.hpp"

namespace zorv_power_mgmt::history {

std::vector<BatterySample> load_battery_history(const std::optional<sim_device::Device>& device) {
  auto handle = sim_device::device_or_env(device);
  if (!handle) return {};
  auto section = handle->section("battery_history");
  if (!section) return {};
  auto it = section->find("samples");
  if (it == section->end() || !it->is_array()) return {};
  std::vector<BatterySample> out;
  for (const auto& entry : *it) {
    if (!entry.is_object()) continue;
    auto at = entry.find("at");
    auto percentage = entry.find("percentage");
    if (at == entry.end() || !at->is_number_integer()) continue;
    if (percentage == entry.end() || !percentage->is_number_unsigned()) continue;
    out.push_back({at->get<std::int64_t>(), static_cast<std::uint32_t>(std::min<std::uint64_t>(percentage->get<std::uint64_t>(), 100))});
  }
  std::stable_sort(out.begin(), out.end(), [](const BatterySample& a, const BatterySample& b) { return a.at < b.at; });
  if (out.size() > kMaxSamples) out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(kMaxSamples));
  return out;
}

}  // namespace zorv_power_mgmt::history
