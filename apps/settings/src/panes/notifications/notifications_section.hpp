#pragma once
// The Notifications section "settings.section:notifications": the seven global toggles, the
// three focus-schedule choices and one item per application with its six rule toggles and its
// mute choice. Every action is a preference write ("settings.action" with `SetSetting`).
#include <string_view>
#include <vector>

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

}  // namespace actions
