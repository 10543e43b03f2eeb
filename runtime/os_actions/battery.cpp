/*
 * Reports the battery's charge, health and charge cap and changes the cap, by default from the
 * simulated device's "battery" section. The free functions forward to the backend in a
 * process-wide slot. Reading the cap and setting it share one parser of the "charge_capability"
 * member, so a new cap is checked against the same list that callers are shown. A failed reading
 * is an error text from info(), but a plain "not present" battery from from_system().
 */
#include "os_actions/battery.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "os_actions/backend_slot.hpp"
#include "sim_device/access.hpp"

namespace os_actions::battery {
namespace {

using sim_device::Json;
using sim_device::member_or;
using sim_device::optional_member;

constexpr const char* kSection = "battery";

BackendSlot<BatteryService>& slot() {
  static auto& s = *new BackendSlot<BatteryService>([] { return std::make_shared<SimulatedBattery>(); });
  return s;
}

// A member that is missing, null or not an object means there is no charge control.
std::optional<ChargeCapability> capability_of(const Json& section) {
  auto it = section.find("charge_capability");
  if (it == section.end() || !it->is_object()) return std::nullopt;
  // A kind number above 2 is held to 2, so 7 reads as start_end_thresholds and the cast yields a
  // named value. Without a "supported_caps" list no percentage is supported.
  ChargeCapability cap{
      .supported_caps = member_or(*it, "supported_caps", std::vector<std::uint32_t>{}),
      .current_cap = member_or<std::uint32_t>(*it, "current_cap", 100),
      .adjusts_start = member_or(*it, "adjusts_start", false),
      .kind = static_cast<ChargeCapKind>(std::min<std::uint8_t>(member_or<std::uint8_t>(*it, "kind", 0), 2)),
  };
  return cap;
}

}  // namespace

// Only an exact match counts: with caps 60, 80 and 100, 80 is accepted and 79 is not rounded to
// it.
bool ChargeCapability::supports(std::uint32_t percent) const {
  return std::find(supported_caps.begin(), supported_caps.end(), percent) != supported_caps.end();
}

BatteryInfo BatteryInfo::from_system() {
  auto read = backend()->info();
  // The error text is dropped here; callers that need the reason must use info().
  return read ? std::move(*read) : BatteryInfo{};
}

std::string BatteryInfo::summary() const {
  if (!present) return "No battery";
  std::string text = fmt::format("{}% · {}", percentage, state.empty() ? "unknown" : state);
  // A limit of 100 limits nothing and is left out. At 76 percent, charging, with a limit of 80,
  // the text is "76% · charging · limited to 80%".
  if (charge_limit && *charge_limit < 100) text += fmt::format(" · limited to {}%", *charge_limit);
  return text;
}

std::string BatteryInfo::health_explanation() const {
  if (!health) return "The battery does not report its capacity.";
  return fmt::format("The battery holds {}% of the charge it held when new.", *health);
}

SimulatedBattery::SimulatedBattery(std::optional<sim_device::Device> device) : m_device(std::move(device)) {}

std::expected<BatteryInfo, std::string> SimulatedBattery::info() {
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  auto section = device->section(kSection);
  if (!section) return std::unexpected(section.error());
  return sim_device::guarded([&]() -> std::expected<BatteryInfo, std::string> {
    return BatteryInfo{
        .present = member_or(*section, "present", false),
        .percentage = member_or<std::uint32_t>(*section, "percentage", 0),
        .cycle_count = optional_member<std::uint32_t>(*section, "cycle_count"),
        .charge_limit = optional_member<std::uint32_t>(*section, "charge_limit"),
        .state = member_or<std::string>(*section, "state", ""),
        .health = optional_member<std::uint32_t>(*section, "health_percent"),
    };
  });
}

std::optional<ChargeCapability> SimulatedBattery::charge_capability() {
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::nullopt;
  auto section = device->section(kSection);
  if (!section) return std::nullopt;
  // The return type has no room for an error, so an exception while reading becomes none.
  try {
    return capability_of(*section);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::expected<void, std::string> SimulatedBattery::set_charge_limit_checked(std::uint32_t percent) {
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  return device->update(kSection, [&](Json& section) -> std::expected<void, std::string> {
    // The capability is read from the section being changed, not from an earlier reading that may
    // be out of date.
    auto cap = capability_of(section);
    if (!cap) return std::unexpected(std::string(kNoChargeControl));
    if (!cap->supports(percent)) return std::unexpected(std::string(kUnsupportedChargeLimit));
    // The cap is kept in two places: charge_capability() reads this one, info() and the summary
    // read "charge_limit". Both must change together or the two answers disagree.
    section["charge_capability"]["current_cap"] = percent;
    section["charge_limit"] = percent;
    return {};
  });
}

std::vector<PowerDevice> SimulatedBattery::devices() { return power_devices(m_device); }

std::shared_ptr<BatteryService> backend() { return slot().get(); }
void install(std::shared_ptr<BatteryService> b) { slot().install(std::move(b)); }

std::expected<BatteryInfo, std::string> info() { return backend()->info(); }
std::optional<ChargeCapability> charge_capability() { return backend()->charge_capability(); }
std::expected<void, std::string> set_charge_limit_checked(std::uint32_t percent) {
  return backend()->set_charge_limit_checked(percent);
}
std::vector<PowerDevice> devices() { return backend()->devices(); }

}  // namespace os_actions::battery
