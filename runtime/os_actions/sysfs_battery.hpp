#pragma once
// The battery, the power devices and the charge cap as the kernel shows them under a power-supply
// folder (/sys/class/power_supply on a running system; a fake tree in tests). Each supply is a
// folder with one value per file: type, capacity, status, cycle_count, energy_full and
// energy_full_design (or charge_full and charge_full_design), model_name and, where the driver
// offers a cap, charge_control_end_threshold with, on some, charge_control_start_threshold; a
// driver with a conservation mode has a conservation_mode switch instead.
#include <filesystem>

#include "os_actions/battery.hpp"
#include "os_actions/power_devices.hpp"

namespace os_actions::battery {

inline constexpr std::string_view kPowerSupplyRoot = "/sys/class/power_supply";
inline constexpr std::string_view kCapNeedsAdmin = "charge cap needs administrator rights on this device";

class SysfsBattery final : public BatteryService {
 public:
  explicit SysfsBattery(std::filesystem::path root = std::filesystem::path(kPowerSupplyRoot));
  // The first supply of type "Battery"; an error when there is none.
  std::expected<BatteryInfo, std::string> info() override;
  std::optional<ChargeCapability> charge_capability() override;
  std::expected<void, std::string> set_charge_limit_checked(std::uint32_t percent) override;
  std::vector<PowerDevice> devices() override;

 private:
  std::filesystem::path m_root;
};

// The batteries and UPSes under `root`, in name order; none when the folder cannot be read.
[[nodiscard]] std::vector<PowerDevice> sysfs_power_devices(const std::filesystem::path& root);

}  // namespace os_actions::battery
