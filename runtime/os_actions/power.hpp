#pragma once
// Power profiles: the performance/battery trade-off the machine runs with. The simulated backend
// keeps the active profile and the profiles the hardware offers in the simulated device's
// "power_profiles" section.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim_device/device.hpp"

namespace os_actions::power {

enum class PowerProfile : std::uint8_t { power_saver = 0, balanced = 1, performance = 2 };

// The service's own names: "power-saver", "balanced", "performance".
[[nodiscard]] std::string_view profile_name(PowerProfile profile);
[[nodiscard]] std::optional<PowerProfile> profile_from_name(std::string_view name);

class PowerProfileService {
 public:
  virtual ~PowerProfileService() = default;
  virtual std::expected<PowerProfile, std::string> active() = 0;
  // The profiles the hardware offers, in the service's order.
  virtual std::expected<std::vector<PowerProfile>, std::string> available() = 0;
  // Fails for a profile the hardware does not offer.
  virtual std::expected<void, std::string> set_active(PowerProfile profile) = 0;
};

inline constexpr std::string_view kUnsupportedProfile = "power profile is not offered by this device";

class SimulatedPowerProfiles final : public PowerProfileService {
 public:
  explicit SimulatedPowerProfiles(std::optional<sim_device::Device> device = std::nullopt);
  std::expected<PowerProfile, std::string> active() override;
  std::expected<std::vector<PowerProfile>, std::string> available() override;
  std::expected<void, std::string> set_active(PowerProfile profile) override;

 private:
  std::optional<sim_device::Device> m_device;
};

// The profile service where none answers and no simulated device is named: every call fails with
// why, so the pane and requests say the service is absent and change nothing.
class AbsentPowerProfiles final : public PowerProfileService {
 public:
  explicit AbsentPowerProfiles(std::string reason) : m_reason(std::move(reason)) {}
  std::expected<PowerProfile, std::string> active() override { return std::unexpected(m_reason); }
  std::expected<std::vector<PowerProfile>, std::string> available() override { return std::unexpected(m_reason); }
  std::expected<void, std::string> set_active(PowerProfile) override { return std::unexpected(m_reason); }

 private:
  std::string m_reason;
};

std::shared_ptr<PowerProfileService> backend();
void install(std::shared_ptr<PowerProfileService> backend);

std::expected<PowerProfile, std::string> get_power_profile();
std::expected<std::vector<PowerProfile>, std::string> available_power_profiles();
std::expected<void, std::string> set_power_profile(PowerProfile profile);

}  // namespace os_actions::power
