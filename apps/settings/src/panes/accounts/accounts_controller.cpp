// The External Accounts pane's controller: one pass takes the application's request, the button
// presses of the pane's own document and the results of the two checks, in a fixed order.
// Nothing here waits: the checks, the loading, the saves and the removal run in the pane's work
// place; a check's result is taken the moment it comes in, and its deadline at the pass after it.
#include <algorithm>
#include <utility>

#include "account_records/transaction.hpp"
#include "lib/control_doc.hpp"
#include "panes/accounts/accounts_pane.hpp"

namespace panes::accounts {

namespace sa = settings::accounts;
using Tag = settings_app::AccountRequest::Tag;

namespace {

bool pressed(collab_doc::Document& doc, std::string_view prefix, std::string_view id = {}) {
  return control_doc::take_flag(doc, control_doc::ROOT, std::string(prefix) + std::string(id));
}

// A write's failure as its form's line says it: the line already says what was not done ("Could
// not remove: "), so the transaction's own lead-in for a lock it could not take goes.
std::string reason_after(std::string text, std::string_view lead_in) {
  if (std::string_view(text).starts_with(lead_in)) text.erase(0, lead_in.size());
  return text;
}

// The account buttons the press rules answer: their bound action is for other programs.
bool answered_by_press_rules(std::string_view key) {
  return key.starts_with(control::kAdd) || key.starts_with(control::kEdit) || key.starts_with(control::kReauth);
}

}  // namespace

// The window carries out a bound button's action, which reaches the pane as another program's
// request and opens its form whatever the press rules say ("Sign in again" for an account with no
// saved password, "Add" while a form and its check are open). A person's click is a press: the
// pane records it in its document, where this pass's buttons read it.
bool AccountsPane::take_own_input(zorv_ui::widget::ControlInvocation& invocation) {
  if (!invocation.action || !invocation.document_key || !answered_by_press_rules(*invocation.document_key)) return false;
  (void)m_doc.put(control_doc::ROOT, *invocation.document_key, collab_doc::ScalarValue(true));
  return true;
}

void AccountsPane::sync(zorv_ui::widget::SyncContext& ctx) {
  // Presses the shared road recorded since the last pass; a press made while the vault opens
  // waits there for the pass that reads it.
  write_control_input(m_doc);
  // Until the vault is open a request waits in its cell: a form opened now could not tell which
  // accounts have a saved password.
  if (!take_loaded()) {
    {
      zorv_ui::widget::SyncContext child{&m_doc, ctx.now};
      sync_view(child);
    }
    return;
  }
  take_request();
  take_check_news();
  handle_add_and_edit_buttons();
  handle_cancel_form();
  handle_submit_form();
  handle_save_result();
  handle_reauth_buttons();
  handle_cancel_reauth();
  handle_submit_reauth();
  handle_credential_result();
  handle_removal();
  {
    zorv_ui::widget::SyncContext child{&m_doc, ctx.now};
    sync_view(child);
  }
}

void AccountsPane::take_request() {
  settings_app::AccountRequest request = m_requests.get();
  if (request.tag == Tag::none) return;
  // Only a held request is reset: writing the empty value on every pass would publish a change
  // (and wake the loop) each time.
  (void)m_requests.set(settings_app::AccountRequest{});
  switch (request.tag) {
    case Tag::open_add:
      open_add_form(request.kind);
      break;
    case Tag::open_edit: open_edit_form(request.account_id); break;
    case Tag::open_reauth: open_reauth_form(request.account_id); break;
    case Tag::submit_form: m_submit_form = true; break;
    case Tag::cancel_form: m_cancel_form = true; break;
    case Tag::submit_reauth: m_submit_reauth = true; break;
    case Tag::cancel_reauth: m_cancel_reauth = true; break;
    case Tag::none: break;
  }
}

void AccountsPane::handle_add_and_edit_buttons() {
  for (const AccountKind kind : sa::kAccountKinds) {
    if (pressed(m_doc, control::kAdd, kind_info(kind).id) && !m_form_kind) open_add_form(kind);
  }
  for (const AccountRow& row : all_rows()) {
    if (pressed(m_doc, control::kEdit, row.id)) {
      open_edit_form(row.id);
      break;
    }
  }
}

void AccountsPane::handle_cancel_form() {
  const bool press = pressed(m_doc, control::kFormCancel);
  if (!std::exchange(m_cancel_form, false) && !press) return;
  if (m_form_kind) close_form();
}

void AccountsPane::handle_submit_form() {
  const bool press = pressed(m_doc, control::kFormSave);
  if (!std::exchange(m_submit_form, false) && !press) return;
  if (!m_form_kind || m_save_check || write_pending()) return;
  const FormTexts texts = form_texts();
  auto validated = validate_account_form(m_root, *m_form_kind, m_editing_id, std::nullopt, texts, m_password,
                                         m_vault ? &*m_vault : nullptr, &m_store);
  request_rebuild();
  if (!validated) {
    m_form_notice = validated.error();
    return;
  }
  PendingAccountCheck check =
      start_account_check(CheckOf::account_form, validated->account, validated->secret.password);
  validated->secret.password.zero();
  drop_submission();
  m_submission = PendingSubmission{.account_id = validated->account.id,
                                   .texts = texts,
                                   .password = m_password.detached_copy(),
                                   .editing_id = m_editing_id,
                                   .kind = *m_form_kind};
  m_save_check = std::move(check);
  m_form_notice = std::string(text::kChecking);
}

void AccountsPane::handle_save_result() {
  if (!m_save_check) return;
  auto result = poll_check(*m_save_check, m_services.now());
  if (!result) return;
  m_save_check.reset();
  request_rebuild();
  if (!*result) {
    drop_submission();
    m_form_notice = result->error();
    return;
  }
  if (!m_submission) {
    m_form_notice = std::string(text::kNoDraft);
    return;
  }
  PendingSubmission submission = std::move(*m_submission);
  m_submission.reset();
  auto validated = validate_account_form(m_root, submission.kind, submission.editing_id, submission.account_id,
                                         submission.texts, submission.password, m_vault ? &*m_vault : nullptr, &m_store);
  if (!validated) {
    submission.password.zero();
    m_form_notice = validated.error();
    return;
  }
  // A password left empty when editing keeps the vault as it is.
  std::optional<::accounts::AccountSecret> secret;
  if (!submission.password.is_blank()) secret = std::move(validated->secret);
  submission.password.zero();
  const sa::SaveOf of = submission.editing_id ? sa::SaveOf::stored_account : sa::SaveOf::added_account;
  start_write(
      WriteKind::account,
      [root = m_root, account = std::move(validated->account), secret = std::move(secret), of]() mutable {
        auto saved = sa::save_account(root, account, secret, of);
        if (secret) {
          secret->password.zero();
          if (secret->second) secret->second->zero();
        }
        return saved ? WriteResult(std::string()) : WriteResult(std::unexpected(saved.error()));
      });
  m_form_notice = std::string(text::kSaving);
}

void AccountsPane::take_write(WriteKind kind, WriteResult result) {
  request_rebuild();
  const std::optional<std::string> error = result ? std::nullopt : std::optional<std::string>(result.error());
  if (kind == WriteKind::removal) {
    auto removal = std::exchange(m_removing, std::nullopt);
    m_refused_remove.reset();
    if (error) {
      // The confirmation stays open with the reason, where the person is looking.
      m_removal_notice = reason_after(*error, sa::kAccountNotRemoved);
      m_removal = std::move(removal);
      return;
    }
    m_removal_notice.reset();
    if (!result->empty()) m_removed_note = std::move(*result);
    if (removal) m_removed.push_back(removal->id);
    reload();
    return;
  }
  if (kind == WriteKind::credential) {
    if (error) {
      m_reauth_notice = reason_after(*error, sa::kCredentialNotSaved);
      return;
    }
    close_reauth_form();
    reload();
    return;
  }
  if (error) {
    m_form_notice = reason_after(*error, sa::kAccountNotSaved);
    return;
  }
  close_form();
  reload();
}

void AccountsPane::handle_reauth_buttons() {
  // Every press is reset, so that a press for an account without a saved password cannot fire
  // later, once the account has one; only an account with a saved password opens the form.
  std::optional<std::string> target;
  for (const AccountRow& row : all_rows()) {
    if (pressed(m_doc, control::kReauth, row.id) && has_saved_password(row.id)) target = row.id;
  }
  if (target) open_reauth_form(*target);
}

void AccountsPane::handle_cancel_reauth() {
  const bool press = pressed(m_doc, control::kReauthCancel);
  if (!std::exchange(m_cancel_reauth, false) && !press) return;
  close_reauth_form();
}

void AccountsPane::handle_submit_reauth() {
  const bool press = pressed(m_doc, control::kReauthSave);
  if (!std::exchange(m_submit_reauth, false) && !press) return;
  if (m_credential_check || write_pending() || !m_reauth_target) return;
  request_rebuild();
  base::SecretBuffer password = m_replacement.trimmed_copy();
  if (password.is_empty()) {
    m_reauth_notice = std::string(text::kEnterPassword);
    return;
  }
  // The store as the pane read it: the change reads it again under the lock before it writes.
  const ::accounts::Account* account = m_store.get(*m_reauth_target);
  if (!account) {
    password.zero();
    m_reauth_notice = std::string(text::kAccountGone);
    return;
  }
  ::accounts::AccountSecret secret{.password = password, .second = std::nullopt};
  // The pane's vault, opened on a worker: the key store is not asked here.
  if (auto current = m_vault ? m_vault->get(*m_reauth_target) : std::nullopt; current && current->second) {
    secret.second = current->second->detached_copy();
  }
  PendingAccountCheck check = start_account_check(CheckOf::credential_form, *account, secret.password);
  drop_credential_change();
  m_credential_change = PendingCredentialChange{*m_reauth_target, std::move(secret)};
  m_credential_check = std::move(check);
  m_reauth_notice = std::string(text::kCheckingCredential);
}

void AccountsPane::handle_credential_result() {
  if (!m_credential_check) return;
  auto result = poll_check(*m_credential_check, m_services.now());
  if (!result) return;
  m_credential_check.reset();
  request_rebuild();
  if (!*result) {
    drop_credential_change();
    m_reauth_notice = result->error();
    return;
  }
  if (!m_credential_change) {
    m_reauth_notice = std::string(text::kNoCredentialDraft);
    return;
  }
  start_write(
      WriteKind::credential, [root = m_root, id = m_credential_change->account_id,
             secret = std::move(m_credential_change->secret)]() mutable {
        auto saved = sa::update_vault_secret(root, id, secret);
        secret.password.zero();
        if (secret.second) secret.second->zero();
        return saved ? WriteResult(std::string()) : WriteResult(std::unexpected(saved.error()));
      });
  // The secret went to the worker, which wipes it once written; zeroing the draft here would
  // wipe the worker's copy before it is written.
  m_credential_change.reset();
  m_reauth_notice = std::string(text::kSavingCredential);
}

void AccountsPane::handle_removal() {
  if (pressed(m_doc, control::kRemoveCancel) && !m_removing) {
    m_removal.reset();
    m_removal_notice.reset();
    request_rebuild();
  }
  if (pressed(m_doc, control::kRemoveConfirm) && !m_removing && m_removal) {
    // Confirmed while another write runs, it waits for that one and then runs: the question stays
    // shown meanwhile, saying so.
    m_removing = std::exchange(m_removal, std::nullopt);
    m_removal_notice.reset();
    m_removed_note.reset();
    request_rebuild();
  }
  start_removal();
  for (const AccountRow& row : all_rows()) {
    if (std::ranges::find(m_removed, row.id) != m_removed.end()) continue;
    if (!pressed(m_doc, control::kRemove, row.id)) continue;
    request_rebuild();
    if (m_removing) {
      m_refused_remove = RefusedPress{row.id, "Removing " + row_title(m_removing->id) +
                                                  " is still running; try again once it has finished."};
      continue;
    }
    m_refused_remove.reset();
    if (!m_removal || m_removal->id != row.id) m_removal_notice.reset();
    m_removal = PendingRemoval{row.kind, row.id};
  }
}

void AccountsPane::start_removal() {
  if (!m_removing || write_pending()) return;
  const AccountKind kind = m_removing->kind;
  const std::string id = m_removing->id;
  start_write(WriteKind::removal, [root = m_root, kind, id]() -> WriteResult {
    auto removed = sa::remove_account(root, kind, id);
    if (!removed) return std::unexpected(removed.error());
    // Only a removal that did more than remove the account has something to say.
    return removed->vault_kept_aside ? sa::removal_text(*removed) : std::string();
  });
  request_rebuild();
}

}  // namespace panes::accounts
