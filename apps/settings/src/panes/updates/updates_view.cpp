// What the Updates pane shows: the status, the overview, the staged update, device firmware and
// its history, the details with the three settings, the update service's health and the way back
// to the previous image. Every control is bound to the catalogue's Updates action it stands for.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lib/bound_action.hpp"
#include "panes/updates/updates_section.hpp"
#include "lib/ui_builders.hpp"
#include "pane_support/status_slot.hpp"
#include "panes/updates/updates_pane.hpp"
#include "zorv_ui/dropdown/dropdown.hpp"
#include "zorv_ui/widget/button.hpp"
#include "zorv_ui/widget/progress_bar.hpp"
#include "zorv_ui/widget/stack.hpp"
#include "zorv_ui/widget/toggle.hpp"

namespace panes::updates {

namespace w = zorv_ui::widget;
namespace act = actions::updates_action;

namespace {

namespace text {
// Put before a failure's own text with a colon by status_line; messages that are not failures are
// shown without it.
constexpr std::string_view kFailureTitle = "That did not work";
// Stands in for the automatic-updates switch when the timer's state is unknown and for the
// schedule dropdown when no schedule was read. The metered policy has its own wording in
// details_card.
constexpr std::string_view kUnavailable = "unavailable on this machine";
// Drawn whenever the inventory lists an update, so it is on screen before the install button is
// pressed and stays there while the progress bar runs.
constexpr std::string_view kFirmwareSafety =
    "Firmware is verified and installed by fwupd. Keep the device connected and do not suspend it while installation "
    "is active.";
constexpr std::string_view kNoHistory = "No bootc update-service history is available in the system journal.";
constexpr std::string_view kNoPrevious = "There is no previous image on this machine yet.";
constexpr std::string_view kNoPreviousWhy =
    "One appears after the first update. Until then the only way back is a reinstall, which is why this says so "
    "instead of showing a control that would fail.";
constexpr std::string_view kRollbackKeeps =
    "Rolling back makes the previous image the one this machine boots. Nothing is deleted \u2014 the image you are on "
    "now stays on the disk and in the boot menu.";
// The three review texts are drawn together, in this order, above the confirm button: first what
// reverts, then the two things that do not.
constexpr std::string_view kReviewSystem =
    "The system image reverts \u2014 its programs, the compositor, the apps that ship with it.";
constexpr std::string_view kReviewFiles =
    "Your files and app data do NOT revert. Workspaces, documents, keys and downloads are shared by every image on "
    "this disk, so a rollback neither restores them nor loses them.";
constexpr std::string_view kReviewApps =
    "Apps you installed yourself do NOT revert either, and one built for a newer system can stop launching until you "
    "reinstall it or roll forward again.";
constexpr std::string_view kHelpAtomic =
    "Zorv updates are atomic: a new image is staged and applied on restart, so an update never half-installs.";
constexpr std::string_view kHelpRecovery =
    "If a new image fails to reach a login screen three times in a row, this machine goes back to the previous one by "
    "itself. If there is nothing to go back to, it starts in Repair Mode instead of leaving you at a black screen "
    "\u2014 choose it from the boot menu at any time.";
}  // namespace text

// Both a font size and the threshold sized() compares against. Raising it without its callers in
// mind moves any literal size below the new value to the body style.
constexpr float kTextLarge = 13.0F;
constexpr float kTextFine = 11.0F;

// The larger lines lead their card, so they take the label's look; the fine print stays body text.
w::WidgetBox sized(std::string content, float size) {
  // 13 meets the threshold and gets the label style; 11 falls below it and gets the body style.
  return ui::styled_text(std::move(content), size, size >= kTextLarge ? ui::TextStyle::label : ui::TextStyle::body);
}

using ui::bound;

// A button bound to the section's unit action, in a row followed by a spacer.
w::WidgetBox button_row(std::string_view widget_id, std::string_view label, std::string_view action_id) {
  // The lookup yields a binding only for the unit actions. The ids of the switches or the schedule
  // ("automatic", "metered", "schedule") give none, so they must go through toggle() or the choice
  // binding instead. The formatted text names the id that had no binding.
  auto binding = required_binding(actions::bind_updates_unit_action(action_id),
                                  fmt::format("Updates action {} must be published", action_id));
  auto button = std::make_unique<w::Button>(std::string(widget_id), std::string(label));
  button->on_action(bound(binding));
  auto row = std::make_unique<w::Row>();
  row->gap_horizontal = ui::kStackGap;
  row->push(std::move(button));
  row->push(std::make_unique<w::Spacer>());
  return row;
}

// Takes the actions whose argument is a bool, "automatic" and "metered"; any other id has no
// binding here. The control id serves as both the widget's id and its document key, so the two
// cannot drift apart.
w::WidgetBox toggle(std::string_view control_id, bool value, std::string_view action_id,
                    std::string_view missing_text) {
  auto binding = required_binding(actions::bind_updates_action(action_id), missing_text);
  auto t = std::make_unique<w::Toggle>(value);
  // Bound to its document key, the switch shows what is in effect after a refusal or a failure.
  t->with_id(std::string(control_id)).with_document_key(std::string(control_id));
  t->on_action(bound(binding));
  return t;
}

// With 1.2 current and 1.3 available the row reads "1.2 → 1.3"; with only 1.3 available, "Update
// to 1.3". A current version alone is not shown, since without a target it would not describe the
// update.
std::string firmware_value(const os_actions::firmware::FirmwareUpdate& update) {
  if (update.current_version && update.available_version) {
    return fmt::format("{} \u2192 {}", *update.current_version, *update.available_version);
  }
  if (update.available_version) return fmt::format("Update to {}", *update.available_version);
  return "Update available";
}

// A move from 1.2 to 1.3 with status "done" reads "1.2 → 1.3 · done", and without the previous
// version "1.3 · done". When the installed version is missing, the status stands alone even if a
// previous version is known.
std::string history_value(const os_actions::firmware::FirmwareHistoryEntry& entry) {
  if (entry.previous_version && entry.installed_version) {
    return fmt::format("{} \u2192 {} \u00b7 {}", *entry.previous_version, *entry.installed_version, entry.status);
  }
  if (entry.installed_version) return fmt::format("{} \u00b7 {}", *entry.installed_version, entry.status);
  return entry.status;
}

}  // namespace

w::WidgetBox UpdatesPane::build_view() {
  // Remembers which message this view has drawn. The destructor drops the kept message only if it
  // equals this one, so news that arrived after the last drawing survives for the next instance of
  // the pane.
  m_drawn_message = status_message();
  ui::WidgetList cards;
  cards.push_back(overview_card());
  // Until the operating system's part is read, and while its first reading is not under way, it is
  // the overview's one line: nothing of it was read, so nothing of it is drawn as known.
  const bool system = system_read() || !system_unavailable();
  if (system) cards.push_back(software_card());
  cards.push_back(firmware_card());
  // history_card dereferences the history without testing it, so this condition is its
  // precondition. An empty history gives no card at all rather than an empty one.
  if (firmware_read() && m_firmware_history && !m_firmware_history->empty()) cards.push_back(history_card());
  // Firmware does not depend on the operating system's part, so its cards are already in the list
  // when the view ends early here. The details, health, rollback and help cards are left out.
  if (!system) return ui::section_stack(std::move(cards));
  cards.push_back(details_card());
  cards.push_back(health_card());
  cards.push_back(rollback_card());
  ui::WidgetList help;
  help.push_back(ui::text(std::string(text::kHelpAtomic)));
  help.push_back(ui::text(std::string(text::kHelpRecovery)));
  cards.push_back(ui::card_plain("How updates work", ui::stack(std::move(help))));
  return ui::section_stack(std::move(cards));
}

std::optional<settings_app::StatusLine> UpdatesPane::status_line() const {
  // A running change takes precedence over the kept message. An earlier failure is therefore
  // hidden while a new check runs, and shows again only if it is still the kept message once that
  // change ends.
  if (auto line = change_line()) return settings_app::StatusLine::info(std::move(*line));
  const std::optional<StatusMessage>& message = status_message();
  if (!message) return std::nullopt;
  // Not every message is a failure: a rollback done or a timer change the system refused is news.
  if (message->failure) {
    // A failed check, for example, reads "That did not work: Updates could not be checked: ..."
    // followed by the error.
    return settings_app::StatusLine::error(fmt::format("{}: {}", text::kFailureTitle, message->text));
  }
  return settings_app::StatusLine::info(message->text);
}

w::WidgetBox UpdatesPane::overview_card() {
  ui::WidgetList rows;
  // The change under way, else the last change's news: one line kept at the top of the overview,
  // so a change starting or ending moves nothing in the pane.
  rows.push_back(settings_app::status_slot(status_line(), "settings.updates.status"));
  // Why the operating system's part could not be read, with its Refresh; a part read before keeps
  // what it showed beneath.
  if (system_unavailable()) rows.push_back(part_line(kSystemPart));
  // Not an alternative to the line above: a part that was read once and then failed shows both the
  // failure and its last values. The checking row is for a part that has neither a reading nor a
  // failure.
  if (system_read()) {
    rows.push_back(ui::info_row("Operating system",
                                m_os_release.staged ? "Update staged \u00b7 restart required" : "No staged update"));
  } else if (!system_unavailable()) {
    rows.push_back(ui::info_row("Operating system", std::string(kChecking)));
  }
  // Nothing is added while the inventory is unread; the firmware card below says whether it is
  // being checked or could not be read.
  if (firmware_read() && m_firmware_updates) {
    rows.push_back(ui::info_row("Device firmware", m_firmware_updates->empty() ? "Up to date" : "Updates available"));
  }
  return ui::card_plain("Update overview", ui::stack(std::move(rows)));
}

w::WidgetBox UpdatesPane::software_card() const {
  // build_view leaves this card out when the part is unavailable and was never read, so an unread
  // part here means its first reading is still under way.
  if (!system_read()) return ui::card_plain("Software updates", sized(std::string(kChecking), kTextLarge));
  if (!m_os_release.staged) return ui::card_plain("Software updates", sized("Your system is up to date.", kTextLarge));
  ui::WidgetList parts;
  parts.push_back(sized(fmt::format("Update ready: {}", *m_os_release.staged), kTextLarge));
  parts.push_back(sized("Restart to apply the staged image.", kTextFine));
  parts.push_back(button_row("settings.updates.restart", "Restart & update", act::kRestart));
  return ui::card_plain("Software updates", ui::column_with_gap(ui::kSmallStackGap, std::move(parts)));
}

w::WidgetBox UpdatesPane::firmware_card() {
  ui::WidgetList rows;
  // Changes only the button's label. The button stays in place during a refresh, and
  // refresh_firmware answers a further request with a refusal instead of starting a second one.
  const bool refreshing = refresh_running();
  // A restart is the operating system's: offered only while its service is there.
  const bool can_restart = system_read();
  const settings_app::PartState& inventory = part(kFirmwarePart);
  // Tests the reading and the optional list separately, because the branches below dereference the
  // list. An inventory that was read and is empty means "up to date"; one that was not read must
  // not.
  if (!inventory.read || !m_firmware_updates) {
    // Never read: nothing is drawn as installed or up to date. The part's line says why, and its
    // Refresh reads the inventory again (or asks an absent service).
    rows.push_back(ui::info_row("Status", std::string(inventory.failure ? settings_app::kNotRead : kChecking)));
    rows.push_back(part_line(kFirmwarePart));
  } else if (!m_firmware_updates->empty()) {
    for (const auto& update : *m_firmware_updates) rows.push_back(ui::info_row(update.device_name, firmware_value(update)));
    // A second pass over the same list, so the version rows stay together and the notes and
    // preconditions follow in the same device order.
    for (const auto& update : *m_firmware_updates) {
      if (update.note) rows.push_back(ui::text(*update.note));
      if (!update.preconditions.empty()) {
        // Preconditions "AC power" and "lid open" give "Before installing: AC power, lid open".
        rows.push_back(ui::text(fmt::format("Before installing: {}", fmt::join(update.preconditions, ", "))));
      }
    }
    rows.push_back(ui::text(std::string(text::kFirmwareSafety)));
    // m_install is this instance's copy of the kept installation state, brought up to date by
    // follow_install. An instance opened during an installation therefore draws its progress
    // rather than offering the install button.
    if (std::holds_alternative<InstallIdle>(m_install)) {
      rows.push_back(button_row("settings.updates.firmware.install", "Install firmware upgrades", act::kInstallFirmware));
    } else if (const auto* running = std::get_if<InstallRunning>(&m_install)) {
      // The state holds a percentage and the bar takes a fraction: 45 becomes 0.45.
      rows.push_back(std::make_unique<w::ProgressBar>(static_cast<double>(running->percent) / 100.0));
      rows.push_back(ui::info_row("Installing", running->text));
    } else {
      // Reached when the state is neither idle nor running, so std::get relies on InstallDone
      // being the one alternative left; a new alternative needs its own branch before this. The
      // list can still hold the installed updates until the inventory is read again, and this
      // branch keeps the install button away meanwhile.
      const bool restart = std::get<InstallDone>(m_install).restart_required;
      rows.push_back(ui::info_row("Installation", restart ? "Installed \u00b7 restart required" : "Installed successfully"));
      if (restart && can_restart) {
        rows.push_back(button_row("settings.updates.firmware.restart", "Restart now", act::kRestart));
      }
    }
  } else {
    rows.push_back(ui::info_row("Status", "Device firmware is up to date"));
    const auto* done = std::get_if<InstallDone>(&m_install);
    // A finished installation that awaits a restart takes the place of the refresh button. The row
    // appears even when the restart button cannot be offered.
    if (done && done->restart_required) {
      rows.push_back(ui::info_row("Activation", "Restart required"));
      if (can_restart) rows.push_back(button_row("settings.updates.firmware.restart", "Restart now", act::kRestart));
    } else {
      rows.push_back(button_row("settings.updates.firmware.refresh",
                                refreshing ? "Checking firmware\u2026" : "Check firmware", act::kRefreshFirmware));
    }
  }
  return ui::card_plain("Device firmware", ui::stack(std::move(rows)));
}

w::WidgetBox UpdatesPane::history_card() const {
  constexpr std::size_t kShown = 8;
  ui::WidgetList rows;
  std::size_t shown = 0;
  for (const auto& entry : *m_firmware_history) {
    // The count is compared before it is incremented: the eighth entry sees 7 and is drawn, the
    // ninth sees 8 and ends the loop. Entries keep the order of the list, and an error line
    // beneath one does not count towards the limit.
    if (shown++ == kShown) break;
    rows.push_back(ui::info_row(entry.device_name, history_value(entry)));
    if (entry.error) rows.push_back(ui::text(fmt::format("fwupd error: {}", *entry.error)));
  }
  return ui::card_plain("Firmware history", ui::stack(std::move(rows)));
}

w::WidgetBox UpdatesPane::details_card() {
  ui::WidgetList rows;
  rows.push_back(ui::info_row("Current version", system_read() ? m_os_release.pretty_name : std::string(kChecking)));
  // The time of the last check comes from the preference record, a part read separately from the
  // operating system's, so either can be missing while the other is shown. A finished check also
  // updates this value directly in the instance shown.
  if (prefs_read()) {
    rows.push_back(ui::info_row("Last checked", m_prefs.last_checked));
  } else {
    rows.push_back(ui::info_row("Last checked", std::string(settings_app::kNotRead)));
    rows.push_back(part_line(kPrefsPart));
  }
  rows.push_back(ui::info_row("Release channel", "Managed by the installed bootc image reference"));
  // The three settings arrive in one reading of the operating system's part, so they wait
  // together. Drawing controls earlier would show defaults as if they were the machine's settings.
  if (!system_read()) {
    rows.push_back(ui::info_row("Automatic updates", std::string(kChecking)));
    rows.push_back(ui::info_row("Download schedule", std::string(kChecking)));
    rows.push_back(ui::info_row("Metered connections", std::string(kChecking)));
  } else {
    // A switch has no third position, so an unknown timer becomes a line of text. When the timer
    // is known, take_reading has already copied it into m_prefs.auto_, and take_prefs does not let
    // the saved record override it.
    if (m_timer != TimerState::unknown) {
      rows.push_back(ui::labelled_row("Automatic updates",
                                      toggle(control::kAuto, m_prefs.auto_, act::kAutomatic,
                                             "automatic updates are part of the static resource contract")));
    } else {
      rows.push_back(ui::info_row("Automatic updates", std::string(text::kUnavailable)));
    }
    if (m_schedule) {
      auto binding = required_binding(actions::bind_updates_choice(), "update schedule is part of the static resource contract");
      auto dd = std::make_unique<w::Dropdown>(schedule_labels());
      // The schedule that was read is passed as placeholder text, not as an index into the labels,
      // so it does not have to match one of them.
      dd->with_id(std::string(control::kSchedule))
          .with_document_key(std::string(control::kSchedule))
          .with_placeholder(*m_schedule);
      dd->on_action(bound(binding));
      rows.push_back(ui::setting_row("Download schedule", std::move(dd)));
    } else {
      rows.push_back(ui::info_row("Download schedule", std::string(text::kUnavailable)));
    }
    // take_reading maps a missing policy to unknown, true to on and false to off; only the last
    // two can be drawn as a switch.
    if (m_metered != TimerState::unknown) {
      rows.push_back(ui::labelled_row(
          "Download on metered connections",
          toggle(control::kMetered, m_metered == TimerState::on, act::kMetered,
                 "metered update policy is part of the static resource contract")));
    } else {
      rows.push_back(ui::info_row("Metered connections", "policy service is unavailable"));
    }
  }
  // The label follows the running check, but the button remains. check_for_updates refuses another
  // request while one is running.
  rows.push_back(button_row("settings.updates.check",
                            check_running() ? "Checking for updates\u2026" : "Check for updates", act::kCheck));
  return ui::card_plain("Details", ui::stack(std::move(rows)));
}

w::WidgetBox UpdatesPane::health_card() const {
  ui::WidgetList rows;
  if (!system_read()) {
    rows.push_back(ui::info_row("Rollback health", std::string(kChecking)));
    return ui::card_plain("History & recovery health", ui::stack(std::move(rows)));
  }
  rows.push_back(ui::info_row("Rollback health", m_service.rollback_protection.value_or("Not reported")));
  rows.push_back(ui::info_row("Release notes",
                              m_service.release_notes_link.value_or("The image does not publish a documentation URL")));
  // An empty list gets a sentence of its own, so the card does not simply end after the two rows
  // above.
  if (m_service.journal_lines.empty()) {
    rows.push_back(ui::text(std::string(text::kNoHistory)));
  } else {
    for (const auto& line : m_service.journal_lines) rows.push_back(ui::text(line));
  }
  return ui::card_plain("History & recovery health", ui::stack(std::move(rows)));
}

w::WidgetBox UpdatesPane::rollback_card() const {
  ui::WidgetList parts;
  // The unread case must come first: m_rollback is also empty before the first reading, and
  // testing it first would claim that there is no previous image.
  if (!system_read()) {
    parts.push_back(sized(std::string(kChecking), kTextLarge));
  } else if (!m_rollback) {
    parts.push_back(sized(std::string(text::kNoPrevious), kTextLarge));
    parts.push_back(ui::text(std::string(text::kNoPreviousWhy)));
  } else if (!m_review_open) {
    parts.push_back(sized(fmt::format("Previous image: {}", *m_rollback), kTextLarge));
    parts.push_back(ui::text(std::string(text::kRollbackKeeps)));
    // Rolling back takes two steps. This button is bound to the review action, which only opens
    // the texts below; the rollback action itself is bound to the confirm button in the last
    // branch.
    parts.push_back(button_row("settings.updates.rollback", "Roll back\u2026", act::kReviewRollback));
  } else {
    parts.push_back(sized(fmt::format("Roll back to {}?", *m_rollback), kTextLarge));
    parts.push_back(ui::text(std::string(text::kReviewSystem)));
    parts.push_back(ui::text(std::string(text::kReviewFiles)));
    parts.push_back(ui::text(std::string(text::kReviewApps)));
    // change_line returns an optional, and an empty one never equals the text, so the confirm
    // button is drawn when nothing is running. While the rollback's line is shown, that line
    // replaces the button and the rollback cannot be asked for again from here.
    if (change_line() == kRollingBack) {
      parts.push_back(sized(std::string(kRollingBack), kTextLarge));
    } else {
      parts.push_back(
          w::press_guarded(button_row("settings.updates.rollback.confirm", "Roll back and restart later", act::kRollback)));
    }
  }
  return ui::card_plain("Go back to the previous image", ui::column_with_gap(ui::kStackGap, std::move(parts)));
}

}  // namespace panes::updates
