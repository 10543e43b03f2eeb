/*
 * Serves power profiles from the simulated device and forwards the free functions at the end to
 * the installed backend. SimulatedPowerProfiles holds no profile itself: its methods resolve the
 * device, open the section and translate between stored names and enum values, so a change made to
 * the stored section shows in later reads. The active name and the offered list are separate
 * entries, and only set_active checks one against the other. Failures travel back as text inside
 * std::expected.
 */
#include "os_actions/power.hpp"

#include <algorithm>
#include <array>

#include "os_actions/backend_slot.hpp"
#include "sim_device/access.hpp"

namespace os_actions::power {
namespace {

using sim_device::Json;

constexpr const char* kSection = "power_profiles";

// The position in this table is the numeric value of the enumerator, and both conversions rely on
// it. Reordering the names, or adding an enumerator without a name at the same index, would map
// profiles to the wrong text.
constexpr std::array<std::string_view, 3> kNames = {"power-saver", "balanced", "performance"};

// The slot is allocated once, on first use, and never deleted, so code that runs during static
// destruction can still reach it.
BackendSlot<PowerProfileService>& slot() {
  static auto& s = *new BackendSlot<PowerProfileService>([] { return std::make_shared<SimulatedPowerProfiles>(); });
  return s;
}

// Unknown names in the list are skipped, so a newer file's profiles do not break older readers.
std::vector<PowerProfile> available_of(const Json& section) {
  std::vector<PowerProfile> out;
  for (const auto& name : sim_device::member_or(section, "available", std::vector<std::string>{})) {
    auto profile = profile_from_name(name);
    if (profile && std::find(out.begin(), out.end(), *profile) == out.end()) out.push_back(*profile);
  }
  return out;
}

}  // namespace

std::string_view profile_name(PowerProfile profile) {
  const auto index = static_cast<std::size_t>(profile);
  // A value cast from outside the enum, such as 7, gives "balanced" instead of reading past the
  // table.
  return index < kNames.size() ? kNames[index] : kNames[1];
}

std::optional<PowerProfile> profile_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<PowerProfile>(i);
  }
  return std::nullopt;
}

SimulatedPowerProfiles::SimulatedPowerProfiles(std::optional<sim_device::Device> device) : m_device(std::move(device)) {}

std::expected<PowerProfile, std::string> SimulatedPowerProfiles::active() {
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  auto section = device->section(kSection);
  if (!section) return std::unexpected(section.error());
  return sim_device::guarded([&]() -> std::expected<PowerProfile, std::string> {
    const auto name = sim_device::member_or<std::string>(*section, "active", "");
    auto profile = profile_from_name(name);
    // A stored name outside the table is reported as an error that quotes it; no profile is
    // assumed in its place.
    if (!profile) return std::unexpected("unknown active power profile \"" + name + "\"");
    return *profile;
  });
}

std::expected<std::vector<PowerProfile>, std::string> SimulatedPowerProfiles::available() {
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  auto section = device->section(kSection);
  if (!section) return std::unexpected(section.error());
  return sim_device::guarded(
      [&]() -> std::expected<std::vector<PowerProfile>, std::string> { return available_of(*section); });
}

std::expected<void, std::string> SimulatedPowerProfiles::set_active(PowerProfile profile) {
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  return device->update(kSection, [&](Json& section) -> std::expected<void, std::string> {
    return sim_device::guarded([&]() -> std::expected<void, std::string> {
      const auto offered = available_of(section);
      // The offered list is read from the same section that is about to be written, and a refused
      // profile returns before "active" is touched.
      if (std::find(offered.begin(), offered.end(), profile) == offered.end()) {
        return std::unexpected(std::string(kUnsupportedProfile));
      }
      section["active"] = std::string(profile_name(profile));
      return {};
    });
  });
}

std::shared_ptr<PowerProfileService> backend() { return slot().get(); }
void install(std::shared_ptr<PowerProfileService> b) { slot().install(std::move(b)); }

// The shared_ptr returned by backend() lives until the end of the statement, so installing another
// backend meanwhile does not destroy the one still running this call.
std::expected<PowerProfile, std::string> get_power_profile() { return backend()->active(); }
std::expected<std::vector<PowerProfile>, std::string> available_power_profiles() { return backend()->available(); }
std::expected<void, std::string> set_power_profile(PowerProfile profile) { return backend()->set_active(profile); }

}  // namespace os_actions::power
