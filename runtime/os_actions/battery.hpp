#pragma once
// Battery: charge state and the charge-cap control of the hardware.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os_actions/power_devices.hpp"
#include "sim_device/device.hpp"

namespace os_actions::battery {

enum class ChargeCapKind : std::uint8_t {
  stop_threshold = 0,      // one end-of-charge threshold
  conservation_mode = 1,   // a discrete on/off conservation mode
  start_end_thresholds = 2 // paired start and end thresholds
};

// What the hardware accepts for limiting the charge.
struct ChargeCapability {
  std::vector<std::uint32_t> supported_caps;  // percentages, in the service's order
  std::uint32_t current_cap = 100;            // the cap in force
  bool adjusts_start = false;  // a stop-threshold control also moves the start threshold
  ChargeCapKind kind = ChargeCapKind::stop_threshold;

  [[nodiscard]] bool supports(std::uint32_t percent) const;
};

struct BatteryInfo {
  bool present = false;
  std::uint32_t percentage = 0;
  std::optional<std::uint32_t> cycle_count;
  std::optional<std::uint32_t> charge_limit;
  std::string state;  // "charging", "discharging", "full", ...
  std::optional<std::uint32_t> health;

  // The current backend's battery; a machine whose battery cannot be read has none.
  static BatteryInfo from_system();

  [[nodiscard]] std::string summary() const;
  [[nodiscard]] std::optional<std::uint32_t> health_percent() const { return health; }
  [[nodiscard]] std::string health_explanation() const;
};

inline constexpr std::string_view kUnsupportedChargeLimit = "charge limit is not supported by this battery";
inline constexpr std::string_view kNoChargeControl = "battery charge-cap control is unavailable";
// What `info` answers on a machine whose power-supply folder holds no battery (it runs on mains).
inline constexpr std::string_view kNoBattery = "no battery";

class BatteryService {
 public:
  virtual ~BatteryService() = default;
  virtual std::expected<BatteryInfo, std::string> info() = 0;
  // None when the machine has no charge-cap control (or its state cannot be read).
  virtual std::optional<ChargeCapability> charge_capability() = 0;
  // Sets the cap after checking it against the capability's supported percentages.
  virtual std::expected<void, std::string> set_charge_limit_checked(std::uint32_t percent) = 0;
  // The batteries and UPSes the machine reports, from the same source as the battery.
  virtual std::vector<PowerDevice> devices() = 0;
};

// The simulated device's "battery" section; its "charge_capability" member is absent or null on
// a machine without the control.
class SimulatedBattery final : public BatteryService {
 public:
  explicit SimulatedBattery(std::optional<sim_device::Device> device = std::nullopt);
  std::expected<BatteryInfo, std::string> info() override;
  std::optional<ChargeCapability> charge_capability() override;
  std::expected<void, std::string> set_charge_limit_checked(std::uint32_t percent) override;
  std::vector<PowerDevice> devices() override;

 private:
  std::optional<sim_device::Device> m_device;
};

std::shared_ptr<BatteryService> backend();
void install(std::shared_ptr<BatteryService> backend);

std::expected<BatteryInfo, std::string> info();
std::optional<ChargeCapability> charge_capability();
std::expected<void, std::string> set_charge_limit_checked(std::uint32_t percent);
std::vector<PowerDevice> devices();

}  // namespace os_actions::battery
