#include "os_actions/network.hpp"

#include "os_actions/backend_slot.hpp"
#include "sim_device/access.hpp"

namespace os_actions::network {
namespace {

using sim_device::Json;
using sim_device::member_or;
using sim_device::optional_member;

BackendSlot<NetworkService>& slot() {
  static BackendSlot<NetworkService> s([] { return std::make_shared<SimulatedNetwork>(); });
  return s;
}

const Json& member_object(const Json& parent, const char* key) {
  static const Json empty = Json::object();
  auto it = parent.find(key);
  return it != parent.end() && it->is_object() ? *it : empty;
}

}  // namespace

SimulatedNetwork::SimulatedNetwork(std::optional<sim_device::Device> device) : m_device(std::move(device)) {}

std::expected<WiredState, std::string> SimulatedNetwork::get_wired() {
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  auto section = device->section("network");
  if (!section) return std::unexpected(section.error());
  return sim_device::guarded([&]() -> std::expected<WiredState, std::string> {
    const Json& wired = member_object(*section, "wired");
    return WiredState{
        .interface = optional_member<std::string>(wired, "interface"),
        .connection = optional_member<std::string>(wired, "connection"),
        .ipv4 = optional_member<std::string>(wired, "ipv4"),
        .enabled = member_or(wired, "enabled", false),
    };
  });
}

std::expected<bool, std::string> SimulatedNetwork::get_wifi() {
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  auto section = device->section("network");
  if (!section) return std::unexpected(section.error());
  return sim_device::guarded([&]() -> std::expected<bool, std::string> {
    return member_or(member_object(*section, "wifi"), "enabled", false);
  });
}

std::expected<std::vector<WifiNetwork>, std::string> SimulatedNetwork::list_wifi_networks() {
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  auto section = device->section("network");
  if (!section) return std::unexpected(section.error());
  return sim_device::guarded([&]() -> std::expected<std::vector<WifiNetwork>, std::string> {
    const Json& wifi = member_object(*section, "wifi");
    std::vector<WifiNetwork> out;
    // A radio that is off sees no networks.
    if (!member_or(wifi, "enabled", false)) return out;
    for (const Json& n : member_or(wifi, "networks", Json::array())) {
      out.push_back(WifiNetwork{
          .ssid = n.at("ssid").get<std::string>(),
          .secured = member_or(n, "secured", false),
          .connected = member_or(n, "connected", false),
          .security = member_or<std::uint8_t>(n, "security", 0),
          .signal = member_or<std::uint8_t>(n, "signal", 0),
      });
    }
    return out;
  });
}

std::shared_ptr<NetworkService> backend() { return slot().get(); }
void install(std::shared_ptr<NetworkService> b) { slot().install(std::move(b)); }

std::expected<WiredState, std::string> get_wired() { return backend()->get_wired(); }
std::expected<bool, std::string> get_wifi() { return backend()->get_wifi(); }
std::expected<std::vector<WifiNetwork>, std::string> list_wifi_networks() { return backend()->list_wifi_networks(); }

}  // namespace os_actions::network
