// Loading the Notifications pane: the saved notification preferences, the applications that get
// rules, and what each application's mute currently reads.
#include <fmt/format.h>

#include "base/log.hpp"
#include "panes/notifications/notifications_pane.hpp"

namespace panes::notifications {

std::string app_rule_control_id(std::string_view app_id, std::string_view rule) {
  return fmt::format("{}{}.{}", kAppKeyPrefix, app_id, rule);
}

NotificationsPane::NotificationsPane(NotificationSources sources) : m_sources(std::move(sources)) {
  m_prefs = m_sources.settings().notifications;
  m_apps = m_sources.apps(m_prefs.per_app);
  const std::int64_t now = m_sources.now();
  for (const auto& app : m_apps) {
    const auto rule = m_prefs.per_app.find(app.id);
    m_mute_choices[app.id] =
        mute_duration_label(rule == m_prefs.per_app.end() ? std::nullopt : rule->second.muted_until, now);
  }
}

std::unique_ptr<NotificationsPane> NotificationsPane::create() { return load_state(); }

std::unique_ptr<NotificationsPane> load_state() { return load_state_with(NotificationSources{}); }

std::unique_ptr<NotificationsPane> load_state_with(NotificationSources sources) {
  return std::make_unique<NotificationsPane>(std::move(sources));
}

}  // namespace panes::notifications
