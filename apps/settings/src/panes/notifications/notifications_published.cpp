// The Notifications pane's published preferences: the global switches and the focus schedule in
// settings.json, and the rules of each application the pane lists, named by the application.
#include <algorithm>
#include <limits>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "panes/notifications/notifications_pane.hpp"
#include "panes/notifications/notifications_section.hpp"

namespace actions {

namespace {

namespace n = panes::notifications;
using records::SettingValue;
using settings_app::LocalSettings;
using settings_app::NotificationPrefs;
using zorv_actions::ActionError;
using Rule = settings_store::notification_policy::AppNotificationRule;

// Holds the one replaceable clock for mutes: `use_clock` assigns it and `mute_clock_now` calls it.
// An empty source means `unix_now`.
ClockSource& mute_clock_source() {
  static ClockSource source;
  return source;
}

// The parameter goes unused; it gives the function the shape `StoredPreferences::reading` takes,
// so the clock is read the same way as the application lists.
std::int64_t mute_clock_now(StoredPreferences&) {
  const auto& source = mute_clock_source();
  return source ? source() : n::unix_now();
}

// What a reading of a row goes by, on the interface thread among others: the last listing of the
// installed applications, none before the first.
std::vector<n::AppEntry> listed_notification_apps(StoredPreferences& s) {
  // With no listing to go by, the result is an empty list, so `read_app_rule` answers nullopt for
  // every application instead of an error.
  return n::listed_apps(s.settings().notifications.per_app).value_or(std::vector<n::AppEntry>{});
}

// What a write goes by: the applications listed now. A write runs on a worker (its file's writer).
std::vector<n::AppEntry> installed_notification_apps(StoredPreferences& s) {
  // A scan that fails also gives an empty list, and `write_app_rule` then refuses the change as if
  // the application were not listed; the scan's own error text is dropped.
  return n::scan_installed_apps(s.settings().notifications.per_app).value_or(std::vector<n::AppEntry>{});
}

struct AppRuleKey {
  std::string app;
  std::string field;
};

// Splits a key into application and field. Only the application id is validated here; the field
// may be any text, so a caller has to pass it through `known_field`.
std::optional<AppRuleKey> app_rule_key(std::string_view key) {
  if (!key.starts_with(n::kAppKeyPrefix)) return std::nullopt;
  const std::string_view rest = key.substr(n::kAppKeyPrefix.size());
  // Application ids contain dots themselves, so the split is at the last one:
  // "notifications.app.org.example.mail.mute" gives the app "org.example.mail" and the field
  // "mute".
  const auto dot = rest.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  AppRuleKey out{std::string(rest.substr(0, dot)), std::string(rest.substr(dot + 1))};
  if (!n::valid_package_id(out.app)) return std::nullopt;
  return out;
}

// Per-application channels are optional: one that is unset follows the global switch in
// `kRuleGlobals`. `read_app_rule` uses an index found here to look into that table, so both must
// keep the same names in the same order.
constexpr std::pair<std::string_view, std::optional<bool> Rule::*> kRuleChannels[] = {
    {n::kRuleBanners, &Rule::banners},
    {n::kRulePreviews, &Rule::previews},
    {n::kRuleSounds, &Rule::sounds},
    {n::kRuleBadges, &Rule::badges},
};
constexpr std::pair<std::string_view, bool NotificationPrefs::*> kRuleGlobals[] = {
    {n::kRuleBanners, &NotificationPrefs::show_banners},
    {n::kRulePreviews, &NotificationPrefs::show_previews},
    {n::kRuleSounds, &NotificationPrefs::play_sounds},
    {n::kRuleBadges, &NotificationPrefs::show_badges},
};
// Flags without a global counterpart. They are plain booleans, so an application with no stored
// rule reads as false.
constexpr std::pair<std::string_view, bool Rule::*> kRuleFlags[] = {
    {n::kRulePriority, &Rule::priority},
    {n::kRulePriorityContacts, &Rule::priority_contacts},
};

// Decides which fields get a row at all. A field added to either table is accepted, read and
// written from then on, but its title has to be added to `app_rule_title` separately.
bool known_field(std::string_view field) {
  if (field == n::kRuleMute) return true;
  for (const auto& [name, _] : kRuleChannels) {
    if (name == field) return true;
  }
  for (const auto& [name, _] : kRuleFlags) {
    if (name == field) return true;
  }
  return false;
}

// Reads use the default, the last listing; a write passes `installed_notification_apps` to check
// against a new scan.
bool listed_app(StoredPreferences& s, std::string_view app,
                std::vector<n::AppEntry> (*apps_read)(StoredPreferences&) = &listed_notification_apps) {
  const auto& apps = s.reading(apps_read);
  return std::any_of(apps.begin(), apps.end(), [&](const n::AppEntry& e) { return e.id == app; });
}

std::optional<SettingValue> read_app_rule(const AppRuleKey& k, StoredPreferences& s) {
  if (!listed_app(s, k.app)) return std::nullopt;
  const NotificationPrefs& prefs = s.settings().notifications;
  const auto found = prefs.per_app.find(k.app);
  const Rule* rule = found == prefs.per_app.end() ? nullptr : &found->second;
  if (k.field == n::kRuleMute) {
    return SettingValue{n::mute_duration_label(rule ? rule->muted_until : std::nullopt, s.reading(&mute_clock_now))};
  }
  for (std::size_t i = 0; i < std::size(kRuleChannels); ++i) {
    if (kRuleChannels[i].first != k.field) continue;
    // The first test asks whether the channel is set, not whether it is on, so a stored false wins
    // over the global. With `show_banners` true, a rule whose banners are false reads false, and
    // one that leaves them unset reads true.
    if (rule && (rule->*kRuleChannels[i].second)) return SettingValue{*(rule->*kRuleChannels[i].second)};
    return SettingValue{prefs.*kRuleGlobals[i].second};
  }
  for (const auto& [name, field] : kRuleFlags) {
    if (name == k.field) return SettingValue{rule != nullptr && rule->*field};
  }
  return std::nullopt;
}

std::expected<void, ActionError> write_app_rule(std::string_view key, const AppRuleKey& k, const SettingValue& value,
                                                StoredPreferences& s) {
  // Checked before anything is stored, because `per_app[k.app]` below would otherwise create a
  // rule for an application that isn't there.
  if (!listed_app(s, k.app, &installed_notification_apps)) {
    return std::unexpected(
        setting_refused(key, fmt::format("{} is not an application the Notifications section lists", k.app)));
  }
  if (k.field == n::kRuleMute) {
    // An integer stands for the end of an existing mute, the form `mute_holds` compares; it is
    // never taken as a duration.
    if (std::holds_alternative<std::int64_t>(value.value)) {
      // The mute the caller read has ended or been changed since: keeping it is no longer possible.
      return std::unexpected(setting_refused(key, "the mute has changed since it was read; choose a duration"));
    }
    const std::string* text = text_value_of(value);
    const auto seconds = text ? n::mute_seconds(*text) : std::nullopt;
    if (!seconds) return std::unexpected(setting_not_a_choice(key, value));
    const std::int64_t now = s.reading(&mute_clock_now);
    return update_setting_fields(s, [&](LocalSettings& settings) {
      // Indexing creates the rule on an application's first change and leaves the other fields of
      // an existing one as they are.
      Rule& rule = settings.notifications.per_app[k.app];
      std::int64_t until = 0;
      // At now = 1000, a choice of 3600 seconds stores 4600. A sum too large for the type is held
      // at its maximum instead of wrapping into the past, and a choice of 0 clears the mute.
      if (__builtin_add_overflow(now, *seconds, &until)) until = std::numeric_limits<std::int64_t>::max();
      rule.muted_until = *seconds > 0 ? std::optional(until) : std::nullopt;
    });
  }
  const bool* on = bool_value_of(value);
  if (!on) return std::unexpected(setting_not_a_choice(key, value));
  return update_setting_fields(s, [&](LocalSettings& settings) {
    Rule& rule = settings.notifications.per_app[k.app];
    // Writing a channel sets its optional even when the value equals the global one, so the
    // application stops following later changes of the global switch.
    for (const auto& [name, field] : kRuleChannels) {
      if (name == k.field) rule.*field = *on;
    }
    for (const auto& [name, field] : kRuleFlags) {
      if (name == k.field) rule.*field = *on;
    }
  });
}

// Whether the stored mute is the one `value` asks for. A duration counts from now, so a label of
// one is applied every time, however long the mute in effect still runs; "Not muted" is stored
// when no mute runs; the end of the mute in effect keeps it while it is still that mute.
bool mute_holds(const AppRuleKey& k, const SettingValue& value, StoredPreferences& s) {
  const NotificationPrefs& prefs = s.settings().notifications;
  const auto found = prefs.per_app.find(k.app);
  const std::optional<std::int64_t> until = found == prefs.per_app.end() ? std::nullopt : found->second.muted_until;
  const std::int64_t now = s.reading(&mute_clock_now);
  // A stored end of 5000 matches the value 5000 at now = 4999 but no longer at 5000, when the mute
  // is over.
  if (const auto* end = std::get_if<std::int64_t>(&value.value)) return until && *until == *end && *end > now;
  const std::string* text = text_value_of(value);
  const auto seconds = text ? n::mute_seconds(*text) : std::nullopt;
  // Compares the label rather than testing for an absent end, since a mute that has run out can
  // still have its `muted_until` stored.
  return seconds && *seconds == 0 && n::mute_duration_label(until, now) == n::kNotMuted;
}

// "Mute temporarily for Mail": the application's control as its row in the pane is titled.
std::string app_rule_title(const AppRuleKey& k) {
  constexpr std::pair<std::string_view, std::string_view> kTitles[] = {
      {n::kRuleBanners, "Allow banners"},   {n::kRulePreviews, "Show previews"},
      {n::kRuleSounds, "Play sounds"},      {n::kRuleBadges, "Show badges"},
      {n::kRulePriority, "Priority during focus"}, {n::kRulePriorityContacts, "Priority contacts"},
      {n::kRuleMute, "Mute temporarily"},
  };
  std::string_view field = "Notifications";
  for (const auto& [name, title] : kTitles) {
    if (name == k.field) field = title;
  }
  // The title callback takes no arguments, so it opens its own preferences to look up the name.
  // The id stands in when the application isn't listed or has an empty name.
  StoredPreferences stored;
  std::string app = k.app;
  for (const n::AppEntry& e : stored.reading(&listed_notification_apps)) {
    if (e.id == k.app && !e.name.empty()) app = e.name;
  }
  return fmt::format("{} for {}", field, app);
}

}  // namespace

// Passing an empty source brings back `unix_now`.
void use_clock(ClockSource source) { mute_clock_source() = std::move(source); }

// Builds the rows whose keys are fixed. Each title is set through `rows.back()`, so it must follow
// its own `push_back` directly.
std::vector<PublishedRow> notifications_published_rows() {
  std::vector<PublishedRow> rows;
  struct Switch {
    std::string_view key;
    std::string_view title;
    bool NotificationPrefs::*field;
  };
  constexpr Switch kSwitches[] = {
      {n::kDoNotDisturb.key, "Do Not Disturb", &NotificationPrefs::do_not_disturb},
      {n::kBanners.key, "Show banners", &NotificationPrefs::show_banners},
      {n::kPreviews.key, "Show message previews", &NotificationPrefs::show_previews},
      {n::kSounds.key, "Play sounds", &NotificationPrefs::play_sounds},
      {n::kLockScreen.key, "Show on lock screen", &NotificationPrefs::show_on_lock_screen},
      {n::kBadges.key, "Show notification badges", &NotificationPrefs::show_badges},
  };
  for (const Switch& sw : kSwitches) {
    rows.push_back(settings_bool_row<NotificationPrefs>({std::string(sw.key)}, &LocalSettings::notifications, sw.field));
    rows.back().title = sw.title;
  }
  // Written out by hand because `enabled` sits inside the nested `focus`, which a pointer to a
  // member of `NotificationPrefs` cannot reach.
  rows.push_back(PublishedRow{{std::string(n::kFocusEnabled.key)},
                              [](StoredPreferences& s) -> std::optional<SettingValue> {
                                return SettingValue{s.settings().notifications.focus.enabled};
                              },
                              [](const SettingValue& value, StoredPreferences& stored) -> std::expected<void, ActionError> {
                                const bool* on = bool_value_of(value);
                                if (!on) return std::unexpected(setting_not_a_choice(n::kFocusEnabled.key, value));
                                return update_setting_fields(
                                    stored, [&](LocalSettings& s) { s.notifications.focus.enabled = *on; });
                              },
                              PublishedKind::boolean});
  rows.back().title = "Scheduled quiet hours";
  // Both ends of the schedule share one body. The lambdas capture `minute` by value, as the rows
  // outlive the loop variable.
  for (auto [key, minute, title] :
       {std::tuple{n::kFocusStartKey, &settings_store::notification_policy::FocusSchedule::start_minute,
                   std::string_view("Quiet hours from")},
        std::tuple{n::kFocusEndKey, &settings_store::notification_policy::FocusSchedule::end_minute,
                   std::string_view("Quiet hours until")}}) {
    rows.push_back(settings_label_row<std::uint16_t>(
        {std::string(key)},
        [minute](const LocalSettings& s) { return n::schedule_time_label(s.notifications.focus.*minute); },
        &n::parse_schedule_time, [minute](LocalSettings& s, std::uint16_t v) { s.notifications.focus.*minute = v; }));
    rows.back().title = title;
  }
  rows.push_back(settings_label_row<std::uint8_t>(
      {std::string(n::kFocusDaysKey)},
      [](const LocalSettings& s) { return n::weekdays_label(s.notifications.focus.weekdays); }, &n::parse_weekdays,
      [](LocalSettings& s, std::uint8_t v) { s.notifications.focus.weekdays = v; }));
  rows.back().title = "Quiet hours days";
  return rows;
}

// Makes a row on demand for one application key, or nullopt for another key or an unknown field.
// Whether the application is listed is checked only on reading or writing, so a row can exist that
// reads nullopt and refuses writes.
std::optional<PublishedRow> notification_app_published_row(std::string_view key) {
  auto k = app_rule_key(key);
  if (!k || !known_field(k->field)) return std::nullopt;
  // The key is only a view, and the row's callbacks may run after its text is gone, so they hold
  // copies of it and of the parsed key.
  const std::string owned(key);
  PublishedRow row{
      {owned},
      [k = *k](StoredPreferences& s) { return read_app_rule(k, s); },
      [owned, k = *k](const SettingValue& value, StoredPreferences& s) { return write_app_rule(owned, k, value, s); },
      k->field == n::kRuleMute ? PublishedKind::mute : PublishedKind::boolean};
  // Only a mute depends on the time, so it alone brings its own test of whether a value already
  // holds.
  if (k->field == n::kRuleMute) {
    row.holds = [k = *k](const SettingValue& value, StoredPreferences& s) { return mute_holds(k, value, s); };
  }
  // Deferred so that the listing is consulted for a name only when a title is wanted.
  row.title_when_asked = [k = *k] { return app_rule_title(k); };
  return row;
}

}  // namespace actions
