#pragma once
// The Notifications pane: the global delivery switches, the scheduled quiet hours and one rule
// per verified application. Its state is loaded in notifications_state.cpp, its controller is
// `sync` (notifications_controller.cpp) and its view `build_view` (notifications_view.cpp).
// Every change is dispatched as the application's own "settings.action", whose writer saves it into
// the "notifications" section at once.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "collab_doc/document.hpp"
#include "media/notification_sound.hpp"
#include "panes/notifications/notification_apps.hpp"
#include "pane_support/preference_sync.hpp"
#include "records/local_settings.hpp"
#include "records/settings_action.hpp"
#include "pane_support/pane_widget.hpp"
#include "zorv_actions/host.hpp"

namespace panes::notifications {

// The global settings: control id and the setting key that holds the applied value.
struct GlobalSwitch {
  std::string_view control_id;
  std::string_view key;
};
inline constexpr GlobalSwitch kDoNotDisturb{"notifications.dnd", "notifications.do_not_disturb"};
inline constexpr GlobalSwitch kBanners{"notifications.banners", "notifications.show_banners"};
inline constexpr GlobalSwitch kPreviews{"notifications.previews", "notifications.show_previews"};
inline constexpr GlobalSwitch kLockScreen{"notifications.lock_screen", "notifications.show_on_lock_screen"};
inline constexpr GlobalSwitch kSounds{"notifications.sounds", "notifications.play_sounds"};
inline constexpr GlobalSwitch kBadges{"notifications.badges", "notifications.show_badges"};
inline constexpr GlobalSwitch kFocusEnabled{"notifications.focus.enabled", "notifications.focus.enabled"};
inline constexpr std::string_view kFocusStartKey = "notifications.focus.start";
inline constexpr std::string_view kFocusEndKey = "notifications.focus.end";
inline constexpr std::string_view kFocusDaysKey = "notifications.focus.days";
inline constexpr std::string_view kAppKeyPrefix = "notifications.app.";

// Rule names of an application's controls.
inline constexpr std::string_view kRuleBanners = "banners";
inline constexpr std::string_view kRulePreviews = "previews";
inline constexpr std::string_view kRuleSounds = "sounds";
inline constexpr std::string_view kRuleBadges = "badges";
inline constexpr std::string_view kRulePriority = "priority";
inline constexpr std::string_view kRulePriorityContacts = "priority_contacts";
inline constexpr std::string_view kRuleMute = "mute";

inline constexpr std::string_view kSaveFailed = "failed to persist notification prefs";

// The part listing the installed applications.
inline constexpr std::string_view kAppsPart = "notifications.installed";
inline constexpr std::string_view kAppsWhat = "The installed applications";

// key + ".edit": what the control shows and the person edits.
[[nodiscard]] inline std::string edit_control_id(std::string_view key) { return edit_key(key); }
// "notifications.app." + id + "." + rule.
[[nodiscard]] std::string app_rule_control_id(std::string_view app_id, std::string_view rule);

// The "Notification sounds" line of each sound back-end.
[[nodiscard]] std::string_view sound_backend_text(media::notification_sound::SoundBackend backend);

// What the pane reads and writes besides its own state; tests give stand-ins.
struct NotificationSources {
  std::function<std::expected<std::vector<AppEntry>, std::string>(const AppRules&)> apps = &scan_installed_apps;
  std::function<settings_app::LocalSettings()> settings = &settings_app::load_local_settings;
  std::function<std::int64_t()> now = &unix_now;
  // How far `now` is into its current second. A mute ends on a whole second, so the wait for it
  // counts from the reading's own second rather than coming up to a second late.
  std::function<std::chrono::nanoseconds()> second_elapsed = &unix_second_elapsed;
  std::function<media::notification_sound::SoundBackend()> sound = &media::notification_sound::sound_backend;
  // Dispatches "settings.action" against the control document; empty: through the
  // application's host (the program's own handling outside the application).
  SettingDispatch dispatch;
};

class NotificationsPane final : public settings_app::PaneWidget {
 public:
  explicit NotificationsPane(NotificationSources sources);
  [[nodiscard]] static std::unique_ptr<NotificationsPane> create();

  std::string_view widget_type_name() const override {
    return "settings::panes::notifications::NotificationsPane";
  }
  std::string_view type_name() const override { return "NotificationsPane"; }
  void sync(zorv_ui::widget::SyncContext& ctx) override;
  bool take_structure_dirty() override { return take_structure_dirty_own_first(); }
  // What a person changes in one of the pane's controls is kept for the next `sync`, which
  // writes it under the control's key, its catalogue action included.
  bool take_own_input(zorv_ui::widget::ControlInvocation& inv) override;
  // The pane wakes when the earliest mute it shows runs out, so its label turns "Not muted"
  // without input; otherwise it asks for no wake of its own.
  [[nodiscard]] std::optional<zorv_ui::widget::Deadline> next_wake_deadline() const override;

  [[nodiscard]] const std::vector<AppEntry>& apps() const { return m_apps; }
  // Whether the installed applications have been listed; until then no application's card shows.
  [[nodiscard]] bool apps_read() const;
  [[nodiscard]] const settings_app::NotificationPrefs& prefs() const { return m_prefs; }
  [[nodiscard]] const collab_doc::Document& document() const { return m_doc; }
  [[nodiscard]] collab_doc::Document& document() { return m_doc; }

 protected:
  zorv_ui::widget::WidgetBox build_view() override;

 private:
  struct Changed {
    bool value = false;
  };
  void seed(collab_doc::Document& doc);
  bool sync_bool(collab_doc::Document& doc, std::string_view key, bool current, Changed& changed);
  std::string sync_text(collab_doc::Document& doc, std::string_view key, const std::string& current);
  void sync_app_rules(collab_doc::Document& doc, Changed& changed);
  void seed_app_rules(collab_doc::Document& doc);
  // The stored preferences, but for a key whose write is still queued (`take_stored`).
  void take_stored_prefs(settings_app::NotificationPrefs stored);
  void dispatch_setting(collab_doc::Document& doc, std::string_view key, records::SettingValue value);

  zorv_ui::widget::WidgetBox global_toggle(const GlobalSwitch& setting, bool value, std::string title,
                                           std::string description);
  zorv_ui::widget::WidgetBox app_toggle(const AppEntry& app, std::string_view rule, bool value, std::string title,
                                        std::string description);
  zorv_ui::widget::WidgetBox schedule_dropdown(std::string_view key, std::vector<std::string> options,
                                               std::string placeholder);
  zorv_ui::widget::WidgetBox app_card(const AppEntry& app, std::int64_t now);

  NotificationSources m_sources;
  std::vector<AppEntry> m_apps;
  settings_app::NotificationPrefs m_prefs;
  std::unordered_map<std::string, std::string> m_mute_choices;
  // The earliest muted_until still ahead among the shown applications, as of the last seeding.
  std::optional<std::int64_t> m_mute_ends;
  std::unordered_map<std::string, bool> m_rule_switches;
  collab_doc::Document m_doc;
  std::vector<std::pair<std::string, collab_doc::ScalarValue>> m_view_edits;
  zorv_actions::host::ActionHost* m_host = nullptr;  // the last pass's, for dispatches
  bool m_needs_seed = true;
};

// The pane as the pane factory builds it.
[[nodiscard]] std::unique_ptr<NotificationsPane> load_state();
[[nodiscard]] std::unique_ptr<NotificationsPane> load_state_with(NotificationSources sources);

}  // namespace panes::notifications
