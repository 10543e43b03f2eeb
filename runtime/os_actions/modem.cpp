/*
 * Lists the SIMs of a simulated device and unlocks one with a PIN, keeping each SIM's state and
 * remaining attempts in the device's "modem" section. The free functions at the end forward to the
 * service held by a process-wide slot. An unlock finds its SIM by the path that the listing handed
 * out and compares digests, not the PIN itself.
 */
#include "os_actions/modem.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "os_actions/backend_slot.hpp"
#include "os_actions/network.hpp"
#include "sim_device/access.hpp"

namespace os_actions::modem {
namespace {

using sim_device::Json;
using sim_device::member_or;

// Never destroyed, so threads still running at exit can use it.
BackendSlot<ModemService>& slot() {
  static auto& s = *new BackendSlot<ModemService>([] { return std::make_shared<SimulatedModem>(); });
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
    // A device without a modem gives an empty list here, while an unlock reports it as an error.
    if (modem == state->end() || !modem->is_object()) return out;
    for (const Json& sim : member_or(*modem, "sims", Json::array())) {
      // at() makes "path" mandatory, since an unlock needs it to find the SIM; label and state may
      // be missing.
      out.push_back(MobileSim{.unlock_target = sim.at("path").get<std::string>(),
                              .label = member_or<std::string>(sim, "label", ""),
                              .state = member_or<std::string>(sim, "state", "")});
    }
    return out;
  });
}

std::expected<void, std::string> SimulatedModem::unlock_mobile_sim_on(std::string_view unlock_target,
                                                                     const base::SecretBuffer& pin) {
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  const std::string digest = network::passphrase_digest(pin);
  // A wrong PIN uses up a retry: the counter is written even though the unlock fails.
  std::optional<std::string> refused;
  auto written = device->update("modem", [&](Json& modem) -> std::expected<void, std::string> {
    return sim_device::guarded([&]() -> std::expected<void, std::string> {
      if (!modem.is_object() || !modem.contains("sims") || !modem["sims"].is_array()) {
        return std::unexpected(std::string("no modem is available"));
      }
      for (Json& sim : modem["sims"]) {
        if (!sim.is_object() || member_or<std::string>(sim, "path", "") != unlock_target) continue;
        const std::string state = member_or<std::string>(sim, "state", "");
        if (state == "blocked") return std::unexpected(std::string(kSimBlocked));
        // Any state other than "locked" and "blocked" succeeds without using up an attempt.
        if (state != "locked") return {};
        if (digest == member_or<std::string>(sim, "pin_sha256", "")) {
          sim["state"] = "unlocked";
          sim["retries"] = kPinAttempts;
          return {};
        }
        // One attempt left becomes 0 and blocks the SIM; three left become 2. The max keeps a
        // stored 0 from going negative.
        const int left = std::max(0, member_or(sim, "retries", kPinAttempts) - 1);
        sim["retries"] = left;
        if (left == 0) {
          sim["state"] = "blocked";
          refused = std::string(kSimBlocked);
        } else {
          refused = fmt::format("the PIN was not accepted; {} {} left", left, left == 1 ? "attempt" : "attempts");
        }
        return {};
      }
      return std::unexpected(fmt::format("no SIM {}", unlock_target));
    });
  });
  // `written` carries failures of the update itself, `refused` a wrong PIN whose lowered counter
  // was handed back as a successful update. Both must be checked, or a wrong PIN would look like
  // an unlock.
  if (!written) return written;
  if (refused) return std::unexpected(std::move(*refused));
  return {};
}

std::shared_ptr<ModemService> backend() { return slot().get(); }
void install(std::shared_ptr<ModemService> b) { slot().install(std::move(b)); }

std::expected<std::vector<MobileSim>, std::string> list_mobile_sims() { return backend()->list_mobile_sims(); }
std::expected<void, std::string> unlock_mobile_sim_on(std::string_view unlock_target, const base::SecretBuffer& pin) {
  return backend()->unlock_mobile_sim_on(unlock_target, pin);
}

}  // namespace os_actions::modem
