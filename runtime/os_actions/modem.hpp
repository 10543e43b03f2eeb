#pragma once
// The SIM cards the modem service reports, and unlocking one with its PIN. The simulated device's
// SIMs are in its optional "modem" section; each holds the SHA-256 digest of its PIN (never the
// PIN) and a retry counter: three wrong PINs block it until a PUK is entered elsewhere.
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "base/secret_buffer.hpp"
#include "sim_device/device.hpp"

namespace os_actions::modem {

struct MobileSim {
  std::string unlock_target;  // what an unlock names
  std::string label;          // shown to the person
  std::string state;
};

class ModemService {
 public:
  virtual ~ModemService() = default;
  virtual std::expected<std::vector<MobileSim>, std::string> list_mobile_sims() = 0;
  // Sends the PIN to the SIM `unlock_target` names; the PIN crosses only as a buffer.
  virtual std::expected<void, std::string> unlock_mobile_sim_on(std::string_view unlock_target,
                                                               const base::SecretBuffer& pin) = 0;
};

inline constexpr std::string_view kSimBlocked = "SIM is blocked; a PUK is required";
inline constexpr int kPinAttempts = 3;

class SimulatedModem final : public ModemService {
 public:
  explicit SimulatedModem(std::optional<sim_device::Device> device = std::nullopt);
  std::expected<std::vector<MobileSim>, std::string> list_mobile_sims() override;
  std::expected<void, std::string> unlock_mobile_sim_on(std::string_view unlock_target,
                                                       const base::SecretBuffer& pin) override;

 private:
  std::optional<sim_device::Device> m_device;
};

std::shared_ptr<ModemService> backend();
void install(std::shared_ptr<ModemService> backend);

std::expected<std::vector<MobileSim>, std::string> list_mobile_sims();
std::expected<void, std::string> unlock_mobile_sim_on(std::string_view unlock_target, const base::SecretBuffer& pin);

}  // namespace os_actions::modem
