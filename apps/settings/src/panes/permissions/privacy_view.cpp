// The Device Privacy & Security pane's view: the privacy hardware, who uses it now, the device's
// security facts, and the read-only overview of workspace access with the button that hands the
// person over to the workspace tool.
#include <utility>

#include "lib/control_button.hpp"
#include "lib/ui_builders.hpp"
#include "pane_support/status_slot.hpp"
#include "panes/permissions/privacy_pane.hpp"
#include "zorv_ui/theme/theme.hpp"
#include "zorv_ui/widget/button.hpp"
#include "zorv_ui/widget/stack.hpp"

namespace panes::permissions {

namespace w = zorv_ui::widget;
using zorv_ui::theme::PaletteEntry;

namespace {

constexpr float kNoteSize = 12.0F;
constexpr float kSummarySize = 11.0F;
constexpr float kAppSize = 13.0F;
constexpr float kGrantTitleSize = 12.0F;
constexpr float kButtonWidth = 248.0F;
constexpr float kButtonHeight = 40.0F;
// This and kGroupGap are heights for spacers whose grow is set to zero, so they stay fixed
// distances and do not take up free room.
constexpr float kEmptyGap = 1.0F;
constexpr float kGroupGap = 3.0F;

namespace text {
constexpr std::string_view kThisDevice = "This device";
constexpr std::string_view kThisDeviceNote =
    "Privacy hardware and security status apply to this device and your sign-in. They do not change who can access "
    "a shared workspace or what an app may do there.";
constexpr std::string_view kHardware = "Privacy hardware";
constexpr std::string_view kActiveUse = "Active privacy use";
constexpr std::string_view kNoUse = "No application is using the camera or microphone now.";
// This text and kUsingMicrophone serve on either side of a row: as the value beside an app's name
// when the uses are known ("Firefox", "Using camera"), and as the row's name while they are not
// ("Using camera", "Checking…").
constexpr std::string_view kUsingCamera = "Using camera";
constexpr std::string_view kUsingMicrophone = "Using microphone";
constexpr std::string_view kSecurity = "Device security";
constexpr std::string_view kSecurityNote =
    "Detailed firewall policy belongs in Firewall; disk recovery and repartitioning belong in Backups and Disks. "
    "This page reports their effective device state without copying their editors.";
constexpr std::string_view kAccess = "Workspace access \u00b7 read-only overview";
constexpr std::string_view kAccessNote =
    "App access is scoped to the workspace where the app runs. This page only summarizes it across workspaces; it "
    "cannot grant, revoke, or change workspace roles. Change access in that workspace's Settings, where its people "
    "and roles are visible.";
// The neutral title for the time before any answer; kUnavailableTitle already claims that the
// record could not be had, so it waits for a failure or for a read that yields no overview.
constexpr std::string_view kAccessStatus = "Workspace access status";
constexpr std::string_view kUnavailableTitle = "Workspace access status unavailable";
constexpr std::string_view kUnavailableNote =
    "Zorv could not load the current workspace access record, so it cannot verify whether any app has additional "
    "access.";
constexpr std::string_view kUnavailableHint =
    "Open current workspace access or try again after the desktop session has finished starting.";
constexpr std::string_view kNoGrantsTitle = "No workspace access grants";
constexpr std::string_view kNoGrantsNote =
    "No app currently holds an out-of-sandbox grant. When you approve one at the compositor's prompt, it appears "
    "here \u2014 grouped by workspace and app \u2014 with the access it covers and how long it lasts.";
constexpr std::string_view kNoGrantsHint =
    "Nothing here means nothing is granted: apps see only their own workspace until you say otherwise.";
constexpr std::string_view kEnforcement = "Where enforcement happens";
constexpr std::string_view kEnforcementNote =
    "These grants are enforced by the compositor (file access, collaboration, devices) and by the FUSE mount, not by "
    "this panel. This is a read-only view of the list they apply; revoke a grant in Workspace Settings for the "
    "workspace that owns it.";
}  // namespace text

std::string str(std::string_view s) { return std::string(s); }

w::WidgetBox note(std::string_view content) { return ui::styled_text(str(content), kNoteSize, ui::TextStyle::body); }

// Badge colours come from the dark theme whatever theme the person chose.
zorv_ui::theme::Color tone_color(GrantTone tone) {
  // Built on the first call and kept for the rest of the run, so drawing many grants does not
  // build a theme for each badge.
  static const zorv_ui::theme::Theme dark = zorv_ui::theme::Theme::dark();
  switch (tone) {
    case GrantTone::files:
      return dark.palette_color(PaletteEntry::blue);
    case GrantTone::camera:
    case GrantTone::microphone:
      return dark.palette_color(PaletteEntry::red);
    case GrantTone::screen_sharing:
      return dark.palette_color(PaletteEntry::purple);
    case GrantTone::remote_control:
      return dark.palette_color(PaletteEntry::amber);
    case GrantTone::network:
      return dark.palette_color(PaletteEntry::teal);
  }
  // A tone without a case above gets slate, the same colour as the expiry badge.
  return dark.palette_color(PaletteEntry::slate);
}

zorv_ui::theme::Color expiry_color() { return zorv_ui::theme::Theme::dark().palette_color(PaletteEntry::slate); }

// "Microphone use could not be read: <reason>", in the tone of a failure: who records is not known.
w::WidgetBox microphone_unread_line(const std::string& failure) {
  // The text is drawn just as it is passed, so any introduction to the reason must already be in
  // it. Each call makes a new widget, which lets the use card state the failure even after the
  // part's own line has been moved into the hardware card.
  return settings_app::status_slot(settings_app::StatusLine::error(failure));
}

// What a value of a part not read reads: "Checking…" while it is read, "Not read" once it failed.
std::string unread_value(const PartShown& part) {
  // Decided by the failure alone: the function does not look at whether the part was read, so
  // callers ask only when they hold no fact for it.
  return str(part.failure ? settings_app::kNotRead : label::kChecking);
}

// Takes the parts by mutable reference because a widget has one owner: the camera's and
// microphone's lines are moved out and left null. The failure strings stay in place, and use_card
// reads them afterwards.
w::WidgetBox hardware_card(const PrivacyFacts& facts, PartsShown& parts) {
  ui::WidgetList rows;
  // A fact that is held is drawn whatever the part's state says; the state and its line count only
  // when there is no fact.
  if (facts.camera) {
    rows.push_back(ui::info_row("Camera", str(kill_switch_label(facts.camera->camera_switch, facts.camera->camera_present))));
  } else {
    rows.push_back(ui::info_row("Camera", unread_value(parts.camera)));
    if (parts.camera.line) rows.push_back(std::move(parts.camera.line));
  }
  if (facts.microphone) {
    // The status has its own presence flag for the camera, but here the microphone's presence is
    // derived from its mute state. With a switch that is not reported, a muted microphone reads
    // "Present · no kill switch reported", while one whose mute state is unavailable reads "Not
    // available".
    const bool microphone = facts.microphone->microphone_mute != privacy::MuteState::unavailable;
    rows.push_back(
        ui::info_row("Microphone", str(kill_switch_label(facts.microphone->microphone_switch, microphone))));
    rows.push_back(ui::info_row("Microphone mute", str(mute_label(facts.microphone->microphone_mute))));
  } else if (parts.microphone.failure) {
    // Not read, the microphone is neither absent nor unmuted: its line says why, in the place its
    // rows take once read.
    if (parts.microphone.line) {
      rows.push_back(std::move(parts.microphone.line));
    } else {
      // Reached when a failure comes without a line widget, so that the reason is still shown.
      rows.push_back(microphone_unread_line(*parts.microphone.failure));
    }
  } else {
    // The placeholders carry the same two names as the rows of a microphone that was read, so the
    // card keeps its shape when the answer arrives.
    for (std::string_view name : {"Microphone", "Microphone mute"}) {
      rows.push_back(ui::info_row(str(name), str(label::kChecking)));
    }
  }
  return ui::card_plain(str(text::kHardware), ui::stack(std::move(rows)));
}

// Needs only the facts and the failure strings, never the line widgets, so it can be built after
// hardware_card has taken those lines.
w::WidgetBox use_card(const PrivacyFacts& facts, const PartsShown& parts) {
  ui::WidgetList rows;
  // One "Checking…" stands for the whole card only while neither side has answered or failed. As
  // soon as one has, the rows below speak for each side separately.
  if (!facts.camera && !facts.microphone && !parts.camera.failure && !parts.microphone.failure) {
    rows.push_back(ui::text(str(label::kChecking)));
    return ui::card_plain(str(text::kActiveUse), ui::stack(std::move(rows)));
  }
  // Saying that nobody uses either device takes both answers: an empty camera list with an unread
  // microphone goes on to the rows below.
  if (facts.camera && facts.microphone && facts.camera->uses.empty() && facts.microphone->uses.empty()) {
    rows.push_back(ui::text(str(text::kNoUse)));
    return ui::card_plain(str(text::kActiveUse), ui::stack(std::move(rows)));
  }
  // Each part's uses as far as it was read: the camera's uses are known when the microphone's are
  // not, and who records is then never "nobody".
  const auto uses_of = [&](const std::optional<privacy::PrivacyStatus>& status, privacy::UseDevice device) {
    if (!status) return;
    for (const auto& use : status->uses) {
      // A side's status counts only for its own device, so a microphone entry in the camera's
      // status is not listed as camera use. Entries are not merged: an app with two entries gets
      // two rows.
      if (use.device != device) continue;
      const bool camera = use.device == privacy::UseDevice::camera;
      rows.push_back(ui::info_row(use.app, str(camera ? text::kUsingCamera : text::kUsingMicrophone)));
    }
  };
  uses_of(facts.camera, privacy::UseDevice::camera);
  uses_of(facts.microphone, privacy::UseDevice::microphone);
  if (!facts.camera) rows.push_back(ui::info_row(str(text::kUsingCamera), unread_value(parts.camera)));
  if (!facts.microphone) {
    if (parts.microphone.failure) {
      rows.push_back(microphone_unread_line(*parts.microphone.failure));
    } else {
      rows.push_back(ui::info_row(str(text::kUsingMicrophone), str(label::kChecking)));
    }
  }
  return ui::card_plain(str(text::kActiveUse), ui::stack(std::move(rows)));
}

w::WidgetBox security_card(const std::optional<SecurityFacts>& facts, PartShown& part) {
  // Picks one label by pointer to member, so the three rows share one rule. The facts arrive
  // together, hence the rows are either all read or all waiting or failed. A single command that
  // could not answer does not show up here as a failure: its field already holds a label such as
  // "Unavailable".
  const auto shown = [&](std::string_view SecurityFacts::*fact) {
    return facts ? str((*facts).*fact) : unread_value(part);
  };
  ui::WidgetList items;
  items.push_back(ui::info_row("Disk encryption", shown(&SecurityFacts::disk_encryption)));
  items.push_back(ui::info_row("Secure Boot", shown(&SecurityFacts::secure_boot)));
  items.push_back(ui::info_row("Firewall", shown(&SecurityFacts::firewall)));
  if (!facts && part.line) items.push_back(std::move(part.line));
  items.push_back(ui::text(str(text::kSecurityNote)));
  return ui::card_plain(str(text::kSecurity), ui::stack(std::move(items)));
}

w::WidgetBox access_card(std::function<void()> open_access) {
  // The button carries its own size, so it keeps it and starts on the card's text edge.
  auto button = std::make_unique<w::Button>(str(kOpenAccessId), str(kOpenAccessLabel));
  button->with_fixed_size(kButtonWidth, kButtonHeight);
  ui::WidgetList items;
  items.push_back(note(text::kAccessNote));
  // The handler outlives this call, so it owns the callback. Calling an empty std::function would
  // throw, so without a callback the button is still drawn and a press does nothing. PrivacyView
  // passes a callback that holds its own pointer, so this content must not outlive that view.
  items.push_back(ui::bind_control_button(std::move(button), [open = std::move(open_access)] {
    if (open) open();
  }));
  return ui::card_plain(str(text::kAccess), ui::stack(std::move(items)));
}

w::WidgetBox grant_row(const GrantRow& grant) {
  auto row = std::make_unique<w::Row>();
  row->gap_horizontal = ui::kStackGap;
  row->fill_width = true;
  row->push(ui::badge(grant.category, tone_color(grant.tone)));
  row->push(ui::styled_text(grant.title, kGrantTitleSize, ui::TextStyle::value));
  // Takes the free width of the filled row, which pushes the expiry badge to the far end.
  row->push(std::make_unique<w::Spacer>());
  row->push(ui::badge(grant.expiry, expiry_color()));
  return row;
}

w::WidgetBox workspace_card(const WorkspaceGrants& workspace) {
  ui::WidgetList groups;
  for (std::size_t i = 0; i < workspace.apps.size(); ++i) {
    // Gaps go between apps only: three apps get two gaps, with none above the first.
    if (i > 0) {
      auto gap = std::make_unique<w::Spacer>();
      gap->height = kGroupGap;
      gap->grow = 0.0F;
      groups.push_back(std::move(gap));
    }
    const AppGrants& app = workspace.apps[i];
    ui::WidgetList group;
    group.push_back(ui::styled_text(app.app_id, kAppSize, ui::TextStyle::label));
    for (const auto& grant : app.rows) group.push_back(grant_row(grant));
    groups.push_back(ui::stack(std::move(group)));
  }
  return ui::card_plain(workspace.title, ui::stack(std::move(groups)));
}

// Appends to the page's list instead of returning one widget, because the number varies: one card
// when there is nothing to list, otherwise a summary line and a card for each workspace, so two
// workspaces add three items.
void push_access_items(const std::optional<AccessOverview>& access, PartShown& part, ui::WidgetList& cards) {
  if (!part.read) {
    // Not read: what the record holds is not known, neither "no grants" nor "unavailable".
    ui::WidgetList items;
    if (part.line) {
      items.push_back(note(text::kUnavailableNote));
      items.push_back(std::move(part.line));
    } else {
      items.push_back(ui::text(str(label::kChecking)));
    }
    // The title is chosen by the failure and not by the line, which has been moved out by now and
    // would test as null.
    cards.push_back(ui::card_plain(str(part.failure ? text::kUnavailableTitle : text::kAccessStatus),
                                   ui::stack(std::move(items))));
    return;
  }
  // This test must follow the one on part.read: an empty overview means that the record gave
  // nothing only once the read has succeeded. There is no failure to quote here, so a fixed hint
  // takes the place of the part's line.
  if (!access) {
    ui::WidgetList items;
    items.push_back(note(text::kUnavailableNote));
    items.push_back(ui::text(str(text::kUnavailableHint)));
    cards.push_back(ui::card_plain(str(text::kUnavailableTitle), ui::stack(std::move(items))));
    return;
  }
  if (access->workspaces.empty()) {
    auto gap = std::make_unique<w::Spacer>();
    gap->height = kEmptyGap;
    gap->grow = 0.0F;
    ui::WidgetList items;
    items.push_back(note(text::kNoGrantsNote));
    items.push_back(std::move(gap));
    items.push_back(ui::text(str(text::kNoGrantsHint)));
    cards.push_back(ui::card_plain(str(text::kNoGrantsTitle), ui::stack(std::move(items))));
    return;
  }
  cards.push_back(ui::styled_text(summary_line(*access), kSummarySize, ui::TextStyle::body));
  for (const auto& workspace : access->workspaces) cards.push_back(workspace_card(workspace));
}

}  // namespace

// The presence flag matters only when no switch is reported; in the other states the switch itself
// decides. The views point at string literals, so they stay valid for the whole run.
std::string_view kill_switch_label(privacy::SwitchState state, bool present) {
  switch (state) {
    case privacy::SwitchState::not_reported:
      return present ? "Present \u00b7 no kill switch reported" : "Not available";
    case privacy::SwitchState::available:
      return "Available";
    case privacy::SwitchState::software_blocked:
      return "Blocked by software";
    case privacy::SwitchState::hardware_blocked:
      return "Blocked by hardware";
  }
  return "Not available";
}

std::string_view mute_label(privacy::MuteState state) {
  switch (state) {
    case privacy::MuteState::listening:
      return "Listening allowed";
    case privacy::MuteState::unavailable:
      return "Unavailable";
    case privacy::MuteState::muted:
      break;
  }
  // Serves the muted case, and also any value that has no case above.
  return "Muted";
}

// Takes the parts by value because their line widgets are used up in building the page: each line
// ends in one card, and a rebuild needs a fresh PartsShown.
w::WidgetBox privacy_content(const PrivacyFacts& facts, std::function<void()> open_access, PartsShown parts) {
  ui::WidgetList cards;
  ui::WidgetList device;
  device.push_back(note(text::kThisDeviceNote));
  cards.push_back(ui::card_plain(str(text::kThisDevice), ui::stack(std::move(device))));
  // The hardware card takes the camera's and the microphone's lines with their Refresh; the use
  // card says who records is not known in a line of its own.
  cards.push_back(hardware_card(facts, parts));
  cards.push_back(use_card(facts, parts));
  cards.push_back(security_card(facts.security, parts.security));
  cards.push_back(access_card(std::move(open_access)));
  // Adds its items straight to the page, so the enforcement card pushed below stays last however
  // many workspaces there are.
  push_access_items(facts.access, parts.access, cards);
  ui::WidgetList enforcement;
  enforcement.push_back(ui::text(str(text::kEnforcementNote)));
  cards.push_back(ui::card_plain(str(text::kEnforcement), ui::stack(std::move(enforcement))));
  return ui::section_stack(std::move(cards));
}

}  // namespace panes::permissions
