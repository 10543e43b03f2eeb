// The Notifications pane's view: delivery state and Do Not Disturb, the focus schedule, the
// global switches, the explanation cards, one card per application and the priority contacts.
#include "lib/ui_builders.hpp"
#include "panes/notifications/notifications_pane.hpp"
#include "zorv_ui/dropdown/dropdown.hpp"
#include "zorv_ui/theme/theme.hpp"
#include "zorv_ui/widget/stack.hpp"
#include "zorv_ui/widget/toggle.hpp"

namespace panes::notifications {

namespace w = zorv_ui::widget;

namespace text {
constexpr std::string_view kAppsIntro =
    "Rules use verified Zorv, system, or Flatpak identities — never the name an application writes into a "
    "notification.";
// Shown only once the list has been read and turned out empty; before that the card says that the
// applications are not read yet.
constexpr std::string_view kAppsEmpty = "Per-application controls appear after a packaged application is installed.";
constexpr std::string_view kHowItApplies =
    "These choices are read by the compositor's notification layer, so every verified app follows the same "
    "delivery policy. Do Not Disturb overrides the individual banner and sound toggles.";
constexpr std::string_view kScheduleNote =
    "The schedule follows local time. User-approved priority apps may still notify; an app cannot mark itself "
    "as priority.";
constexpr std::string_view kPriorityContacts =
    "Contacts publishes a redacted, salted priority registry to the shell. Raw addresses are not stored there. "
    "Only communication apps you authorize above may assert a sender; the shell verifies the sender against "
    "that registry.";
// This text and the two after it are alternatives: app_card picks exactly one of them from the
// banner and preview values in effect for the application.
constexpr std::string_view kNoBanner = "Notifications go to history without a banner.";
constexpr std::string_view kHiddenContents = "Banners are allowed with their contents hidden.";
constexpr std::string_view kAllAllowed = "Banners and their contents are currently allowed.";
}  // namespace text

constexpr float kDeliveryTextSize = 13.0F;

// The switch has no default, so a compiler that checks enum coverage can point out a backend added
// later. The none case leaves the switch and shares the final return. The returned views refer to
// string literals and stay valid for the whole run.
std::string_view sound_backend_text(media::notification_sound::SoundBackend backend) {
  using media::notification_sound::SoundBackend;
  switch (backend) {
    case SoundBackend::sound_theme: return "Available through the session sound theme";
    case SoundBackend::session_route: return "Available through the PipeWire session route";
    case SoundBackend::none: break;
  }
  return "Unavailable: install libcanberra or PipeWire sound tools";
}

w::WidgetBox NotificationsPane::global_toggle(const GlobalSwitch& setting, bool value, std::string title,
                                              std::string description) {
  // The saved value until the first pass shows what the document holds.
  auto toggle = std::make_unique<w::Toggle>(value);
  // The two names differ on purpose. The control id finds the widget, while the document key is
  // the edit key, kept apart from the key that mirrors the stored value. Do Not Disturb, for
  // example, has the id "notifications.dnd" and is bound to "notifications.do_not_disturb.edit".
  toggle->with_id(std::string(setting.control_id)).with_document_key(edit_control_id(setting.key));
  return ui::setting_row_with_description(std::move(title), std::move(description), std::move(toggle));
}

// One string serves as both control id and document key, and there is no separate edit key as
// there is for the global switches. A value that merely appears under the key therefore cannot be
// told from a mirrored one, and only a flip of the widget counts as an edit.
w::WidgetBox NotificationsPane::app_toggle(const AppEntry& app, std::string_view rule, bool value, std::string title,
                                           std::string description) {
  const std::string key = app_rule_control_id(app.id, rule);
  auto toggle = std::make_unique<w::Toggle>(value);
  toggle->with_id(key).with_document_key(key);
  return ui::setting_row_with_description(std::move(title), std::move(description), std::move(toggle));
}

// The placeholder carries the label of the saved value. Id and document key are both the edit key,
// so a label picked here arrives as an edit and does not overwrite the mirrored setting directly.
w::WidgetBox NotificationsPane::schedule_dropdown(std::string_view key, std::vector<std::string> options,
                                                  std::string placeholder) {
  const std::string edit_key = edit_control_id(key);
  auto dropdown = std::make_unique<w::Dropdown>(std::move(options));
  dropdown->with_id(edit_key).with_document_key(edit_key).with_placeholder(std::move(placeholder));
  return dropdown;
}

// Shows the values in effect for one application, not just its own rule: a field the rule leaves
// unset takes the global switch. An application without any rule still gets a complete card.
w::WidgetBox NotificationsPane::app_card(const AppEntry& app, std::int64_t now) {
  const auto found = m_prefs.per_app.find(app.id);
  // Points into m_prefs.per_app, so it must not be kept beyond this function or used after the map
  // has changed. Null means that the application has no rule.
  const settings_store::notification_policy::AppNotificationRule* rule =
      found == m_prefs.per_app.end() ? nullptr : &found->second;
  // The condition tests whether an override exists, not what it says. A rule with banners set to
  // false gives false even when the global switch is on; without an override, the global value is
  // used. The next three lines work the same way.
  const bool banners = rule && rule->banners ? *rule->banners : m_prefs.show_banners;
  const bool previews = rule && rule->previews ? *rule->previews : m_prefs.show_previews;
  const bool sounds = rule && rule->sounds ? *rule->sounds : m_prefs.play_sounds;
  const bool badges = rule && rule->badges ? *rule->badges : m_prefs.show_badges;

  ui::WidgetList rows;
  rows.push_back(ui::info_row("Verified application", app.id));
  rows.push_back(app_toggle(app, kRuleBanners, banners, "Allow banners", "Override the global banner choice for this application"));
  rows.push_back(app_toggle(app, kRulePreviews, previews, "Show previews", "Allow message contents from this application"));
  rows.push_back(app_toggle(app, kRuleSounds, sounds, "Play sounds", "Override the global sound choice for this application"));
  rows.push_back(app_toggle(app, kRuleBadges, badges, "Show badges", "Allow verified unread counts in supported shell surfaces"));
  // Priority is a plain bool in the rule with nothing global behind it, so a missing rule simply
  // reads as off.
  rows.push_back(app_toggle(app, kRulePriority, rule && rule->priority, "Priority during focus",
                            "Let this verified application pierce scheduled focus"));
  rows.push_back(app_toggle(app, kRulePriorityContacts, rule && rule->priority_contacts, "Priority contacts",
                            "Allow this verified communications app to identify senders; only Contacts favourites "
                            "can pierce focus"));
  const std::string mute_key = app_rule_control_id(app.id, kRuleMute);
  // The options are fixed durations, while the placeholder describes the time left. A mute that
  // ends 100 seconds from now reads "For 1 hour", and one that ends in 28801 seconds reads "For 24
  // hours". The label is thus an upper bound and must not be applied again as if it were a new
  // choice.
  auto mute = std::make_unique<w::Dropdown>(mute_options());
  mute->with_id(mute_key).with_document_key(mute_key).with_placeholder(
      mute_duration_label(rule ? rule->muted_until : std::nullopt, now));
  rows.push_back(ui::setting_row("Mute temporarily", std::move(mute)));
  // Banners are tested first because the preview setting has no effect without them: with both
  // off, the text says that there is no banner and does not mention hidden contents.
  const std::string_view summary = !banners ? text::kNoBanner : !previews ? text::kHiddenContents : text::kAllAllowed;
  rows.push_back(ui::text(std::string(summary)));
  return ui::card_plain(app.name, ui::stack(std::move(rows)));
}

// Builds the whole page from m_prefs and m_apps; the order in which cards are pushed is the order
// on the page. Widgets get their starting values here, so they already show the saved state before
// a pass has bound them to the document.
w::WidgetBox NotificationsPane::build_view() {
  // Read once and handed to each card, so that all mute labels are measured against the same
  // moment.
  const std::int64_t now = m_sources.now();
  const auto theme = zorv_ui::theme::Theme::dark();
  ui::WidgetList cards;

  {
    auto delivery = std::make_unique<w::Row>();
    delivery->gap_horizontal = ui::kStackGap;
    delivery->push(ui::styled_text("Delivery", kDeliveryTextSize, ui::TextStyle::label));
    delivery->push(std::make_unique<w::Spacer>());
    // Do Not Disturb is tested before the banner switch because it overrides it: with Do Not
    // Disturb on and banners off, the badge reads "Silenced" and not "Banners off".
    if (m_prefs.do_not_disturb) {
      delivery->push(ui::badge("Silenced", theme.danger));
    } else if (m_prefs.show_banners) {
      delivery->push(ui::badge("Active", theme.success));
    } else {
      delivery->push(ui::badge("Banners off", theme.warning));
    }
    ui::WidgetList rows;
    rows.push_back(std::move(delivery));
    rows.push_back(global_toggle(kDoNotDisturb, m_prefs.do_not_disturb, "Do Not Disturb", "Silence all banners and sounds until you turn it off"));
    cards.push_back(ui::card_plain("Do Not Disturb", ui::stack(std::move(rows))));
  }
  {
    ui::WidgetList rows;
    rows.push_back(global_toggle(kFocusEnabled, m_prefs.focus.enabled, "Scheduled quiet hours", "Hold banners and sounds automatically"));
    rows.push_back(ui::setting_row("From", schedule_dropdown(kFocusStartKey, schedule_time_options(),
                                                             schedule_time_label(m_prefs.focus.start_minute))));
    rows.push_back(ui::setting_row(
        "Days", schedule_dropdown(kFocusDaysKey, day_set_options(), weekdays_label(m_prefs.focus.weekdays))));
    rows.push_back(ui::setting_row("Until", schedule_dropdown(kFocusEndKey, schedule_time_options(),
                                                              schedule_time_label(m_prefs.focus.end_minute))));
    rows.push_back(ui::text(std::string(text::kScheduleNote)));
    cards.push_back(ui::card_plain("Focus schedule", ui::stack(std::move(rows))));
  }
  {
    ui::WidgetList rows;
    rows.push_back(global_toggle(kBanners, m_prefs.show_banners, "Show banners", "Pop up a banner when a notification arrives"));
    rows.push_back(global_toggle(kPreviews, m_prefs.show_previews, "Show message previews",
                                 "Reveal the message body in the banner, not just the app"));
    cards.push_back(ui::card_plain("Banners", ui::stack(std::move(rows))));
  }
  {
    ui::WidgetList rows;
    rows.push_back(global_toggle(kLockScreen, m_prefs.show_on_lock_screen, "Show on lock screen",
                                 "Show only a redacted count while the session is locked"));
    // The backend is asked for on each build, so the row reflects what the source reports at that
    // time.
    rows.push_back(ui::info_row("Notification sounds", std::string(sound_backend_text(m_sources.sound()))));
    rows.push_back(global_toggle(kSounds, m_prefs.play_sounds, "Play sounds", "Use the current desktop sound theme and audio route"));
    rows.push_back(global_toggle(kBadges, m_prefs.show_badges, "Show notification badges",
                                 "Show verified application counts in shell surfaces that support badges"));
    cards.push_back(ui::card_plain("Lock screen & shell integration", ui::stack(std::move(rows))));
  }
  {
    ui::WidgetList rows;
    // An empty m_apps can mean "not read yet" or "read, none found". Only apps_read() tells the
    // two apart; without it, the page would claim that no application is installed while the
    // worker is still listing them.
    if (apps_read()) {
      rows.push_back(ui::text(std::string(m_apps.empty() ? text::kAppsEmpty : text::kAppsIntro)));
    } else {
      rows.push_back(ui::info_row("Applications", std::string(settings_app::kNotRead)));
      rows.push_back(part_line(kAppsPart));
    }
    cards.push_back(ui::card_plain("Applications", ui::stack(std::move(rows))));
  }
  {
    ui::WidgetList rows;
    rows.push_back(ui::text(std::string(text::kHowItApplies)));
    cards.push_back(ui::card_plain("How this applies", ui::stack(std::move(rows))));
  }
  // Adds nothing until the worker's list has been taken over, since m_apps is still empty then.
  for (const auto& app : m_apps) cards.push_back(app_card(app, now));
  {
    ui::WidgetList rows;
    rows.push_back(ui::info_row("Source", "Favourites in Contacts"));
    rows.push_back(ui::text(std::string(text::kPriorityContacts)));
    cards.push_back(ui::card_plain("Priority contacts", ui::stack(std::move(rows))));
  }
  return ui::section_stack(std::move(cards));
}

}  // namespace panes::notifications
