#pragma once
// The Notifications section "settings.section:notifications": the seven global toggles, the
// three focus-schedule choices and one item per application with its six rule toggles and its
// mute choice. Every action is a preference write ("settings.action" with `SetSetting`).
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "actions/published_preferences.hpp"
#include "actions/sections.hpp"
#include "panes/notifications/notification_apps.hpp"

namespace actions {

inline constexpr std::string_view kNotificationAppItemPrefix = "settings.notification-app:";
inline constexpr std::string_view kNotificationAppItemKind = "settings.notification-app";
inline constexpr std::size_t kMaxNotificationApps = 256;

// The section from the installed applications' scan.
[[nodiscard]] Resource notifications_section(const SectionContext& context);
// The same over a given application list.
[[nodiscard]] Resource notifications_section_for(const SectionContext& context,
                                                 const std::vector<panes::notifications::AppEntry>& apps);

// The preferences the pane publishes (its registration's rows): the global switches and the focus
// schedule, and the row of a rule key of a listed application ("notifications.app.<id>.<rule>").
[[nodiscard]] std::vector<PublishedRow> notifications_published_rows();
[[nodiscard]] std::optional<PublishedRow> notification_app_published_row(std::string_view key);

// Where the current time (Unix seconds) a mute is counted from comes from. Empty (the default):
// the system clock. Tests hand in a time the system clock cannot reach, such as one near the
// largest the file can hold.
using ClockSource = std::function<std::int64_t()>;
void use_clock(ClockSource source);

}  // namespace actions
