// What the External Accounts pane shows: the introduction, the add/edit form, the form that
// replaces a saved password, the removal confirmation and one section per account kind with a
// card per account. Buttons that other programs can reach as well are bound to the catalogue's
// account actions; the others record their press in the pane's own document.
#include <cctype>
#include <ctime>

#include "actions/catalogue.hpp"
#include "base/text.hpp"
#include "lib/bound_action.hpp"
#include "panes/accounts/external_accounts_section.hpp"
#include "lib/control_doc.hpp"
#include "lib/ui_builders.hpp"
#include "pane_support/status_slot.hpp"
#include "panes/accounts/accounts_pane.hpp"
#include "zorv_ui/text_input/text_input.hpp"
#include "zorv_ui/theme/theme.hpp"
#include "zorv_ui/widget/stack.hpp"

namespace panes::accounts {

namespace w = zorv_ui::widget;
using records::AccountOperation;
using InputKind = w::text_input::InputKind;

namespace {

using ui::row_of;
using ui::list_of;

namespace view_text {
constexpr std::string_view kIntro =
    "Connect email, calendars and files once, then use them in compatible apps. Account details and credentials stay "
    "on this device; they are never shared with a workspace or collaborators.";
constexpr std::string_view kLocalKey =
    "The desktop Secret Service is unavailable, so this session uses an owner-only local vault key. Install or unlock "
    "a Secret Service for stronger key custody.";
// A vault that did not open: saved credentials can be neither read nor changed until it does.
constexpr std::string_view kVaultKeyUnavailable =
    "The account vault's key is unavailable, so saved credentials cannot be read or changed now. Checks that need "
    "one fail until the key is back.";
constexpr std::string_view kVaultUndecipherable =
    "The account vault cannot be deciphered with this device's key, so its saved credentials cannot be read. Saving "
    "a credential keeps the old vault aside and starts a new one.";
constexpr std::string_view kVaultUnreadable = "The account vault cannot be read: ";
constexpr std::string_view kNoAccounts = "You have no accounts yet. Use \u201cAdd\u201d to connect your first account.";
constexpr std::string_view kFormNote =
    "Required fields, the secure endpoint, and the credential are checked with a bounded protocol sign-in before "
    "anything is saved. Credentials and drafts stay device-local; they never enter collaboration state or account "
    "metadata.";
constexpr std::string_view kReauthTitle = "Replace saved password";
constexpr std::string_view kReauthNote =
    "This replaces an existing password or app password in the OS account vault. OAuth authorization remains with the "
    "owning application.";
constexpr std::string_view kRemoveTitle = "Remove account?";
constexpr std::string_view kRemoveText =
    " and its saved password go from this device; data on the provider is not deleted.";
constexpr std::string_view kNoStatus = "No application has reported a sync for this account.";
constexpr std::string_view kLastSync = "Last successful sync: ";
constexpr std::string_view kPasswordLabel = "Password or app password";
constexpr std::string_view kNewPassword = "New password";
}  // namespace view_text

constexpr float kTitleSize = 13.0F;
constexpr float kDetailSize = 11.0F;
constexpr float kIntroGap = 8.0F;

w::WidgetBox spacer() { return std::make_unique<w::Spacer>(); }

// A plain control button of the pane: no catalogue action; its control id is its document key,
// where the shared input road records its press for the next `sync`.
std::unique_ptr<w::Button> control_button(std::string control_id, std::string label,
                                          w::button::ButtonStyle style = w::button::ButtonStyle::secondary) {
  auto button = std::make_unique<w::Button>(control_id, std::move(label), control_id);
  button->with_style(style);
  return button;
}

w::WidgetBox field(const settings_app::TextCell& cell, std::string_view id, InputKind kind, std::string placeholder) {
  auto input = w::text_input::TextInput::from_state(cell);
  input->with_id(std::string(id)).with_kind(kind).with_placeholder(std::move(placeholder));
  return input;
}

w::WidgetBox secret_field(const base::SecretBuffer& buffer, std::string_view id, std::string placeholder) {
  auto input = w::text_input::TextInput::local();
  input->with_external_buffer(buffer).with_id(std::string(id)).with_kind(InputKind::password).with_placeholder(
      std::move(placeholder));
  return input;
}

std::string_view server_placeholder(AccountKind kind) {
  switch (kind) {
    // Short enough to show whole in the field.
    case AccountKind::caldav: return "https://cal.example.com";
    case AccountKind::webdav: return "https://files.example.com";
    case AccountKind::nextcloud: return "https://cloud.example.com";
    default: return "Detected from your email address";
  }
}

zorv_ui::theme::Color badge_tone(std::string_view label) {
  const auto theme = zorv_ui::theme::Theme::dark();
  if (label == "Syncing") return theme.accent;
  if (label == "Up to date") return theme.success;
  if (label == "Offline" || label == "Sign in again") return theme.warning;
  if (label == "Needs attention") return theme.danger;
  return theme.text_muted;
}

std::int64_t wall_clock_now() {
  const std::time_t now = std::time(nullptr);
  return now < 0 ? 0 : static_cast<std::int64_t>(now);
}

}  // namespace

std::unique_ptr<w::Button> account_action_button(std::string control_id, std::string label, w::button::ButtonStyle style,
                                                 const AccountAction& action) {
  auto button = std::make_unique<w::Button>(control_id, std::move(label), control_id);
  button->with_style(style);
  if (auto binding = actions::external_account_resource(action.resource_id, action.resource_title, action.action_id,
                                                        action.action_title, action.effect_class, action.operation,
                                                        action.destructive)) {
    button->on_action(ui::bound(*binding));
  }
  return button;
}

w::WidgetBox AccountsPane::build_view() {
  ui::WidgetList blocks;
  blocks.push_back(intro_block());
  if (m_form_kind) blocks.push_back(form_block());
  if (m_reauth_target) blocks.push_back(reauth_block());
  for (const AccountKind kind : settings::accounts::kAccountKinds) blocks.push_back(kind_section(kind));
  return ui::section_stack(std::move(blocks));
}

std::optional<std::string> AccountsPane::vault_note() const {
  if (!m_vault) return std::nullopt;
  if (m_vault->opened()) {
    if (m_vault->uses_local_key()) return std::string(view_text::kLocalKey);
    return std::nullopt;
  }
  if (m_vault->undecipherable()) return std::string(view_text::kVaultUndecipherable);
  if (m_vault->unopened_reason() == ::accounts::kVaultKeyUnavailable) return std::string(view_text::kVaultKeyUnavailable);
  return std::string(view_text::kVaultUnreadable) + m_vault->unopened_reason();
}

w::WidgetBox AccountsPane::intro_block() {
  ui::WidgetList lines;
  lines.push_back(ui::text(std::string(view_text::kIntro)));
  // Only the first reading says so: a reading again after another program's change keeps what
  // is shown, and a line coming and going would move a form being typed into.
  const settings_app::PartState& store = part(text::kStorePart);
  if (store.reading && !store.read) lines.push_back(ui::text(std::string(text::kOpeningVault)));
  // A store that does not read says so, with its Refresh, never that there are no accounts.
  if (store.failure) lines.push_back(part_line(text::kStorePart));
  if (m_removed_note) lines.push_back(ui::text(*m_removed_note));
  if (auto note = vault_note()) lines.push_back(ui::text(std::move(*note)));
  // While a form is open the line stays as it was drawn before it: another program's first account
  // (or its removal of the last) would otherwise move the form under the person typing into it.
  if (!m_form_kind) {
    m_no_accounts_drawn = store.read && !store.failure && m_lists.mail.empty() && m_lists.calendar.empty() && m_lists.files.empty() &&
                          m_lists.nextcloud.empty();
  }
  if (m_no_accounts_drawn) lines.push_back(ui::text(std::string(view_text::kNoAccounts)));
  return ui::column_with_gap(kIntroGap, std::move(lines));
}

w::WidgetBox AccountsPane::form_block() {
  const AccountKind kind = m_form_kind.value_or(AccountKind::email);
  const bool mail = kind == AccountKind::email;
  ui::WidgetList rows;
  rows.push_back(ui::labelled_row("Display name", field(m_name, control::kFieldName, InputKind::plain, "Display name")));
  rows.push_back(ui::labelled_row(mail ? "Email address" : "Username",
                                  mail ? field(m_email, control::kFieldIdentity, InputKind::email, "you@example.com")
                                       : field(m_username, control::kFieldIdentity, InputKind::username,
                                               "Username or email")));
  if (mail) {
    rows.push_back(ui::labelled_row("Login name", field(m_username, control::kFieldUsername, InputKind::username,
                                                        "Defaults to your address")));
  } else {
    rows.push_back(ui::labelled_row(
        "Server", field(m_server, control::kFieldServer, InputKind::url, std::string(server_placeholder(kind)))));
  }
  rows.push_back(ui::labelled_row(std::string(view_text::kPasswordLabel),
                                  secret_field(m_password, control::kFieldPassword, "Password")));
  // Kept from the form's first build, so the check's progress and its failure move no button.
  std::optional<settings_app::StatusLine> notice;
  if (m_form_notice) {
    const bool under_way = m_save_check || writing() == WriteKind::account;
    notice = under_way ? settings_app::StatusLine::info(*m_form_notice)
                       : settings_app::StatusLine::error(std::string(text::kCouldNotSave) + *m_form_notice);
  }
  rows.push_back(settings_app::status_slot(notice, std::string(control::kFormStatus)));
  rows.push_back(ui::text(std::string(view_text::kFormNote)));
  rows.push_back(row_of(list_of(control_button(std::string(control::kFormSave), "Save account",
                                               w::button::ButtonStyle::primary),
                                control_button(std::string(control::kFormCancel), "Cancel"), spacer())));
  const std::string title = std::string(m_editing_id ? "Edit " : "Add ") + std::string(kind_info(kind).label);
  return ui::card_plain(title, ui::stack(std::move(rows)));
}

w::WidgetBox AccountsPane::reauth_block() {
  ui::WidgetList rows;
  rows.push_back(ui::info_row("Account", *m_reauth_target));
  rows.push_back(ui::labelled_row(
      "Credential", secret_field(m_replacement, control::kFieldReauthPassword, std::string(view_text::kNewPassword))));
  rows.push_back(ui::text(std::string(view_text::kReauthNote)));
  std::optional<settings_app::StatusLine> notice;
  if (m_reauth_notice) {
    const bool under_way = m_credential_check || writing() == WriteKind::credential;
    notice = under_way ? settings_app::StatusLine::info(*m_reauth_notice)
                       : settings_app::StatusLine::error(std::string(text::kCouldNotUpdate) + *m_reauth_notice);
  }
  rows.push_back(settings_app::status_slot(notice, std::string(control::kReauthStatus)));
  rows.push_back(row_of(list_of(control_button(std::string(control::kReauthSave), "Update credential",
                                               w::button::ButtonStyle::primary),
                                control_button(std::string(control::kReauthCancel), "Cancel"), spacer())));
  return ui::card_plain(std::string(view_text::kReauthTitle), ui::stack(std::move(rows)));
}

std::optional<settings_app::StatusLine> AccountsPane::removal_line(const AccountRow& row) const {
  const bool confirmed = m_removing.has_value();
  if (confirmed) {
    return settings_app::StatusLine::info(
        std::string(writing() == WriteKind::removal ? text::kRemoving : text::kRemovingNext));
  }
  if (m_removal_notice) return settings_app::StatusLine::error(std::string(text::kCouldNotRemove) + *m_removal_notice);
  return settings_app::StatusLine::info(std::string(view_text::kRemoveTitle) + " " + row.title +
                                        std::string(view_text::kRemoveText));
}

w::WidgetBox AccountsPane::kind_section(AccountKind kind) {
  const KindInfo& info = kind_info(kind);
  // Accounts never read are not listed, and none is added over a store that was not seen.
  if (!part(text::kStorePart).read) {
    return ui::card_plain(std::string(info.label), ui::text(std::string(settings_app::kNotRead)));
  }
  const std::string add_action = "add-" + std::string(info.id);
  auto add = account_action_button(
      std::string(control::kAdd) + std::string(info.id), "Add account", w::button::ButtonStyle::secondary,
      AccountAction{.resource_id = actions::section_id(settings_app::Pane::ExternalAccounts),
                    .resource_title = std::string(settings_app::title(settings_app::Pane::ExternalAccounts)),
                    .action_id = add_action,
                    .action_title = "Add account",
                    .effect_class = 2,
                    .operation = AccountOperation{AccountOperation::Add{std::string(info.id)}}});
  const auto rows = accounts_of_kind(m_lists, kind);
  w::WidgetBox content;
  if (rows.empty()) {
    content = ui::text("No " + base::text::ascii_lower(info.label) + " accounts yet.");
  } else {
    ui::WidgetList cards;
    for (const AccountRow& row : rows) cards.push_back(account_card(row));
    content = ui::stack(std::move(cards));
  }
  return ui::card(std::string(info.label), std::move(add), std::move(content));
}

w::WidgetBox AccountsPane::account_card(const AccountRow& row) {
  const ::accounts::AccountSyncStatus* status = m_statuses.get(row.id);
  const std::string_view label = status_label(row.enabled, status);
  const std::string resource_id = std::string(actions::kAccountItemPrefix) + row.id;
  // An account being removed takes no other press until the removal's outcome.
  const bool removing = m_removing && m_removing->id == row.id;
  const auto bound = [&](std::string_view prefix, std::string label_text, std::string_view action_id,
                         std::string_view action_title, std::uint8_t effect_class, AccountOperation operation) {
    auto button = account_action_button(std::string(prefix) + row.id, std::move(label_text),
                                        w::button::ButtonStyle::secondary,
                                        AccountAction{.resource_id = resource_id,
                                                      .resource_title = row.title,
                                                      .action_id = action_id,
                                                      .action_title = action_title,
                                                      .effect_class = effect_class,
                                                      .operation = std::move(operation)});
    button->set_enabled(!removing);
    return button;
  };

  ui::WidgetList lines;
  lines.push_back(row_of(list_of(ui::styled_text(row.title, kTitleSize, ui::TextStyle::label), spacer(),
                                 ui::badge(std::string(label), badge_tone(label)))));
  lines.push_back(ui::styled_text(row.subtitle, kDetailSize, ui::TextStyle::body));
  std::string sync_line;
  if (!status) {
    sync_line = std::string(view_text::kNoStatus);
  } else {
    const std::int64_t now = m_services.now_unix ? m_services.now_unix() : wall_clock_now();
    sync_line = std::string(view_text::kLastSync) + time_phrase(status->last_success_unix, now);
    if (status->message) sync_line += " \u00b7 " + *status->message;
  }
  lines.push_back(ui::styled_text(std::move(sync_line), kDetailSize, ui::TextStyle::body));
  lines.push_back(row_of(list_of(bound(control::kEdit, "Edit", "edit", "Edit", 2, AccountOperation{AccountOperation::Edit{row.id}}),
                                 bound(control::kReauth, "Sign in again", "reauthenticate", "Sign in again", 2,
                                       AccountOperation{AccountOperation::Reauthenticate{row.id}}),
                                 spacer())));
  const std::string_view test_label = row.kind == AccountKind::email ? "Check server" : "Verify sign-in";
  ui::WidgetList test_row;
  test_row.push_back(bound(control::kTest, std::string(test_label), "test", test_label, 1,
                           AccountOperation{AccountOperation::Test{row.id}}));
  test_row.push_back(spacer());
  // The removal's question is asked in the account's own rows, where "Remove" was pressed: its
  // buttons take the place of "Remove" and its words the account's kept line, so nothing on
  // screen moves and the question is where the person looks.
  const std::optional<PendingRemoval>& question = m_removing ? m_removing : m_removal;
  // A removal refused because the account's kind changed stays asked, with its reason, where the
  // store now lists the account.
  const bool asking =
      question && question->id == row.id && (question->kind == row.kind || (!m_removing && m_removal_notice));
  if (asking) {
    auto confirm = control_button(std::string(control::kRemoveConfirm), "Remove from this device",
                                  w::button::ButtonStyle::destructive);
    auto cancel = control_button(std::string(control::kRemoveCancel), "Cancel");
    confirm->set_enabled(!removing);
    cancel->set_enabled(!removing);
    // Its first stop removes nothing; neither takes a press made before the question was shown.
    test_row.push_back(w::press_guarded(std::move(cancel)));
    test_row.push_back(w::press_guarded(std::move(confirm)));
  } else {
    // "Remove" only asks: the removal runs from the question's own button.
    auto remove = control_button(std::string(control::kRemove) + row.id, "Remove", w::button::ButtonStyle::destructive);
    remove->set_enabled(!removing);
    test_row.push_back(std::move(remove));
  }
  lines.push_back(row_of(std::move(test_row)));
  if (asking) {
    lines.push_back(settings_app::status_slot(removal_line(row), std::string(control::kRemovalStatus)));
    return ui::column_with_gap(ui::kSmallStackGap, std::move(lines));
  }
  // The check's progress and outcome under its buttons, on a line kept for it; a refused Remove
  // says so there too, until the removal it waited for ends.
  std::optional<settings_app::StatusLine> line = check_line(row.id);
  if (m_refused_remove && m_refused_remove->account_id == row.id) {
    line = settings_app::StatusLine::error(m_refused_remove->text);
  }
  lines.push_back(settings_app::status_slot(line, std::string(control::kCheckLine) + row.id));
  return ui::column_with_gap(ui::kSmallStackGap, std::move(lines));
}

}  // namespace panes::accounts
