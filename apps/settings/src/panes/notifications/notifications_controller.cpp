// The Notifications pane's controller: writes its keys from the stored values once, dispatches
// what the person changed as "settings.action" (which saves the one field) and shows what the
// file then holds. The pane saves nothing itself.
#include <algorithm>
#include <chrono>
#include <utility>

#include "lib/control_doc.hpp"
#include "lib/set_setting.hpp"
#include "panes/notifications/notifications_pane.hpp"
#include "pane_support/preference_sync.hpp"

namespace panes::notifications {

namespace {

using collab_doc::ROOT;
using Rule = settings_store::notification_policy::AppNotificationRule;

using control_doc::put_bool;
using control_doc::put_text;

// A mute can last days; the pane looks again after a day at most, which also follows a clock
// that was set back.
constexpr std::chrono::hours kLongestWait{24};

std::optional<bool> read_bool(const collab_doc::Document& doc, const std::string& key) {
  return control_doc::to_optional(control_doc::get_bool(doc, ROOT, key));
}
std::optional<std::string> read_string(const collab_doc::Document& doc, const std::string& key) {
  return control_doc::get_string_at(doc, ROOT, key);
}

// The channels an application's switches stand for, with the global switch each follows.
struct Channel {
  std::string_view rule;
  std::optional<bool> Rule::*field;
  bool settings_app::NotificationPrefs::*global;
};
constexpr Channel kChannels[] = {
    {kRuleBanners, &Rule::banners, &settings_app::NotificationPrefs::show_banners},
    {kRulePreviews, &Rule::previews, &settings_app::NotificationPrefs::show_previews},
    {kRuleSounds, &Rule::sounds, &settings_app::NotificationPrefs::play_sounds},
    {kRuleBadges, &Rule::badges, &settings_app::NotificationPrefs::show_badges},
};

// Writes a key and its edit key from the stored value; whatever the document held is replaced,
// since it may be what an earlier instance of the pane seeded.
void seed_bool_setting(collab_doc::Document& doc, std::string_view key, bool value) {
  put_bool(doc, edit_control_id(key), seed_bool(doc, key, value).value);
}
void seed_text_setting(collab_doc::Document& doc, std::string_view key, const std::string& label) {
  put_text(doc, edit_control_id(key), seed_text(doc, key, label).value);
}

// A rule's key from the stored value, or, while a write of it is pending, the value asked.
bool seed_rule_switch(collab_doc::Document& doc, const std::string& key, bool stored) {
  if (write_pending(key)) {
    if (const auto asked = read_bool(doc, key)) return *asked;
  }
  put_bool(doc, key, stored);
  put_bool(doc, edit_control_id(key), stored);
  return stored;
}

// What an application's switch shows: its own rule's value, else the global switch.
bool effective(const settings_app::NotificationPrefs& prefs, const Rule* rule, const Channel& channel) {
  return rule && (rule->*channel.field) ? *(rule->*channel.field) : prefs.*channel.global;
}

}  // namespace

void NotificationsPane::seed(collab_doc::Document& doc) {
  seed_bool_setting(doc, kDoNotDisturb.key, m_prefs.do_not_disturb);
  seed_bool_setting(doc, kBanners.key, m_prefs.show_banners);
  seed_bool_setting(doc, kPreviews.key, m_prefs.show_previews);
  seed_bool_setting(doc, kLockScreen.key, m_prefs.show_on_lock_screen);
  seed_bool_setting(doc, kSounds.key, m_prefs.play_sounds);
  seed_bool_setting(doc, kBadges.key, m_prefs.show_badges);
  seed_bool_setting(doc, kFocusEnabled.key, m_prefs.focus.enabled);
  seed_text_setting(doc, kFocusStartKey, schedule_time_label(m_prefs.focus.start_minute));
  seed_text_setting(doc, kFocusEndKey, schedule_time_label(m_prefs.focus.end_minute));
  seed_text_setting(doc, kFocusDaysKey, weekdays_label(m_prefs.focus.weekdays));
  seed_app_rules(doc);
  m_needs_seed = false;
}

// Each application's keys from its stored rule: a switch without an override in the rule shows the
// global one, and the mute label is read from muted_until at the current time.
void NotificationsPane::seed_app_rules(collab_doc::Document& doc) {
  const std::int64_t now = m_sources.now();
  m_mute_ends.reset();
  for (const auto& app : m_apps) {
    const auto found = m_prefs.per_app.find(app.id);
    const Rule* rule = found == m_prefs.per_app.end() ? nullptr : &found->second;
    if (rule && rule->muted_until && *rule->muted_until > now && (!m_mute_ends || *rule->muted_until < *m_mute_ends)) {
      m_mute_ends = rule->muted_until;
    }
    for (const auto& channel : kChannels) {
      const std::string key = app_rule_control_id(app.id, channel.rule);
      m_rule_switches[key] = seed_rule_switch(doc, key, effective(m_prefs, rule, channel));
    }
    for (const auto& [name, value] : {std::pair{kRulePriority, rule && rule->priority},
                                      std::pair{kRulePriorityContacts, rule && rule->priority_contacts}}) {
      const std::string key = app_rule_control_id(app.id, name);
      m_rule_switches[key] = seed_rule_switch(doc, key, value);
    }
    const std::string key = app_rule_control_id(app.id, kRuleMute);
    std::string shown = mute_duration_label(rule ? rule->muted_until : std::nullopt, now);
    if (auto asked = write_pending(key) ? read_string(doc, key) : std::nullopt) {
      shown = std::move(*asked);
    } else {
      put_text(doc, key, shown);
      put_text(doc, edit_control_id(key), shown);
    }
    m_mute_choices[app.id] = shown;
  }
}

void NotificationsPane::dispatch_setting(collab_doc::Document& doc, std::string_view key, records::SettingValue value) {
  dispatch_or_host(m_sources.dispatch, m_host, shared_work())(
      doc, actions::settings_action(actions::SetSettingPayload{std::string(key), std::move(value)}));
}

bool NotificationsPane::sync_bool(collab_doc::Document& doc, std::string_view key, bool current, Changed& changed) {
  const auto step = sync_bool_setting(doc, key, current, dispatch_or_host(m_sources.dispatch, m_host, shared_work()));
  changed.value = changed.value || step.changed;
  return step.result;
}

// The label is only a view of the stored value: the caller counts a change when the label turns
// into another value, so a label in no table is shown but never rewrites the settings.
std::string NotificationsPane::sync_text(collab_doc::Document& doc, std::string_view key, const std::string& current) {
  return sync_text_setting(doc, key, current, dispatch_or_host(m_sources.dispatch, m_host, shared_work())).result;
}

bool NotificationsPane::take_own_input(zorv_ui::widget::ControlInvocation& inv) {
  if (!inv.document_key || !inv.document_key->starts_with("notifications.")) return false;
  if (const bool* on = std::get_if<bool>(&inv.value)) {
    m_view_edits.emplace_back(*inv.document_key, collab_doc::ScalarValue{*on});
    return true;
  }
  if (const std::string* text = std::get_if<std::string>(&inv.value)) {
    m_view_edits.emplace_back(*inv.document_key, collab_doc::ScalarValue{*text});
    return true;
  }
  return false;
}

// The applications' keys are written by "settings.action" after it saved the rule: one that no
// longer shows what the pane last showed means the stored rules changed.
void NotificationsPane::sync_app_rules(collab_doc::Document& doc, Changed& changed) {
  for (const auto& app : m_apps) {
    for (const auto& [key, shown] : m_rule_switches) {
      if (!key.starts_with(app_rule_control_id(app.id, ""))) continue;
      const auto value = read_bool(doc, key);
      if (value && *value != shown) changed.value = true;
    }
    const auto label = read_string(doc, app_rule_control_id(app.id, kRuleMute));
    if (label && *label != m_mute_choices[app.id]) changed.value = true;
  }
}

void NotificationsPane::take_stored_prefs(settings_app::NotificationPrefs stored) {
  for (auto [key, field] : {std::pair{kDoNotDisturb.key, &settings_app::NotificationPrefs::do_not_disturb},
                            std::pair{kBanners.key, &settings_app::NotificationPrefs::show_banners},
                            std::pair{kPreviews.key, &settings_app::NotificationPrefs::show_previews},
                            std::pair{kSounds.key, &settings_app::NotificationPrefs::play_sounds},
                            std::pair{kLockScreen.key, &settings_app::NotificationPrefs::show_on_lock_screen},
                            std::pair{kBadges.key, &settings_app::NotificationPrefs::show_badges}}) {
    take_stored(key, m_prefs.*field, stored.*field);
  }
  take_stored(kFocusEnabled.key, m_prefs.focus.enabled, stored.focus.enabled);
  take_stored(kFocusStartKey, m_prefs.focus.start_minute, stored.focus.start_minute);
  take_stored(kFocusEndKey, m_prefs.focus.end_minute, stored.focus.end_minute);
  take_stored(kFocusDaysKey, m_prefs.focus.weekdays, stored.focus.weekdays);
  // The applications' keys keep what was asked as they are seeded again (`seed_app_rules`).
  m_prefs.per_app = std::move(stored.per_app);
}

void NotificationsPane::sync(zorv_ui::widget::SyncContext& ctx) {
  // The application's action document: what other programs set through "settings.action"
  // lands there, also while the pane is closed.
  control_doc::SyncPass pass(m_doc, ctx.document, false);
  collab_doc::Document& doc = pass.document();
  write_control_input(doc);
  m_host = ctx.host;
  if (m_needs_seed) seed(doc);
  Changed changed;
  for (auto& [key, value] : std::exchange(m_view_edits, {})) {
    // An application's switches and mute have no edit key: the person's value is dispatched, and
    // the key then shows what was saved.
    if (key.starts_with(kAppKeyPrefix)) {
      auto setting = setting_value(value);
      if (!setting) continue;
      dispatch_setting(doc, key, std::move(*setting));
      changed.value = true;
      continue;
    }
    (void)doc.put(ROOT, key, std::move(value));
  }

  m_prefs.do_not_disturb = sync_bool(doc, kDoNotDisturb.key, m_prefs.do_not_disturb, changed);
  const std::string days_shown = weekdays_label(m_prefs.focus.weekdays);
  const std::string days = sync_text(doc, kFocusDaysKey, days_shown);
  // A day set of no label (kept as it was saved) changes only through another label.
  if (auto weekdays = parse_weekdays(days); weekdays && days != days_shown) {
    m_prefs.focus.weekdays = *weekdays;
    changed.value = true;
  }
  sync_app_rules(doc, changed);
  m_prefs.show_banners = sync_bool(doc, kBanners.key, m_prefs.show_banners, changed);
  m_prefs.show_previews = sync_bool(doc, kPreviews.key, m_prefs.show_previews, changed);
  m_prefs.play_sounds = sync_bool(doc, kSounds.key, m_prefs.play_sounds, changed);
  m_prefs.show_on_lock_screen = sync_bool(doc, kLockScreen.key, m_prefs.show_on_lock_screen, changed);
  m_prefs.show_badges = sync_bool(doc, kBadges.key, m_prefs.show_badges, changed);
  m_prefs.focus.enabled = sync_bool(doc, kFocusEnabled.key, m_prefs.focus.enabled, changed);
  for (auto [key, minute] : {std::pair{kFocusStartKey, &m_prefs.focus.start_minute},
                              std::pair{kFocusEndKey, &m_prefs.focus.end_minute}}) {
    const std::string shown = schedule_time_label(*minute);
    const std::string label = sync_text(doc, key, shown);
    if (auto parsed = parse_schedule_time(label); parsed && label != shown) {
      *minute = *parsed;
      changed.value = true;
    }
  }

  if (!changed.value && m_mute_ends && m_sources.now() >= *m_mute_ends) {
    // A mute ran out: its label (and its card) show the rule as it stands now; nothing is saved.
    seed_app_rules(doc);
    request_rebuild();
  }
  if (changed.value) {
    // The file holds what was saved; the rules, the delivery badge, the placeholders and the
    // application summaries show it. A switch or a label whose write is still queued keeps the
    // value asked: the file does not hold it yet, and taking its old value would read as a change
    // made elsewhere and undo a click made meanwhile.
    take_stored_prefs(m_sources.settings().notifications);
    seed_app_rules(doc);
    request_rebuild();
  }
  {
    zorv_ui::widget::SyncContext child{&doc, ctx.now, ctx.host};
    sync_view(child);
  }
}

std::optional<zorv_ui::widget::Deadline> NotificationsPane::next_wake_deadline() const {
  std::optional<zorv_ui::widget::Deadline> next = PaneWidget::next_wake_deadline();
  if (!m_mute_ends) return next;
  // The mute's end is a time of day; the loop waits on its own clock, so the wait is the time
  // left. A clock that moved past it wakes the pane at once. `now` counts whole seconds: the part
  // of the current one already gone comes off the wait, read so that both name the same second.
  std::chrono::nanoseconds gone = m_sources.second_elapsed ? m_sources.second_elapsed() : std::chrono::nanoseconds(0);
  std::int64_t now = m_sources.now();
  if (m_sources.second_elapsed) {
    if (const auto after = m_sources.second_elapsed(); after < gone) {
      // A new second began meanwhile.
      now = m_sources.now();
      gone = after;
    }
  }
  const std::int64_t left = std::max<std::int64_t>(*m_mute_ends - now, 0);
  const auto wait =
      std::chrono::seconds(std::min<std::int64_t>(left, std::chrono::duration_cast<std::chrono::seconds>(kLongestWait).count()));
  const auto early = left > 0 ? std::clamp<std::chrono::nanoseconds>(gone, std::chrono::nanoseconds(0), std::chrono::seconds(1))
                              : std::chrono::nanoseconds(0);
  const auto at = zorv_ui::widget::Deadline::from(std::chrono::steady_clock::now() + wait - early);
  if (!next || at < *next) next = at;
  return next;
}

}  // namespace panes::notifications
