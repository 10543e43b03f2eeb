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
  // Listing the installed applications lists the person's folders: a part read on a worker,
  // until which the pane shows no application's card.
  add_part<NotificationsPane>(
      settings_app::PartSpec{.id = std::string(kAppsPart), .what = std::string(kAppsWhat), .service = {}},
      [apps = m_sources.apps, saved = m_prefs.per_app]() -> std::expected<std::vector<AppEntry>, std::string> {
        return apps(saved);
      },
      [](std::vector<AppEntry> apps, NotificationsPane& pane, collab_doc::Document& doc) {
        // The part is read again after each change of the pane; the same list leaves the keys to
        // what the pane's pass made of the change.
        if (pane.apps_read() && apps == pane.m_apps) return;
        pane.m_apps = std::move(apps);
        pane.seed_app_rules(doc);
      });
}

bool NotificationsPane::apps_read() const { return parts().state(kAppsPart).read; }

std::unique_ptr<NotificationsPane> NotificationsPane::create() { return load_state(); }

std::unique_ptr<NotificationsPane> load_state() { return load_state_with(NotificationSources{}); }

std::unique_ptr<NotificationsPane> load_state_with(NotificationSources sources) {
  return std::make_unique<NotificationsPane>(std::move(sources));
}

}  // namespace panes::notifications
