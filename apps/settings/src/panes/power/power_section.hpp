#pragma once
// The Power pane's section "settings.section:power": automatic suspend, the power profile, the
// idle, blank and lock delays, the per-profile suspend delays, the lid, power-key and
// critical-battery actions, and the battery charge cap where the hardware offers one. The binders
// hand the pane exactly the specifications that are published, so a control and another program
// invoke the same action through the same encoder.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "actions/catalogue.hpp"
#include "os_actions/battery.hpp"

namespace actions {

inline constexpr std::string_view kPowerSectionId = "settings.section:power";
inline constexpr std::string_view kPowerSectionTitle = "Power";
inline constexpr std::string_view kChargeCapAction = "set-charge-cap";

// The whole section (without "open"), reading the battery's charge capability.
[[nodiscard]] Resource power_section();
// The same for a given capability (none: the eleven actions without the charge cap).
[[nodiscard]] Resource power_section_from(const std::optional<os_actions::battery::ChargeCapability>& capability);

// "set-charge-cap" over the supported percentages (offered as "<n>%"); an argument that does not
// read as a number asks for `fallback`.
[[nodiscard]] ActionSpec charge_cap_spec(std::span<const std::uint32_t> supported, std::uint32_t fallback);

// ---- Binders of the Power pane -------------------------------------------------------------

// "auto_suspend", passing the toggle's value as "value".
[[nodiscard]] std::optional<ActionBinding<bool>> bind_power_action(std::string_view action_id);
// "profile", "suspend-after", "blank-after", "lock-after", "saver-suspend", "balanced-suspend",
// "performance-suspend", "lid", "power_key" or "critical", passing the selected text as "choice".
[[nodiscard]] std::optional<ActionBinding<std::string>> bind_power_choice(std::string_view action_id);
// A Power section holding only the charge-cap action for this capability, bound so that the
// selected text travels as "percent".
[[nodiscard]] std::optional<ActionBinding<std::string>> power_section_with_charge_cap(
    std::span<const std::uint32_t> supported, std::uint32_t fallback);

}  // namespace actions
