#pragma once
// Network state: the wired interface and the Wi-Fi networks in range.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim_device/device.hpp"

namespace os_actions::network {

// The wired side. No interface means the machine has no wired device.
struct WiredState {
  std::optional<std::string> interface;
  std::optional<std::string> connection;  // name of the active connection
  std::optional<std::string> ipv4;        // address with prefix, e.g. "192.168.1.5/24"
  bool enabled = false;

  [[nodiscard]] bool has_device() const { return interface.has_value(); }
};

struct WifiNetwork {
  std::string ssid;
  bool secured = false;
  bool connected = false;
  std::uint8_t security = 0;  // 0 none, 1 and 2 two passphrase kinds
  std::uint8_t signal = 0;    // 0 to 3
};

class NetworkService {
 public:
  virtual ~NetworkService() = default;
  virtual std::expected<WiredState, std::string> get_wired() = 0;
  virtual std::expected<bool, std::string> get_wifi() = 0;
  virtual std::expected<std::vector<WifiNetwork>, std::string> list_wifi_networks() = 0;
};

// Reads the simulated device's "network" section.
class SimulatedNetwork final : public NetworkService {
 public:
  explicit SimulatedNetwork(std::optional<sim_device::Device> device = std::nullopt);
  std::expected<WiredState, std::string> get_wired() override;
  std::expected<bool, std::string> get_wifi() override;
  std::expected<std::vector<WifiNetwork>, std::string> list_wifi_networks() override;

 private:
  std::optional<sim_device::Device> m_device;
};

std::shared_ptr<NetworkService> backend();
void install(std::shared_ptr<NetworkService> backend);

std::expected<WiredState, std::string> get_wired();
std::expected<bool, std::string> get_wifi();
std::expected<std::vector<WifiNetwork>, std::string> list_wifi_networks();

}  // namespace os_actions::network
