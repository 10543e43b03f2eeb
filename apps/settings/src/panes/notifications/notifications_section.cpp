/*
 * Turns the notification preferences into a resource of actions that other programs can invoke.
 * Three constant tables drive the loops: global toggles and schedule choices become actions of the
 * section itself, and the per-application toggles, together with a mute choice, become actions of
 * one child item per application. Current values are read through a single StoredPreferences made
 * for each call, while the preferences in the section context supply the fallbacks for the
 * toggles. The public entry point fetches the application list and passes it on, so the building
 * step also works over a list handed in directly.
 */
#include "panes/notifications/notifications_section.hpp"
#include "actions/published_preferences.hpp"

#include <fmt/format.h>

#include "actions/item_specs.hpp"
#include "actions/encoder_bodies.hpp"
#include "lib/control_doc.hpp"
#include "panes/notifications/notifications_pane.hpp"

namespace actions {

namespace {

namespace n = panes::notifications;
using Prefs = settings_app::NotificationPrefs;

struct GlobalToggle {
  std::string_view action_id;
  std::string_view key;
  std::string_view label;
  // Supplies the fallback for the stored lookup. The lambdas capture nothing, so they convert to
  // plain function pointers and the table can stay constexpr.
  bool (*saved)(const Prefs&);
};
constexpr GlobalToggle kGlobalToggles[] = {
    {"dnd", n::kDoNotDisturb.key, "Do Not Disturb", [](const Prefs& p) { return p.do_not_disturb; }},
    {"banners", n::kBanners.key, "notification banners", [](const Prefs& p) { return p.show_banners; }},
    {"previews", n::kPreviews.key, "message previews", [](const Prefs& p) { return p.show_previews; }},
    {"sounds", n::kSounds.key, "notification sounds", [](const Prefs& p) { return p.play_sounds; }},
    {"lock_screen", n::kLockScreen.key, "lock-screen notifications",
     [](const Prefs& p) { return p.show_on_lock_screen; }},
    {"badges", n::kBadges.key, "notification badges", [](const Prefs& p) { return p.show_badges; }},
    {"focus-enabled", n::kFocusEnabled.key, "scheduled quiet hours", [](const Prefs& p) { return p.focus.enabled; }},
};

struct ScheduleChoice {
  std::string_view action_id;
  std::string_view title;
  std::string_view key;
  // Handed to the lookup as a fixed text, unlike the toggles, whose fallback comes from the loaded
  // preferences. It should be spelled exactly like one of the labels that options() returns.
  std::string_view fallback;
  std::vector<std::string> (*options)();
};
constexpr ScheduleChoice kScheduleChoices[] = {
    {"focus-start", "Set focus start time", n::kFocusStartKey, "22:00", &n::schedule_time_options},
    {"focus-end", "Set focus end time", n::kFocusEndKey, "07:00", &n::schedule_time_options},
    {"focus-days", "Set focus days", n::kFocusDaysKey, "Every day", &n::day_set_options},
};
constexpr std::string_view kScheduleDescription = "Choose a focus schedule value";

struct AppToggle {
  std::string_view action_id;
  std::string_view field;
  std::string_view label;
  bool (*saved)(const Prefs&);
};
// The first four rows fall back to a global switch. The two priority rows have no global
// counterpart, so an application without a rule of its own reads as false there.
constexpr AppToggle kAppToggles[] = {
    {"banners", n::kRuleBanners, "notification banners", [](const Prefs& p) { return p.show_banners; }},
    {"previews", n::kRulePreviews, "message previews", [](const Prefs& p) { return p.show_previews; }},
    {"sounds", n::kRuleSounds, "notification sounds", [](const Prefs& p) { return p.play_sounds; }},
    {"badges", n::kRuleBadges, "notification badges", [](const Prefs& p) { return p.show_badges; }},
    {"priority", n::kRulePriority, "priority during focus", [](const Prefs&) { return false; }},
    {"priority-contacts", n::kRulePriorityContacts, "priority contacts during focus",
     [](const Prefs&) { return false; }},
};

// The stored values: the document only mirrors them. An application's switch is its own rule's
// value, else the global switch's.
bool current_notification_bool(StoredPreferences& stored, std::string_view key, bool fallback) {
  return stored_bool(key, stored, fallback);
}

std::string current_text(StoredPreferences& stored, std::string_view key, std::string_view fallback) {
  return stored_text(key, stored, fallback);
}

// The choice is optional, so the body needs a value to write when the caller leaves it out. That
// value is worked out here, when the section is built, and not when the action runs.
ActionSpec mute_choice_spec(StoredPreferences& doc, const std::string& app_id, const std::string& key) {
  std::vector<ActionParam> params;
  // Left out, the mute is the one in effect: nothing changes. A label would not do for a mute
  // that runs, as a duration counts from the moment it is applied; its end keeps it instead.
  params.push_back(make_optional_param(shape::kMuteChoice, n::mute_options()));
  records::SettingValue kept{std::string(n::kNotMuted)};
  // The text is checked before the time: a muted_until is carried over only while the stored text
  // says something other than kNotMuted. With no rule or no end time, the label stays as the kept
  // value.
  if (current_text(doc, key, n::kNotMuted) != n::kNotMuted) {
    const auto& per_app = doc.settings().notifications.per_app;
    const auto rule = per_app.find(app_id);
    if (rule != per_app.end() && rule->second.muted_until) kept = records::SettingValue{*rule->second.muted_until};
  }
  return preference_input_spec("mute", "Mute notifications temporarily", shape::kMuteChoice.input_description, false,
                               std::move(params), body::setting_text_or_value(key, std::move(kept)))
      .with_contract(setting_contract());
}

}  // namespace

Resource notifications_section_for(const SectionContext& context, const std::vector<n::AppEntry>& apps) {
  const Prefs& saved = context.settings.notifications;
  StoredPreferences doc;
  Resource section = bare_section(Pane::Notifications);
  for (const auto& toggle : kGlobalToggles) {
    // with_action consumes the resource it is called on, so the result has to be assigned back
    // before the next action is added.
    section = std::move(section).with_action(setting_toggle_spec(
        toggle.action_id, toggle.key, current_notification_bool(doc, toggle.key, toggle.saved(saved)), toggle.label));
  }
  for (const auto& choice : kScheduleChoices) {
    section = std::move(section).with_action(setting_choice_spec(choice.action_id, choice.title, choice.key,
                                                                 current_text(doc, choice.key, choice.fallback),
                                                                 choice.options(), kScheduleDescription));
  }
  // Counts accepted applications only. An invalid id is skipped without using up a slot, so of 300
  // valid applications the first 256 in list order get an item.
  std::size_t count = 0;
  for (const auto& app : apps) {
    // The scan checks ids already; the item ids and keys are built from them, so check again.
    if (count == kMaxNotificationApps) break;
    if (!n::valid_package_id(app.id)) continue;
    ++count;
    Resource item(fmt::format("{}{}", kNotificationAppItemPrefix, app.id), std::string(kNotificationAppItemKind),
                  app.name);
    for (const auto& toggle : kAppToggles) {
      // For the application "chat" and the banner rule this gives
      // "notifications.app.chat.banners", the same key the pane's own switch uses.
      const std::string key = n::app_rule_control_id(app.id, toggle.field);
      item = std::move(item).with_action(
          setting_toggle_spec(toggle.action_id, key, current_notification_bool(doc, key, toggle.saved(saved)), toggle.label));
    }
    item = std::move(item).with_action(mute_choice_spec(doc, app.id, n::app_rule_control_id(app.id, n::kRuleMute)));
    section = std::move(section).with_child(std::move(item));
  }
  return section;
}

Resource notifications_section(const SectionContext& context) {
  // Until the installed applications have been listed once, no application is offered; a request
  // for one meanwhile hears that they have not been read yet (the registration's `items_answered`).
  return notifications_section_for(
      context, n::listed_apps(context.settings.notifications.per_app).value_or(std::vector<n::AppEntry>{}));
}

}  // namespace actions
