#pragma once
// The Updates section "settings.section:updates": automatic updates, the update check, the
// restart into a staged update, the rollback and its review, firmware refresh and install, the
// download schedule and the metered-network policy. Every action but the review yields a
// "settings.update-operation" that the device-local runner hands to the Updates pane; the review
// only shows something, so it carries no device-local contract and the runner never runs it.
#include <array>
#include <optional>
#include <string_view>

#include "actions/catalogue.hpp"

namespace actions {

// The update schedules the section offers, and the runner accepts.
inline constexpr std::array<std::string_view, 3> kUpdateSchedules = {"System schedule", "Daily", "Weekly"};

inline constexpr std::string_view kUpdatesSectionId = "settings.section:updates";
inline constexpr std::string_view kUpdatesSectionTitle = "Updates";

namespace updates_action {
inline constexpr std::string_view kAutomatic = "automatic";
inline constexpr std::string_view kCheck = "check";
inline constexpr std::string_view kRestart = "restart";
inline constexpr std::string_view kRollback = "rollback";
inline constexpr std::string_view kRefreshFirmware = "refresh-firmware";
inline constexpr std::string_view kInstallFirmware = "install-firmware";
inline constexpr std::string_view kReviewRollback = "review-rollback";
inline constexpr std::string_view kSchedule = "schedule";
inline constexpr std::string_view kMetered = "metered";
}  // namespace updates_action

// The section (without "open"), always with the nine actions.
[[nodiscard]] Resource updates_section();

// "automatic" or "metered", passing the toggle's value as "value"; none for any other id.
[[nodiscard]] std::optional<ActionBinding<bool>> bind_updates_action(std::string_view action_id);
// "schedule", passing the selected text as "choice".
[[nodiscard]] std::optional<ActionBinding<std::string>> bind_updates_choice();
// "check", "restart", "rollback", "refresh-firmware", "install-firmware" or "review-rollback", as
// a unit binding that carries no argument; none for any other id.
[[nodiscard]] std::optional<UnitBinding> bind_updates_unit_action(std::string_view action_id);

}  // namespace actions
