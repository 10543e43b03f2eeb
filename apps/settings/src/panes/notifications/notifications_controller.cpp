// The Notifications pane's controller: seeds the control document once, adopts values that other
// programs set, dispatches what the person changed, folds per-application edits into the rules
// and saves the "notifications" section when anything changed.
#include <limits>
#include <utility>

#include "lib/control_doc.hpp"
#include "lib/set_setting.hpp"
#include "panes/notifications/notifications_pane.hpp"
#include "panes/preference_sync.hpp"

namespace panes::notifications {

namespace {

using collab_doc::ROOT;
using Rule = settings_store::notification_policy::AppNotificationRule;

// A write the document refuses leaves the old value; the next pass reads what is there.
void put_bool(collab_doc::Document& doc, const std::string& key, bool value) {
  (void)doc.put(ROOT, key, collab_doc::ScalarValue(value));
}
void put_text(collab_doc::Document& doc, const std::string& key, std::string value) {
  (void)doc.put(ROOT, key, collab_doc::ScalarValue(std::move(value)));
}

std::optional<bool> read_bool(const collab_doc::Document& doc, const std::string& key) {
  return control_doc::to_optional(control_doc::get_bool(doc, ROOT, key));
}
std::optional<std::string> read_string(const collab_doc::Document& doc, const std::string& key) {
  return control_doc::get_string_at(doc, ROOT, key);
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<std::int64_t>::max();
  return sum;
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

// The document outlives the pane: a valid value another program set while the pane was closed
// stays, and the controller below adopts it as a change from outside (saved, not dispatched).
void seed_bool_setting(collab_doc::Document& doc, std::string_view key, bool value) {
  const auto seeded = seed_bool(doc, key, value);
  put_bool(doc, edit_control_id(key), seeded.value);
}
void seed_text_setting(collab_doc::Document& doc, std::string_view key, const std::string& label,
                       bool (*valid)(std::string_view)) {
  const auto seeded = seed_text(doc, key, label, valid);
  put_text(doc, edit_control_id(key), seeded.value);
}
// Writes `value` under a per-application key unless the document already holds a value of that
// kind there; the per-application steps then fold a held value into the rule.
void seed_app_bool(collab_doc::Document& doc, const std::string& key, bool value) {
  const bool held = seed_bool(doc, key, value).value;
  put_bool(doc, edit_control_id(key), held);
}

bool valid_schedule_time(std::string_view label) { return parse_schedule_time(label).has_value(); }
bool valid_day_set(std::string_view label) { return parse_weekdays(label).has_value(); }
bool valid_mute(std::string_view label) { return mute_seconds(label).has_value(); }

}  // namespace

void NotificationsPane::seed(collab_doc::Document& doc) {
  seed_bool_setting(doc, kDoNotDisturb.key, m_prefs.do_not_disturb);
  seed_bool_setting(doc, kBanners.key, m_prefs.show_banners);
  seed_bool_setting(doc, kPreviews.key, m_prefs.show_previews);
  seed_bool_setting(doc, kLockScreen.key, m_prefs.show_on_lock_screen);
  seed_bool_setting(doc, kSounds.key, m_prefs.play_sounds);
  seed_bool_setting(doc, kBadges.key, m_prefs.show_badges);
  seed_bool_setting(doc, kFocusEnabled.key, m_prefs.focus.enabled);
  seed_text_setting(doc, kFocusStartKey, schedule_time_label(m_prefs.focus.start_minute), &valid_schedule_time);
  seed_text_setting(doc, kFocusEndKey, schedule_time_label(m_prefs.focus.end_minute), &valid_schedule_time);
  seed_text_setting(doc, kFocusDaysKey, weekdays_label(m_prefs.focus.weekdays), &valid_day_set);
  const std::int64_t now = m_sources.now();
  for (const auto& app : m_apps) {
    const auto found = m_prefs.per_app.find(app.id);
    const Rule* rule = found == m_prefs.per_app.end() ? nullptr : &found->second;
    for (const auto& channel : kChannels) {
      const bool effective = rule && (rule->*channel.field) ? *(rule->*channel.field) : m_prefs.*channel.global;
      const std::string key = app_rule_control_id(app.id, channel.rule);
      seed_app_bool(doc, key, effective);
      // The value the rule gives: a different one held in the document is taken as an override.
      m_rule_switches[key] = effective;
    }
    for (const auto& [name, value] : {std::pair{kRulePriority, rule && rule->priority},
                                      std::pair{kRulePriorityContacts, rule && rule->priority_contacts}}) {
      seed_app_bool(doc, app_rule_control_id(app.id, name), value);
    }
    // A mute label held in the document is applied from the current time (it differs from
    // `mute_choices`), except while the rule's own mute runs: a label then is most likely this
    // mute as an earlier pane showed it, and applying it again would lengthen the mute.
    const std::string key = app_rule_control_id(app.id, kRuleMute);
    const std::string shown = mute_duration_label(rule ? rule->muted_until : std::nullopt, now);
    const auto held = read_string(doc, key);
    const bool adopt = held && valid_mute(*held) && *held != shown && (shown == kNotMuted || *held == kNotMuted);
    if (!adopt) put_text(doc, key, shown);
  }
  m_needs_seed = false;
}

void NotificationsPane::dispatch_setting(collab_doc::Document& doc, std::string_view key, records::SettingValue value) {
  dispatch_or_host(m_sources.dispatch, m_host)(
      doc, actions::settings_action(actions::SetSettingPayload{std::string(key), std::move(value)}));
}

bool NotificationsPane::sync_bool(collab_doc::Document& doc, std::string_view key, bool current, Changed& changed) {
  const auto step = sync_bool_setting(doc, key, current, dispatch_or_host(m_sources.dispatch, m_host));
  changed.value = changed.value || step.changed;
  return step.result;
}

// The label is only a view of the stored value: the caller counts a change when the label turns
// into another value, so a label in no table is shown but never rewrites the settings.
std::string NotificationsPane::sync_text(collab_doc::Document& doc, std::string_view key, const std::string& current) {
  return sync_text_setting(doc, key, current, dispatch_or_host(m_sources.dispatch, m_host)).result;
}

std::optional<zorv_ui::widget::ControlInvocation> NotificationsPane::take_control_invocation() {
  while (m_content) {
    auto inv = m_content->take_control_invocation();
    if (!inv) return std::nullopt;
    if (!inv->document_key || !inv->document_key->starts_with("notifications.")) return inv;
    if (const bool* on = std::get_if<bool>(&inv->value)) {
      m_view_edits.emplace_back(*inv->document_key, collab_doc::ScalarValue{*on});
    } else if (const std::string* text = std::get_if<std::string>(&inv->value)) {
      m_view_edits.emplace_back(*inv->document_key, collab_doc::ScalarValue{*text});
    } else {
      return inv;
    }
  }
  return std::nullopt;
}

void NotificationsPane::sync_app_rules(collab_doc::Document& doc, Changed& changed) {
  const std::int64_t now = m_sources.now();
  for (const auto& app : m_apps) {
    std::optional<bool> overrides[std::size(kChannels)];
    for (std::size_t i = 0; i < std::size(kChannels); ++i) {
      const std::string key = app_rule_control_id(app.id, kChannels[i].rule);
      const auto value = read_bool(doc, key);
      if (!value) continue;
      const auto seen = m_rule_switches.find(key);
      if (seen != m_rule_switches.end() && seen->second == *value) continue;
      m_rule_switches[key] = *value;
      overrides[i] = *value;
    }
    Rule& rule = m_prefs.per_app[app.id];
    for (std::size_t i = 0; i < std::size(kChannels); ++i) {
      if (!overrides[i] || rule.*kChannels[i].field == overrides[i]) continue;
      rule.*kChannels[i].field = overrides[i];
      changed.value = true;
    }
    for (const auto& [name, field] :
         {std::pair{kRulePriority, &Rule::priority}, std::pair{kRulePriorityContacts, &Rule::priority_contacts}}) {
      const auto value = read_bool(doc, app_rule_control_id(app.id, name));
      if (!value || *value == rule.*field) continue;
      rule.*field = *value;
      changed.value = true;
    }
    const auto label = read_string(doc, app_rule_control_id(app.id, kRuleMute));
    if (!label) continue;
    const auto seconds = mute_seconds(*label);
    if (!seconds) continue;
    auto& applied = m_mute_choices[app.id];
    if (applied == *label) continue;
    rule.muted_until = *seconds > 0 ? std::optional(saturating_add(now, *seconds)) : std::nullopt;
    applied = *label;
    changed.value = true;
  }
}

void NotificationsPane::sync(zorv_ui::widget::SyncContext& ctx) {
  // The application's action document: what other programs set through "settings.action"
  // lands there, also while the pane is closed.
  control_doc::SyncPass pass(m_doc, ctx.document, false);
  collab_doc::Document& doc = pass.document();
  m_host = ctx.host;
  for (auto& [key, value] : std::exchange(m_view_edits, {})) (void)doc.put(ROOT, key, std::move(value));
  if (m_needs_seed) seed(doc);

  Changed changed;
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

  if (changed.value) {
    save();
    // The delivery badge, the placeholders and the application summaries read the new values.
    request_rebuild();
  }
  if (m_content) {
    zorv_ui::widget::SyncContext child{&doc, ctx.now, ctx.host};
    m_content->sync(child);
  }
}

}  // namespace panes::notifications
