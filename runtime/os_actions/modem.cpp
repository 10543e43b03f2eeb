#include "os_actions/modem.hpp"

#include "os_actions/backend_slot.hpp"
#include "sim_device/access.hpp"

namespace os_actions::modem {
namespace {

using sim_device::Json;
using sim_device::member_or;

BackendSlot<ModemService>& slot() {
  static BackendSlot<ModemService> s([] { return std::make_shared<SimulatedModem>(); });
  return s;
}

}  // namespace

SimulatedModem::SimulatedModem(std::optional<sim_device::Device> device) : m_device(std::move(device)) {}

std::expected<std::vector<MobileSim>, std::string> SimulatedModem::list_mobile_sims() {
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  auto state = device->read();
  if (!state) return std::unexpected(state.error());
  return sim_device::guarded([&]() -> std::expected<std::vector<MobileSim>, std::string> {
    std::vector<MobileSim> out;
    auto modem = state->find("modem");
    if (modem == state->end() || !modem->is_object()) return out;
    for (const Json& sim : member_or(*modem, "sims", Json::array())) {
      out.push_back(MobileSim{.unlock_target = sim.at("path").get<std::string>(),
                              .label = member_or<std::string>(sim, "label", ""),
                              .state = member_or<std::string>(sim, "state", "")});
    }
    return out;
  });
}

std::shared_ptr<ModemService> backend() { return slot().get(); }
void install(std::shared_ptr<ModemService> b) { slot().install(std::move(b)); }

std::expected<std::vector<MobileSim>, std::string> list_mobile_sims() { return backend()->list_mobile_sims(); }

}  // namespace os_actions::modem
