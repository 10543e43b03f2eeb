// What the Users pane shows: the add form, the login accounts, the signing
// identities and two cards that explain how identities are kept.
#include <algorithm>

#include <fmt/format.h>

#include "lib/control_doc.hpp"
#include "lib/ui_builders.hpp"
#include "pane_support/status_slot.hpp"
#include "panes/users/users_pane.hpp"
#include "zorv_ui/text_input/text_input.hpp"
#include "zorv_ui/widget/button.hpp"
#include "zorv_ui/widget/stack.hpp"

namespace panes::users {

namespace w = zorv_ui::widget;

namespace {

using ui::row_of;

namespace text {
constexpr std::string_view kAddAccount = "Add login account";
constexpr std::string_view kFullName = "Full name";
constexpr std::string_view kUserName = "User name";
constexpr std::string_view kPassword = "Password";
constexpr std::string_view kUserNamePlaceholder = "login-name";
// Only a hint for the person. The rule is applied in SystemUserAdmin::create, which asks
// is_acceptable_password, so changing this text changes no limit.
constexpr std::string_view kPasswordPlaceholder = "At least 10 characters";
constexpr std::string_view kFormNote =
    "The password is scrubbed from Settings state before it crosses the authenticated system boundary. New accounts "
    "start as Standard.";
constexpr std::string_view kCreate = "Create";
constexpr std::string_view kCancel = "Cancel";
constexpr std::string_view kLoginAccounts = "Login accounts";
constexpr std::string_view kAddUser = "Add user";
constexpr std::string_view kNoAccounts = "No regular login accounts found on this device.";
constexpr std::string_view kIdentities = "Your Zorv identities";
constexpr std::string_view kNoIdentities =
    "No signing identity is available. Identity setup runs in your personal session; it never runs as root.";
constexpr std::string_view kProtection = "Signing protection";
constexpr std::string_view kProtectionIntro =
    "Secret Service is preferred. If the desktop keyring is locked, signing pauses and asks the session to unlock it; "
    "Zorv never silently copies that key into an app.";
// Shown only while at least one listed identity has the PrivateFile protection; build_view decides
// this.
constexpr std::string_view kFallbackNote =
    "This session is using the compatible private-file fallback for at least one identity. It is isolated from apps "
    "by the signing broker, but is not encrypted at rest. Install and unlock a freedesktop Secret Service to protect "
    "future identities in the desktop keyring.";
constexpr std::string_view kHardwareNote =
    "Hardware-backed means the installed provider actually sealed this identity. The presence of a TPM alone is never "
    "treated as proof.";
constexpr std::string_view kBoundary = "Identity boundary";
constexpr std::string_view kBoundaryText =
    "A login account may have several identities. The active identity is used only by newly launched apps; running "
    "apps keep their existing author. Workspaces may restrict which identity can enter, but cannot read another "
    "identity's key. Apps receive a short-lived signing connection for the selected identity\u2014never the private "
    "key or identity directory.";
constexpr std::string_view kAdministrator = "Administrator";
constexpr std::string_view kStandard = "Standard";
// Starts with its own separator because it is appended straight after the UID in the detail line.
constexpr std::string_view kSignedIn = " \u00b7 signed in";
constexpr std::string_view kMakeStandard = "Make standard";
constexpr std::string_view kMakeAdministrator = "Make administrator";
constexpr std::string_view kDisableAutologin = "Disable automatic login";
constexpr std::string_view kEnableAutologin = "Enable automatic login";
// The label of a button that is drawn disabled, used in place of the enable and disable labels
// while the state is unknown.
constexpr std::string_view kAutologinUnknown = "Automatic login state unknown";
constexpr std::string_view kRemoveKeep = "Remove, keep files";
constexpr std::string_view kRemoveFiles = "Remove account and files";
constexpr std::string_view kRemoveAsk = "Remove\u2026";
constexpr std::string_view kActive = "Active";
constexpr std::string_view kAvailable = "Available";
constexpr std::string_view kUse = "Use";
constexpr std::string_view kRemoveIdentity = "Remove identity";
constexpr std::string_view kProtectNow = "Protect now";
}  // namespace text

// Badge kinds as ui::badge_with_kind takes them. In this pane the strong one marks Administrator
// and Active, the quiet one Standard and Available.
constexpr std::uint8_t kBadgeStrong = 0;
constexpr std::uint8_t kBadgeQuiet = 2;
constexpr float kRowTitleSize = 13.0F;
constexpr float kDetailSize = 11.0F;
// The form's two buttons have widget names apart from their control ids; the buttons made by
// control_button use one string for both.
constexpr std::string_view kSaveName = "settings.users.save";
constexpr std::string_view kCancelName = "settings.users.cancel";

// The control id is the button's document key: a press reaches the pane's document by the shared
// input road, where the controller takes it. `enabled` false draws the button disabled: it takes
// no press.
w::WidgetBox button(std::string_view name, std::string_view label, std::string control_id, bool enabled = true) {
  auto b = std::make_unique<w::Button>(std::string(name), std::string(label), std::move(control_id));
  b->set_enabled(enabled);
  return b;
}

// Joins the prefix, which says what is asked, and the account or identity it is asked for into one
// id. Two rows with the same button therefore have different document keys, and a press tells both
// the request and its target.
w::WidgetBox control_button(std::string_view label, std::string_view prefix, std::string_view id, bool enabled = true) {
  std::string control_id = std::string(prefix) + std::string(id);
  return button(control_id, label, control_id, enabled);
}

w::WidgetBox column_of(ui::WidgetList children) { return ui::column_with_gap(ui::kSmallStackGap, std::move(children)); }

w::WidgetBox sized_text(std::string content, float size) {
  return ui::styled_text(std::move(content), size, ui::TextStyle::body);
}

// The id serves as both the widget's id and its change path, so what is typed goes into the
// control document under that key. A secret must not use this helper; form_card builds the
// password field separately for that reason.
w::WidgetBox text_field(std::string_view id, std::uint8_t kind, std::string_view placeholder) {
  auto field = w::text_input::TextInput::create();
  field->with_id(std::string(id)).with_kind(kind).with_on_change_path(std::string(id)).with_placeholder(std::string(placeholder));
  return field;
}

}  // namespace

// Gives the first four bytes as eight lower-case digits, with leading zeros kept: 0x0a, 0xff,
// 0x00, 0x12 become "0aff0012". It is for comparing by eye, since two keys may share a prefix.
std::string key_prefix_hex(const std::array<std::uint8_t, 32>& key) {
  return fmt::format("{:02x}{:02x}{:02x}{:02x}", key[0], key[1], key[2], key[3]);
}

// The switch has no default, so a compiler that checks enum switches can point here when a new
// protection is added.
std::string_view protection_label(runtime_identity::unix::Protection protection) {
  using runtime_identity::unix::Protection;
  switch (protection) {
    case Protection::SecretService: return "Secret Service + app-scoped signing broker";
    case Protection::PrivateFile: return "Private session file + app-scoped signing broker";
    case Protection::HardwareBacked: return "Hardware-backed + app-scoped signing broker";
    case Protection::MigrationRequired: return "Migration required";
    case Protection::ProviderUnavailable: return "Protection provider unavailable";
  }
  // Reached only by a value outside the cases above, which is then shown as an unavailable
  // provider and not as some form of protection.
  return "Protection provider unavailable";
}

// Builds one account's block: name and role badge, then the detail line, then the buttons.
// pending_removal replaces the single "Remove…" button by the question's three answers. changing
// disables the buttons that would start a change, while those that only open or close the question
// stay usable.
w::WidgetBox user_rows(const LoginAccount& account, bool pending_removal, bool changing) {
  ui::WidgetList header;
  header.push_back(sized_text(account.display_name, kRowTitleSize));
  header.push_back(std::make_unique<w::Spacer>());
  header.push_back(account.administrator ? ui::badge_with_kind(std::string(text::kAdministrator), kBadgeStrong)
                                         : ui::badge_with_kind(std::string(text::kStandard), kBadgeQuiet));
  ui::WidgetList actions;
  actions.push_back(std::make_unique<w::Spacer>());
  // The signed-in account gets no buttons, so its role, automatic login and removal are not
  // offered here. The catalogue section leaves the same account out.
  if (!account.signed_in) {
    const std::string& user = account.user_name;
    // The label names what a press will do, not the present state: an administrator's row offers
    // "Make standard" beside an "Administrator" badge.
    actions.push_back(control_button(account.administrator ? text::kMakeStandard : text::kMakeAdministrator, control::kRole,
                                     user, !changing));
    // Never read: neither enabling nor disabling would be what the person sees, so the button
    // says so and takes no press.
    if (!account.automatic_login) {
      actions.push_back(control_button(text::kAutologinUnknown, control::kAutologin, user, false));
    } else {
      // The outer test was whether a state is known; this one reads the state itself. A known
      // false is therefore offered as "Enable automatic login" and is not confused with unknown.
      actions.push_back(control_button(*account.automatic_login ? text::kDisableAutologin : text::kEnableAutologin,
                                       control::kAutologin, user, !changing));
    }
    if (pending_removal) {
      // The question's first stop removes nothing; like its removals, it takes no press the
      // person made before the question was shown.
      actions.push_back(w::press_guarded(control_button(text::kCancel, control::kCancelRemove, user)));
      // Both removals are disabled while a change runs. Cancel above is not, so the question can
      // still be withdrawn during that time.
      actions.push_back(w::press_guarded(control_button(text::kRemoveKeep, control::kConfirmRemoveKeep, user, !changing)));
      actions.push_back(w::press_guarded(control_button(text::kRemoveFiles, control::kConfirmRemove, user, !changing)));
    } else {
      // This only opens the question, so it stays enabled while a change runs.
      actions.push_back(control_button(text::kRemoveAsk, control::kRemove, user));
    }
  }
  ui::WidgetList rows;
  rows.push_back(row_of(std::move(header)));
  // For a signed-in user "ana" with UID 1000 this gives "ana · UID 1000 · signed in"; for another
  // account the last piece is an empty string.
  rows.push_back(sized_text(fmt::format("{} \u00b7 UID {}{}", account.user_name, account.uid,
                                        account.signed_in ? text::kSignedIn : std::string_view()),
                            kDetailSize));
  rows.push_back(row_of(std::move(actions)));
  return column_of(std::move(rows));
}

// Works like user_rows with two differences: the buttons stand in the header row, and the removal
// question has a single confirming answer.
w::WidgetBox identity_rows(const Identity& identity, bool pending_removal, bool changing) {
  ui::WidgetList header;
  // An identity without a label is titled by its id, so the row has a title even then; the id
  // appears again in the detail line.
  header.push_back(sized_text(identity.label.empty() ? identity.id : identity.label, kRowTitleSize));
  header.push_back(std::make_unique<w::Spacer>());
  header.push_back(identity.active ? ui::badge_with_kind(std::string(text::kActive), kBadgeStrong)
                                   : ui::badge_with_kind(std::string(text::kAvailable), kBadgeQuiet));
  // The active identity offers neither Use nor removal. To remove it, another identity has to be
  // made active first.
  if (!identity.active) {
    header.push_back(control_button(text::kUse, control::kIdentityActivate, identity.id, !changing));
    if (pending_removal) {
      header.push_back(w::press_guarded(control_button(text::kCancel, control::kIdentityCancelRemove, identity.id)));
      header.push_back(
          w::press_guarded(control_button(text::kRemoveIdentity, control::kIdentityConfirmRemove, identity.id, !changing)));
    } else {
      header.push_back(control_button(text::kRemoveAsk, control::kIdentityRemove, identity.id));
    }
  }
  // Stands outside the test for the active identity on purpose of reach: an identity that needs
  // migration can be protected whether it is active or not.
  if (identity.protection == runtime_identity::unix::Protection::MigrationRequired) {
    header.push_back(control_button(text::kProtectNow, control::kIdentityProtect, identity.id, !changing));
  }
  ui::WidgetList rows;
  rows.push_back(row_of(std::move(header)));
  // The threshold comes before the number of shares: 2 and 3 read "2-of-3". Only the public key's
  // prefix is shown, followed by an ellipsis to mark it as cut.
  rows.push_back(sized_text(fmt::format("{} \u00b7 key {}\u2026 \u00b7 {}-of-{} \u00b7 {}", identity.id,
                                        key_prefix_hex(identity.public_key), identity.threshold, identity.shares,
                                        protection_label(identity.protection)),
                            kDetailSize));
  return column_of(std::move(rows));
}

// Built only while m_form_open is set. The two name fields write to the control document, and the
// password goes to the pane's own buffer.
w::WidgetBox UsersPane::form_card() {
  ui::WidgetList rows;
  rows.push_back(ui::labelled_row(std::string(text::kFullName),
                                  text_field(control::kFullName, static_cast<std::uint8_t>(w::text_input::InputKind::name),
                                             text::kFullName)));
  rows.push_back(ui::labelled_row(std::string(text::kUserName), text_field(control::kUserName, static_cast<std::uint8_t>(w::text_input::InputKind::username), text::kUserNamePlaceholder)));
  // The password field edits the pane's secret buffer; it never enters the control document.
  auto password = w::text_input::TextInput::local();
  // Unlike the fields from text_field, this one is given no change path; m_password is where its
  // text goes.
  password->with_id(std::string(control::kPassword))
      .with_kind(w::text_input::InputKind::password)
      .with_external_buffer(m_password)
      .with_placeholder(std::string(text::kPasswordPlaceholder));
  rows.push_back(ui::labelled_row(std::string(text::kPassword), std::move(password)));
  rows.push_back(ui::text(std::string(text::kFormNote)));
  ui::WidgetList buttons;
  // Create is disabled while a change runs or waits, so a second press cannot queue the same
  // creation again; Cancel stays enabled.
  buttons.push_back(button(kSaveName, text::kCreate, std::string(control::kSave), !changing()));
  buttons.push_back(button(kCancelName, text::kCancel, std::string(control::kCancel)));
  buttons.push_back(std::make_unique<w::Spacer>());
  rows.push_back(row_of(std::move(buttons)));
  return ui::card_plain(std::string(text::kAddAccount), ui::stack(std::move(rows)));
}

// Puts the news line first, then the lines about parts that could not be read, then the accounts.
// The rows come from m_accounts, so a list read earlier stays visible under the line that reports
// a later failure.
w::WidgetBox UsersPane::account_card() {
  ui::WidgetList rows;
  // One line kept for the pane's news: the change under way, else why the last one failed. It is
  // the work place's, so a change that ended while another pane was shown is said here too.
  rows.push_back(settings_app::outcome_slot(outcomes(), std::string(kStatusLineId), {}, std::string(kStatusLineId)));
  // Asked once, so the rows of this card agree with each other even if a change ends while they
  // are being built.
  const bool changing_now = changing();
  // Each part of the card says on its own line what could not be read, with its Refresh.
  const settings_app::PartState& listed = part(kAccountsPart);
  // Shown before the first successful reading and also after a failed one, when read may still be
  // true from an earlier success.
  if (!listed.read || listed.failure) rows.push_back(part_line(kAccountsPart));
  // Only a failure gets a line here. While the answer is merely awaited, the account rows already
  // say that the state is unknown.
  if (part(kAutomaticLoginPart).failure) rows.push_back(part_line(kAutomaticLoginPart));
  for (const LoginAccount& account : m_accounts) {
    // Compares an optional with a name: an empty m_pending_account equals no name, so no row shows
    // the question, and a set one matches only the row of that user.
    rows.push_back(user_rows(account, m_pending_account == account.user_name, changing_now));
  }
  // An empty m_accounts proves nothing until a reading has succeeded, so "no accounts" is said
  // only after one. Testing for emptiness first would claim it while the list is still being read.
  if (!listed.read) {
    rows.push_back(ui::text(std::string(settings_app::kNotRead)));
  } else if (m_accounts.empty()) {
    rows.push_back(ui::text(std::string(text::kNoAccounts)));
  }
  return ui::card(std::string(text::kLoginAccounts), button(control::kAdd, text::kAddUser, std::string(control::kAdd)),
                  ui::stack(std::move(rows)));
}

// Assembles the cards from the pane's present members and parts without reading the machine. The
// take_ functions and changes call request_rebuild after altering that state; a new member shown
// here needs the same call to appear.
w::WidgetBox UsersPane::build_view() {
  ui::WidgetList cards;
  if (m_form_open) cards.push_back(form_card());
  cards.push_back(account_card());

  ui::WidgetList identity_list;
  const settings_app::PartState& identities = part(kIdentitiesPart);
  if (!identities.read || identities.failure) identity_list.push_back(part_line(kIdentitiesPart));
  for (const Identity& identity : m_identities) identity_list.push_back(identity_rows(identity, m_pending_identity == identity.id, changing()));
  // The same order of tests as for the accounts. An empty list after a reading also covers the
  // case where no identity directory was found.
  if (!identities.read) {
    identity_list.push_back(ui::text(std::string(settings_app::kNotRead)));
  } else if (m_identities.empty()) {
    identity_list.push_back(ui::text(std::string(text::kNoIdentities)));
  }
  cards.push_back(ui::card_plain(std::string(text::kIdentities), ui::stack(std::move(identity_list))));

  using runtime_identity::unix::Protection;
  // Looks only at the identities listed now. The two notes below are independent, so one
  // private-file and one hardware-backed identity bring up both, and an empty list leaves just the
  // introduction.
  const auto any_in = [&](Protection p) {
    return std::any_of(m_identities.begin(), m_identities.end(), [&](const Identity& i) { return i.protection == p; });
  };
  ui::WidgetList protection;
  protection.push_back(ui::text(std::string(text::kProtectionIntro)));
  if (any_in(Protection::PrivateFile)) protection.push_back(ui::text(std::string(text::kFallbackNote)));
  if (any_in(Protection::HardwareBacked)) protection.push_back(ui::text(std::string(text::kHardwareNote)));
  cards.push_back(ui::card_plain(std::string(text::kProtection), ui::stack(std::move(protection))));

  ui::WidgetList boundary;
  boundary.push_back(ui::text(std::string(text::kBoundaryText)));
  cards.push_back(ui::card_plain(std::string(text::kBoundary), ui::stack(std::move(boundary))));
  return ui::section_stack(std::move(cards));
}

}  // namespace panes::users
