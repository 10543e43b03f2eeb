#pragma once
// The Time & Date section "settings.section:time_date": automatic time, the 24-hour clock and the
// time zone. Each action yields a "settings.time-date-operation" that the device-local runner
// carries out itself; the zone is checked against the system's list there, not here, so another
// program may name any zone and hear why it is refused.
#include <optional>
#include <string_view>

#include "actions/catalogue.hpp"

namespace actions {

inline constexpr std::string_view kTimeDateSectionTitle = "Time & Date";
inline constexpr std::string_view kAutomaticTimeAction = "automatic-time";
inline constexpr std::string_view kHourCycleAction = "24-hour";
inline constexpr std::string_view kTimezoneAction = "timezone";

// The section (without "open"), always with the three actions.
[[nodiscard]] Resource time_date_section();

// The pane's bindings: "automatic-time" or "24-hour" pass the toggle's value as "value";
// "timezone" passes the selected text as "choice". None for any other id.
[[nodiscard]] std::optional<ActionBinding<bool>> bind_time_date_action(std::string_view action_id);
[[nodiscard]] std::optional<ActionBinding<std::string>> bind_timezone_action(std::string_view action_id);

}  // namespace actions
