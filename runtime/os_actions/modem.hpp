#pragma once
// The SIM cards the modem service reports. The built-in simulated device has no modem, so its
// list comes from the device's optional "modem" section.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
};

class SimulatedModem final : public ModemService {
 public:
  explicit SimulatedModem(std::optional<sim_device::Device> device = std::nullopt);
  std::expected<std::vector<MobileSim>, std::string> list_mobile_sims() override;

 private:
  std::optional<sim_device::Device> m_device;
};

std::shared_ptr<ModemService> backend();
void install(std::shared_ptr<ModemService> backend);

std::expected<std::vector<MobileSim>, std::string> list_mobile_sims();

}  // namespace os_actions::modem
