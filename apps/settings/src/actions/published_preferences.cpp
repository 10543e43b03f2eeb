#include "actions/published_preferences.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "panes/accessibility/accessibility_labels.hpp"
#include "panes/accessibility/accessibility_pane.hpp"
#include "pane_support/appearance_labels.hpp"
#include "panes/keyboard_shortcuts/shortcut_catalogue.hpp"
#include "panes/notifications/notifications_pane.hpp"
#include "panes/personal_apps/personal_apps_pane.hpp"
#include "panes/region/region_pane.hpp"
#include "lib/control_doc.hpp"
#include "settings_store/sections.hpp"

namespace actions {

namespace {

namespace hw = settings_store::hardware;
namespace n = panes::notifications;
namespace a11y = panes::accessibility;
namespace look = panes::appearance;
using records::SettingValue;
using settings_app::AccessibilityPrefs;
using settings_app::AppearancePrefs;
using settings_app::LocalSettings;
using settings_app::Locale;
using settings_app::NotificationPrefs;
using zorv_actions::ActionError;
using Rule = settings_store::notification_policy::AppNotificationRule;

constexpr std::string_view kDefaultAppsPrefix = "default_apps.";
constexpr std::string_view kVimMode = "shortcuts.vim_mode";
// The text a change gives back to `update_local_settings` when the stored value already equals
// the one asked for: the update then writes nothing.
constexpr std::string_view kUnchanged = "\x01unchanged";

// How one key reads and writes. `read` gives the stored value; `write` checks the value and
// stores it, or refuses or fails.
struct Row {
  std::vector<std::string> keys;  // the key first, then the keys that publish the same field
  std::function<std::optional<SettingValue>(StoredPreferences&)> read;
  std::function<std::expected<void, ActionError>(const SettingValue&)> write;
  PublishedKind kind = PublishedKind::text;
};

const std::string* text_of(const SettingValue& value) { return std::get_if<std::string>(&value.value); }
const bool* bool_of(const SettingValue& value) { return std::get_if<bool>(&value.value); }

ActionError refused(std::string_view key, std::string_view reason) {
  return ActionError::refused(fmt::format("{}: {}", key, reason));
}

ActionError not_a_choice(std::string_view key, const SettingValue& value) {
  const std::string* text = text_of(value);
  return refused(key, text ? fmt::format("{:?} is not one of its choices", *text) : "the value is of another kind");
}

// ---- settings.json ----

// Writes through the locked update of the local settings document: only what `set` changes, on
// the document as it is stored at that moment.
std::expected<void, ActionError> update_settings(const std::function<void(LocalSettings&)>& set) {
  auto saved = settings_app::update_local_settings([&set](LocalSettings& settings) -> std::expected<void, std::string> {
    const LocalSettings before = settings;
    set(settings);
    if (settings == before) return std::unexpected(std::string(kUnchanged));
    return {};
  });
  if (!saved && saved.error().message != kUnchanged) return std::unexpected(ActionError::failed(saved.error().text()));
  return {};
}

template <class Field>
Row settings_bool(std::vector<std::string> keys, Field LocalSettings::*section, bool Field::*field) {
  const std::string key = keys.front();
  return Row{std::move(keys),
             [section, field](StoredPreferences& s) -> std::optional<SettingValue> {
               return SettingValue{s.settings().*section.*field};
             },
             [key, section, field](const SettingValue& value) -> std::expected<void, ActionError> {
               const bool* on = bool_of(value);
               if (!on) return std::unexpected(not_a_choice(key, value));
               return update_settings([&](LocalSettings& s) { s.*section.*field = *on; });
             },
             PublishedKind::boolean};
}

// A text key whose labels map to one field: `label` shows a stored value, `parse` reads a label
// (none for a text of no label) and `store` writes it.
template <class Value>
Row settings_label(std::vector<std::string> keys, std::function<std::string(const LocalSettings&)> label,
                   std::function<std::optional<Value>(std::string_view)> parse,
                   std::function<void(LocalSettings&, Value)> store) {
  const std::string key = keys.front();
  return Row{std::move(keys),
             [label](StoredPreferences& s) -> std::optional<SettingValue> { return SettingValue{label(s.settings())}; },
             [key, parse, store](const SettingValue& value) -> std::expected<void, ActionError> {
               const std::string* text = text_of(value);
               const auto parsed = text ? parse(*text) : std::nullopt;
               if (!parsed) return std::unexpected(not_a_choice(key, value));
               return update_settings([&](LocalSettings& s) { store(s, *parsed); });
             }};
}

template <class Value, std::size_t N>
std::optional<Value> entry_value(const std::array<a11y::Entry<Value>, N>& table, std::string_view label) {
  for (const auto& e : table) {
    if (e.label == label) return e.value;
  }
  return std::nullopt;
}

template <class Value, std::size_t N>
Row a11y_choice(std::string_view key, const std::array<a11y::Entry<Value>, N>& table,
                std::string (*label)(Value), Value AccessibilityPrefs::*field) {
  return settings_label<Value>(
      {std::string(key)}, [label, field](const LocalSettings& s) { return label(s.accessibility.*field); },
      [&table](std::string_view text) { return entry_value(table, text); },
      [field](LocalSettings& s, Value v) { s.accessibility.*field = v; });
}

bool differs(double a, double b) { return std::fabs(a - b) > std::numeric_limits<double>::epsilon(); }

void appearance_rows(std::vector<Row>& rows) {
  rows.push_back(settings_label<std::string>(
      {"appearance.theme"}, [](const LocalSettings& s) { return s.appearance.theme; },
      [](std::string_view t) -> std::optional<std::string> {
        if (!look::is_theme_name(t)) return std::nullopt;
        return std::string(t);
      },
      [](LocalSettings& s, std::string t) { s.appearance.theme = std::move(t); }));
  const auto text_size = [](std::vector<std::string> keys) {
    return settings_label<double>(
        std::move(keys), [](const LocalSettings& s) { return look::text_size_label(s.appearance.text_scale); },
        &look::parse_text_size, [](LocalSettings& s, double v) {
          if (differs(v, s.appearance.text_scale)) s.appearance.text_scale = v;
        });
  };
  rows.push_back(text_size({"appearance.text_size", "a11y.text_size"}));
  rows.push_back(text_size({"a11y.text_size", "appearance.text_size"}));
  rows.push_back(settings_label<double>(
      {"appearance.ui_scale"}, [](const LocalSettings& s) { return look::ui_scale_label(s.appearance.ui_scale); },
      &look::parse_ui_scale, [](LocalSettings& s, double v) {
        if (differs(v, s.appearance.ui_scale)) s.appearance.ui_scale = v;
      }));
  for (auto [name, field] : {std::pair{std::string_view("high_contrast"), &AppearancePrefs::high_contrast},
                             std::pair{std::string_view("reduce_motion"), &AppearancePrefs::reduce_motion}}) {
    const std::string own = fmt::format("appearance.{}", name);
    const std::string twin = fmt::format("a11y.{}", name);
    rows.push_back(settings_bool<AppearancePrefs>({own, twin}, &LocalSettings::appearance, field));
    rows.push_back(settings_bool<AppearancePrefs>({twin, own}, &LocalSettings::appearance, field));
  }
}

void accessibility_rows(std::vector<Row>& rows) {
  constexpr std::pair<std::string_view, bool AccessibilityPrefs::*> kSwitches[] = {
      {a11y::key::kLargeCursor, &AccessibilityPrefs::large_cursor},
      {a11y::key::kStickyKeys, &AccessibilityPrefs::sticky_keys},
      {a11y::key::kSlowKeys, &AccessibilityPrefs::slow_keys},
      {a11y::key::kOnScreenKeyboard, &AccessibilityPrefs::on_screen_keyboard},
      {a11y::key::kVisualAlerts, &AccessibilityPrefs::visual_alerts},
      {a11y::key::kScreenReader, &AccessibilityPrefs::screen_reader},
      {a11y::key::kCursorCrosshair, &AccessibilityPrefs::cursor_crosshair},
      {a11y::key::kThickTextCaret, &AccessibilityPrefs::thick_text_caret},
      {a11y::key::kSwitchControl, &AccessibilityPrefs::switch_control},
  };
  for (const auto& [key, field] : kSwitches) {
    rows.push_back(settings_bool<AccessibilityPrefs>({std::string(key)}, &LocalSettings::accessibility, field));
  }
  rows.push_back(a11y_choice<std::uint32_t>(a11y::key::kCursorSize, a11y::kCursorSizes, &a11y::size_label,
                                            &AccessibilityPrefs::cursor_size));
  rows.push_back(a11y_choice<settings_app::ColorFilter>(a11y::key::kColorFilter, a11y::kColorFilters,
                                                        &a11y::color_filter_label, &AccessibilityPrefs::color_filter));
  rows.push_back(a11y_choice<std::uint8_t>(a11y::key::kMagnifier, a11y::kMagnifier, &a11y::magnifier_label,
                                           &AccessibilityPrefs::magnifier_zoom));
  rows.push_back(a11y_choice<settings_app::SwitchKeyPair>(a11y::key::kSwitchKeys, a11y::kSwitchKeys,
                                                          &a11y::switch_keys_label, &AccessibilityPrefs::switch_key_pair));
  rows.push_back(a11y_choice<std::uint16_t>(a11y::key::kSwitchScan, a11y::kSwitchScan, &a11y::switch_scan_label,
                                            &AccessibilityPrefs::switch_scan_ms));
  rows.push_back(a11y_choice<std::uint16_t>(a11y::key::kReaderRate, a11y::kReaderRates, &a11y::reader_rate_label,
                                            &AccessibilityPrefs::screen_reader_rate));
  rows.push_back(a11y_choice<settings_app::ScreenReaderVoice>(a11y::key::kReaderVoice, a11y::kReaderVoices,
                                                              &a11y::reader_voice_label,
                                                              &AccessibilityPrefs::screen_reader_voice));
}

void notification_rows(std::vector<Row>& rows) {
  constexpr std::pair<std::string_view, bool NotificationPrefs::*> kSwitches[] = {
      {n::kDoNotDisturb.key, &NotificationPrefs::do_not_disturb},
      {n::kBanners.key, &NotificationPrefs::show_banners},
      {n::kPreviews.key, &NotificationPrefs::show_previews},
      {n::kSounds.key, &NotificationPrefs::play_sounds},
      {n::kLockScreen.key, &NotificationPrefs::show_on_lock_screen},
      {n::kBadges.key, &NotificationPrefs::show_badges},
  };
  for (const auto& [key, field] : kSwitches) {
    rows.push_back(settings_bool<NotificationPrefs>({std::string(key)}, &LocalSettings::notifications, field));
  }
  rows.push_back(Row{{std::string(n::kFocusEnabled.key)},
                     [](StoredPreferences& s) -> std::optional<SettingValue> {
                       return SettingValue{s.settings().notifications.focus.enabled};
                     },
                     [](const SettingValue& value) -> std::expected<void, ActionError> {
                       const bool* on = bool_of(value);
                       if (!on) return std::unexpected(not_a_choice(n::kFocusEnabled.key, value));
                       return update_settings([&](LocalSettings& s) { s.notifications.focus.enabled = *on; });
                     },
                     PublishedKind::boolean});
  for (auto [key, minute] : {std::pair{n::kFocusStartKey, &settings_store::notification_policy::FocusSchedule::start_minute},
                             std::pair{n::kFocusEndKey, &settings_store::notification_policy::FocusSchedule::end_minute}}) {
    rows.push_back(settings_label<std::uint16_t>(
        {std::string(key)},
        [minute](const LocalSettings& s) { return n::schedule_time_label(s.notifications.focus.*minute); },
        &n::parse_schedule_time, [minute](LocalSettings& s, std::uint16_t v) { s.notifications.focus.*minute = v; }));
  }
  rows.push_back(settings_label<std::uint8_t>(
      {std::string(n::kFocusDaysKey)},
      [](const LocalSettings& s) { return n::weekdays_label(s.notifications.focus.weekdays); }, &n::parse_weekdays,
      [](LocalSettings& s, std::uint8_t v) { s.notifications.focus.weekdays = v; }));
}

template <class Value, std::size_t N>
Row region_row(std::string_view key, const std::array<panes::region::Choice<Value>, N>& table, Value Locale::*field) {
  return Row{{std::string(key)},
             [&table, field](StoredPreferences& s) -> std::optional<SettingValue> {
               return SettingValue{std::string(panes::region::entry_of(table, s.locale().*field).label)};
             },
             [key, &table, field](const SettingValue& value) -> std::expected<void, ActionError> {
               const std::string* text = text_of(value);
               const auto parsed = text ? panes::region::value_of(table, *text) : std::nullopt;
               if (!parsed) return std::unexpected(not_a_choice(key, value));
               auto saved = settings_app::update_locale([&](Locale& l) { l.*field = *parsed; });
               if (!saved) return std::unexpected(ActionError::failed(saved.error().text()));
               return {};
             }};
}

void region_rows(std::vector<Row>& rows) {
  namespace r = panes::region;
  rows.push_back(region_row(r::key::kCurrency, r::kCurrencies, &Locale::currency));
  rows.push_back(region_row(r::key::kDateFormat, r::kDateFormats, &Locale::date_format));
  rows.push_back(region_row(r::key::kTimeFormat, r::kTimeFormats, &Locale::time_format));
  rows.push_back(region_row(r::key::kMeasurement, r::kMeasurements, &Locale::measurement));
  rows.push_back(region_row(r::key::kNumberStyle, r::kNumberStyles, &Locale::number_style));
  rows.push_back(region_row(r::key::kFirstDay, r::kFirstDays, &Locale::first_day_of_week));
}

void shortcut_rows(std::vector<Row>& rows) {
  for (const auto& entry : panes::keyboard_shortcuts::shortcut_catalogue()) {
    const std::string key(entry.id);
    const std::uint8_t code = entry.code;
    rows.push_back(Row{{key},
                       [code](StoredPreferences& s) -> std::optional<SettingValue> {
                         const auto* chord = s.shortcuts().chord(code);
                         return SettingValue{chord ? chord->display() : std::string()};
                       },
                       [key, code](const SettingValue& value) -> std::expected<void, ActionError> {
                         const std::string* text = text_of(value);
                         const auto chord = text ? hw::KeyChord::parse(*text) : std::nullopt;
                         if (!chord) {
                           return std::unexpected(
                               refused(key, text ? fmt::format("{:?} is not a key chord", *text) : "not a key chord"));
                         }
                         hw::ShortcutConfig config = hw::ShortcutConfig::load();
                         if (auto set = config.set(code, *chord); !set) return std::unexpected(refused(key, set.error()));
                         if (auto saved = config.save(); !saved) {
                           return std::unexpected(ActionError::failed(saved.error().text()));
                         }
                         return {};
                       }});
  }
  rows.push_back(Row{{std::string(kVimMode)},
                     [](StoredPreferences& s) -> std::optional<SettingValue> {
                       return SettingValue{s.controls().vim_navigation};
                     },
                     [](const SettingValue& value) -> std::expected<void, ActionError> {
                       const bool* on = bool_of(value);
                       if (!on) return std::unexpected(not_a_choice(kVimMode, value));
                       hw::DesktopControlsConfig config = hw::DesktopControlsConfig::load();
                       config.vim_navigation = *on;
                       if (auto saved = config.save(); !saved) {
                         return std::unexpected(ActionError::failed(saved.error().text()));
                       }
                       return {};
                     },
                     PublishedKind::boolean});
}

void text_assistance_rows(std::vector<Row>& rows) {
  namespace mk = panes::mouse_keyboard;
  for (auto [key, name, field] :
       {std::tuple{mk::kCheckSpellingControl, mk::kCheckSpelling, &mk::TextAssistance::check_spelling},
        std::tuple{mk::kAutoCorrectControl, mk::kAutoCorrect, &mk::TextAssistance::auto_correct}}) {
    rows.push_back(Row{{std::string(key)},
                       [field](StoredPreferences& s) -> std::optional<SettingValue> {
                         return SettingValue{s.text_assistance().*field};
                       },
                       [key, name](const SettingValue& value) -> std::expected<void, ActionError> {
                         const bool* on = bool_of(value);
                         if (!on) return std::unexpected(not_a_choice(key, value));
                         settings_store::Document object = settings_store::Document::object();
                         object[std::string(name)] = *on;
                         if (auto saved = settings_store::update_section(mk::kTextAssistanceSection, object); !saved) {
                           return std::unexpected(ActionError::failed(saved.error().text()));
                         }
                         return {};
                       },
                       PublishedKind::boolean});
  }
}

const std::vector<Row>& fixed_rows() {
  static const std::vector<Row> rows = [] {
    std::vector<Row> out;
    appearance_rows(out);
    accessibility_rows(out);
    notification_rows(out);
    region_rows(out);
    shortcut_rows(out);
    text_assistance_rows(out);
    return out;
  }();
  return rows;
}

// ---- rows named by an application or a kind ----

struct AppRuleKey {
  std::string app;
  std::string field;
};

std::optional<AppRuleKey> app_rule_key(std::string_view key) {
  if (!key.starts_with(n::kAppKeyPrefix)) return std::nullopt;
  const std::string_view rest = key.substr(n::kAppKeyPrefix.size());
  const auto dot = rest.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  AppRuleKey out{std::string(rest.substr(0, dot)), std::string(rest.substr(dot + 1))};
  if (!n::valid_package_id(out.app)) return std::nullopt;
  return out;
}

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
constexpr std::pair<std::string_view, bool Rule::*> kRuleFlags[] = {
    {n::kRulePriority, &Rule::priority},
    {n::kRulePriorityContacts, &Rule::priority_contacts},
};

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

bool listed_app(StoredPreferences& s, std::string_view app) {
  const auto& apps = s.notification_apps();
  return std::any_of(apps.begin(), apps.end(), [&](const n::AppEntry& e) { return e.id == app; });
}

std::optional<SettingValue> read_app_rule(const AppRuleKey& k, StoredPreferences& s) {
  if (!listed_app(s, k.app)) return std::nullopt;
  const NotificationPrefs& prefs = s.settings().notifications;
  const auto found = prefs.per_app.find(k.app);
  const Rule* rule = found == prefs.per_app.end() ? nullptr : &found->second;
  if (k.field == n::kRuleMute) {
    return SettingValue{n::mute_duration_label(rule ? rule->muted_until : std::nullopt, s.now())};
  }
  for (std::size_t i = 0; i < std::size(kRuleChannels); ++i) {
    if (kRuleChannels[i].first != k.field) continue;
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
  if (!listed_app(s, k.app)) {
    return std::unexpected(refused(key, fmt::format("{} is not an application the Notifications section lists", k.app)));
  }
  if (k.field == n::kRuleMute) {
    const std::string* text = text_of(value);
    const auto seconds = text ? n::mute_seconds(*text) : std::nullopt;
    if (!seconds) return std::unexpected(not_a_choice(key, value));
    const std::int64_t now = s.now();
    return update_settings([&](LocalSettings& settings) {
      Rule& rule = settings.notifications.per_app[k.app];
      std::int64_t until = 0;
      if (__builtin_add_overflow(now, *seconds, &until)) until = std::numeric_limits<std::int64_t>::max();
      rule.muted_until = *seconds > 0 ? std::optional(until) : std::nullopt;
    });
  }
  const bool* on = bool_of(value);
  if (!on) return std::unexpected(not_a_choice(key, value));
  return update_settings([&](LocalSettings& settings) {
    Rule& rule = settings.notifications.per_app[k.app];
    for (const auto& [name, field] : kRuleChannels) {
      if (name == k.field) rule.*field = *on;
    }
    for (const auto& [name, field] : kRuleFlags) {
      if (name == k.field) rule.*field = *on;
    }
  });
}

std::optional<desktop_policy::defaults::ResourceKind> default_app_kind(std::string_view key) {
  if (!key.starts_with(kDefaultAppsPrefix) || key.ends_with(".edit") || key.ends_with(".error")) return std::nullopt;
  std::string text(key.substr(kDefaultAppsPrefix.size()));
  const auto dot = text.find('.');
  if (dot == std::string::npos) return std::nullopt;
  text[dot] = ':';
  auto kind = desktop_policy::defaults::ResourceKind::parse(text);
  if (!kind || panes::personal_apps::default_app_key(*kind) != key) return std::nullopt;
  return kind;
}

std::optional<SettingValue> read_default_app(const desktop_policy::defaults::ResourceKind& kind, StoredPreferences& s) {
  const auto& apps = s.installed_apps();
  const auto id = desktop_policy::defaults::DefaultAppResolver(apps).resolve(kind, "", s.defaults(), std::nullopt);
  if (!id) return std::nullopt;
  for (const auto* candidate : panes::personal_apps::candidates_for(apps, kind)) {
    if (candidate->id == *id) return SettingValue{panes::personal_apps::label_with_detail(*candidate)};
  }
  return std::nullopt;
}

std::expected<void, ActionError> write_default_app(std::string_view key,
                                                   const desktop_policy::defaults::ResourceKind& kind,
                                                   const SettingValue& value, StoredPreferences& s) {
  const std::string* text = text_of(value);
  const desktop_policy::defaults::AppCandidate* chosen = nullptr;
  const auto& apps = s.installed_apps();
  for (const auto* candidate : panes::personal_apps::candidates_for(apps, kind)) {
    if (text && panes::personal_apps::label_with_detail(*candidate) == *text) chosen = candidate;
  }
  if (!chosen) {
    return std::unexpected(refused(key, fmt::format("no installed application offers {:?} for {}",
                                                    text ? *text : std::string(), kind.text())));
  }
  const auto path = desktop_policy::defaults::PersonalDefaults::default_path();
  if (!path) return std::unexpected(ActionError::failed("no config dir"));
  // Loaded now: a kind another program set since any pane opened is kept as it is.
  auto defaults = desktop_policy::defaults::PersonalDefaults::load_at(*path);
  if (!defaults) return std::unexpected(ActionError::failed(defaults.error()));
  if (auto set = defaults->set(kind, chosen->id, apps); !set) return std::unexpected(refused(key, set.error()));
  if (auto saved = defaults->save_at(*path); !saved) return std::unexpected(ActionError::failed(saved.error()));
  return {};
}

const Row* fixed_row(std::string_view key) {
  for (const Row& row : fixed_rows()) {
    if (row.keys.front() == key) return &row;
  }
  return nullptr;
}

std::string shown(const SettingValue& value) {
  if (const bool* on = bool_of(value)) return *on ? "true" : "false";
  if (const std::string* text = text_of(value)) return fmt::format("{:?}", *text);
  return "a value";
}

bool read_failed(std::string_view key, StoredPreferences& s) {
  // A settings document that cannot be read shows defaults; they are never "already" stored.
  const bool in_settings = !key.starts_with("region.") && !key.starts_with("shortcuts.") &&
                           !key.starts_with(kDefaultAppsPrefix);
  return in_settings && s.settings().load_failure.has_value();
}

}  // namespace

// ---- StoredPreferences ----

const LocalSettings& StoredPreferences::settings() {
  if (!m_settings) m_settings = settings_app::load_local_settings();
  return *m_settings;
}
const Locale& StoredPreferences::locale() {
  if (!m_locale) m_locale = settings_app::load_locale();
  return *m_locale;
}
const hw::ShortcutConfig& StoredPreferences::shortcuts() {
  if (!m_shortcuts) m_shortcuts = hw::ShortcutConfig::load();
  return *m_shortcuts;
}
const hw::DesktopControlsConfig& StoredPreferences::controls() {
  if (!m_controls) m_controls = hw::DesktopControlsConfig::load();
  return *m_controls;
}
const panes::mouse_keyboard::TextAssistance& StoredPreferences::text_assistance() {
  if (!m_text) m_text = panes::mouse_keyboard::load_text_assistance();
  return *m_text;
}
const desktop_policy::defaults::PersonalDefaults& StoredPreferences::defaults() {
  if (!m_defaults) m_defaults = desktop_policy::defaults::PersonalDefaults::load();
  return *m_defaults;
}
InstalledAppsSource& installed_apps_source() {
  static InstalledAppsSource source;
  return source;
}

void use_installed_apps(InstalledAppsSource source) { installed_apps_source() = std::move(source); }

const std::vector<desktop_policy::defaults::AppCandidate>& StoredPreferences::installed_apps() {
  if (!m_apps) {
    const auto& source = installed_apps_source();
    m_apps = source ? source() : panes::personal_apps::installed_apps();
  }
  return *m_apps;
}
const std::vector<n::AppEntry>& StoredPreferences::notification_apps() {
  if (!m_notification_apps) m_notification_apps = n::scan_installed_apps(settings().notifications.per_app);
  return *m_notification_apps;
}
ClockSource& clock_source() {
  static ClockSource source;
  return source;
}

void use_clock(ClockSource source) { clock_source() = std::move(source); }

std::int64_t StoredPreferences::now() {
  if (!m_now) {
    const auto& source = clock_source();
    m_now = source ? source() : n::unix_now();
  }
  return *m_now;
}

// ---- the table ----

std::optional<PublishedKind> published_kind(std::string_view key) {
  if (const Row* row = fixed_row(key)) return row->kind;
  if (auto k = app_rule_key(key); k && known_field(k->field)) {
    return k->field == n::kRuleMute ? PublishedKind::text : PublishedKind::boolean;
  }
  if (default_app_kind(key)) return PublishedKind::text;
  return std::nullopt;
}

std::optional<SettingValue> stored_setting(std::string_view key, StoredPreferences& stored) {
  if (const Row* row = fixed_row(key)) return row->read(stored);
  if (auto k = app_rule_key(key); k && known_field(k->field)) return read_app_rule(*k, stored);
  if (auto kind = default_app_kind(key)) return read_default_app(*kind, stored);
  return std::nullopt;
}

bool stored_bool(std::string_view key, StoredPreferences& stored, bool fallback) {
  const auto value = stored_setting(key, stored);
  const bool* on = value ? bool_of(*value) : nullptr;
  return on ? *on : fallback;
}

std::string stored_text(std::string_view key, StoredPreferences& stored, std::string_view fallback) {
  const auto value = stored_setting(key, stored);
  const std::string* text = value ? text_of(*value) : nullptr;
  return text ? *text : std::string(fallback);
}

std::expected<AppliedSetting, ActionError> apply_setting(std::string_view key, const SettingValue& value) {
  StoredPreferences stored;
  AppliedSetting applied;
  // A label equal to the stored value's label writes nothing: a speech rate of 120 shows as
  // "Fast", and applying "Fast" must not turn it into 140.
  const auto current = stored_setting(key, stored);
  if (const Row* row = fixed_row(key)) {
    applied.keys = row->keys;
    if (current && *current == value && !read_failed(key, stored)) return applied;
    if (auto written = row->write(value); !written) return std::unexpected(written.error());
  } else if (auto k = app_rule_key(key); k && known_field(k->field)) {
    applied.keys = {std::string(key)};
    if (current && *current == value && !read_failed(key, stored)) return applied;
    if (auto written = write_app_rule(key, *k, value, stored); !written) return std::unexpected(written.error());
  } else if (auto kind = default_app_kind(key)) {
    applied.keys = {std::string(key)};
    if (current && *current == value) return applied;
    if (auto written = write_default_app(key, *kind, value, stored); !written) return std::unexpected(written.error());
  } else {
    return std::unexpected(ActionError::refused(fmt::format("{}: no preference is published under this key", key)));
  }
  applied.saved = true;
  return applied;
}

std::string applied_text(std::string_view key, const SettingValue& value, bool saved) {
  return saved ? fmt::format("{} saved as {}", key, shown(value)) : fmt::format("{} is already {}", key, shown(value));
}

void publish_stored(collab_doc::Document& document, std::span<const std::string> keys, StoredPreferences& stored) {
  for (const std::string& key : keys) {
    const auto value = stored_setting(key, stored);
    if (!value) continue;
    std::visit(
        [&](const auto& v) {
          const collab_doc::ScalarValue scalar(v);
          // A key that already shows the value is left alone: the document records no change.
          for (const std::string& k : {key, key + ".edit"}) {
            if (control_doc::get_value(document, k) != scalar) (void)document.put(collab_doc::ROOT, k, scalar);
          }
        },
        value->value);
  }
}

void publish_stored(collab_doc::Document& document, std::span<const std::string_view> keys,
                    StoredPreferences& stored) {
  std::vector<std::string> owned(keys.begin(), keys.end());
  publish_stored(document, owned, stored);
}

}  // namespace actions
