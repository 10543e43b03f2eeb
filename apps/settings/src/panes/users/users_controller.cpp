// The Users pane's controller: takes up a finished worker job, performs the user request the
// runner left in the intent cell, and handles the form and the rows' buttons. Nothing here runs
// an account tool: every change goes to a worker. While one runs, the buttons that would start
// another are drawn disabled, and a press that reached the document before they were is left
// there, with what was typed and the confirmation it answers, until the running change ends.
#include <algorithm>
#include <utility>

#include "actions/operation_keys.hpp"
#include "base/text.hpp"
#include "lib/control_doc.hpp"
#include "panes/users/users_pane.hpp"

namespace panes::users {

using records::UserOperation;

namespace {

bool pressed(collab_doc::Document& doc, std::string_view prefix, std::string_view id) {
  return control_doc::take_flag(doc, control_doc::ROOT, std::string(prefix) + std::string(id));
}

std::string text_of(const collab_doc::Document& doc, std::string_view key) {
  return control_doc::get_text(doc, control_doc::ROOT, key).value_or(std::string());
}

}  // namespace

void UsersPane::sync(zorv_ui::widget::SyncContext& ctx) {
  control_doc::SyncPass pass(m_doc, ctx.document, m_intent_attached);
  collab_doc::Document& doc = pass.document();
  write_control_input(doc);

  take_finished_job();
  // The accounts daemon answers now: the accounts are read again, with their automatic login.
  if (m_automatic_login.poll() && m_automatic_login.usable()) m_read_again = true;
  if (m_read_again && !m_busy) {
    m_read_again = false;
    start_job(std::nullopt, std::nullopt);
  }
  // A request that arrives while a change runs waits in the cell for the next free pass.
  if (!m_busy) handle_intent();
  handle_form(doc);
  handle_rows(doc);

  {
    zorv_ui::widget::SyncContext child{&doc, ctx.now};
    sync_view(child);
  }
}

std::optional<zorv_ui::widget::Deadline> UsersPane::next_wake_deadline() const {
  return settings_app::earlier(PaneWidget::next_wake_deadline(), m_automatic_login.deadline());
}

void UsersPane::handle_intent() {
  auto operation = local_state::take_intent<UserOperation>(m_intent);
  if (!operation) return;
  const std::string key = actions::user_operation_key(*operation);
  if (!local_state::get_status(m_status).is_running(key)) {
    m_status_text = std::string(kStale);
    request_rebuild();
    return;
  }
  const std::string& user = std::visit([](const auto& v) -> const std::string& { return v.username; }, operation->value);
  const auto found = std::find_if(m_accounts.begin(), m_accounts.end(),
                                  [&](const LoginAccount& a) { return !a.signed_in && a.user_name == user; });
  if (found == m_accounts.end()) {
    publish_operation_status(std::unexpected(std::string(kAccountGone)), key);
    return;
  }
  const LoginAccount account = *found;
  auto backend = m_sources.backend;
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, UserOperation::SetAdmin>) {
          if (account.administrator == v.admin) return publish_operation_status({}, key);
          start_job([backend, user = account.user_name, admin = v.admin] { return backend->set_role(user, admin); }, key);
        } else if constexpr (std::is_same_v<V, UserOperation::SetAutologin>) {
          // An unknown state is set rather than taken as already in effect.
          if (account.automatic_login == v.enabled) return publish_operation_status({}, key);
          start_job([backend, user = account.user_name, on = v.enabled] { return backend->set_automatic_login(user, on); },
                    key);
        } else {
          start_job([backend, account, files = v.remove_files] { return backend->remove(account, files); }, key);
        }
      },
      operation->value);
}

void UsersPane::seed_form_fields(collab_doc::Document& doc) {
  for (auto key : {control::kFullName, control::kUserName}) {
    (void)doc.put(control_doc::ROOT, std::string(key), collab_doc::ScalarValue(std::string()));
    (void)control_doc::seed_text_object(doc, control_doc::ROOT, key);
  }
}

void UsersPane::handle_form(collab_doc::Document& doc) {
  if (control_doc::take_flag(doc, control_doc::ROOT, control::kAdd)) {
    m_form_open = true;
    (void)control_doc::seed_text_object(doc, control_doc::ROOT, control::kFullName);
    (void)control_doc::seed_text_object(doc, control_doc::ROOT, control::kUserName);
    request_rebuild();
  }
  if (control_doc::take_flag(doc, control_doc::ROOT, control::kCancel)) {
    // A Create still waiting for a running change is withdrawn with the form.
    (void)control_doc::take_flag(doc, control_doc::ROOT, control::kSave);
    m_form_open = false;
    seed_form_fields(doc);
    m_password.zero();
    request_rebuild();
  }
  if (!m_busy && control_doc::take_flag(doc, control_doc::ROOT, control::kSave)) {
    const std::string full_name = std::string(base::text::trim_ascii(text_of(doc, control::kFullName), base::text::kBlanksAndLineEnds));
    const std::string user = std::string(base::text::trim_ascii(text_of(doc, control::kUserName), base::text::kBlanksAndLineEnds));
    // The typed password moves into the job's own buffer, which is wiped when the job ends;
    // the field's buffer is left empty whatever happens next.
    base::SecretBuffer password = m_password.take();
    seed_form_fields(doc);
    auto backend = m_sources.backend;
    m_creating = true;
    start_job(
        [backend, user, full_name, password]() mutable {
          auto made = backend->create(user, full_name, password);
          password.zero();
          return made;
        },
        std::nullopt);
  }
}

void UsersPane::handle_rows(collab_doc::Document& doc) {
  // Copies: a finished job may replace the lists while the buttons are read.
  const auto accounts = m_accounts;
  const auto identities = m_identities;
  auto backend = m_sources.backend;
  for (const LoginAccount& account : accounts) {
    const std::string& user = account.user_name;
    // Each check of `m_busy` comes before the press is taken: a job started by an earlier button
    // in this pass leaves the later presses for the pass after it ends.
    if (!m_busy && pressed(doc, control::kRole, user)) {
      start_job([backend, user, admin = !account.administrator] { return backend->set_role(user, admin); }, std::nullopt);
    }
    // A state never read offers no change: the press is taken and dropped.
    if (!m_busy && pressed(doc, control::kAutologin, user) && account.automatic_login) {
      start_job([backend, user, on = !*account.automatic_login] { return backend->set_automatic_login(user, on); },
                std::nullopt);
    }
    if (pressed(doc, control::kRemove, user)) {
      m_pending_account = user;
      request_rebuild();
    }
    if (pressed(doc, control::kCancelRemove, user) && m_pending_account == user) {
      m_pending_account.reset();
      request_rebuild();
    }
    for (const bool files : {true, false}) {
      if (m_busy || !pressed(doc, files ? control::kConfirmRemove : control::kConfirmRemoveKeep, user)) continue;
      // A confirmation another "Remove…" replaced meanwhile is no longer shown: it removes nothing.
      if (m_pending_account != user) continue;
      m_pending_account.reset();
      request_rebuild();
      start_job([backend, account, files] { return backend->remove(account, files); }, std::nullopt);
    }
  }
  auto store = m_identity_store;
  auto identity_job = [&](std::string id, Result (IdentityBackend::*call)(std::string_view)) {
    if (!store) return publish_operation_status(std::unexpected(std::string(kNoIdentityStore)), std::nullopt);
    start_job([store, id = std::move(id), call] { return ((*store).*call)(id); }, std::nullopt);
  };
  for (const Identity& identity : identities) {
    const std::string& id = identity.id;
    if (!m_busy && pressed(doc, control::kIdentityActivate, id)) identity_job(id, &IdentityBackend::activate);
    if (pressed(doc, control::kIdentityRemove, id)) {
      m_pending_identity = id;
      request_rebuild();
    }
    if (pressed(doc, control::kIdentityCancelRemove, id) && m_pending_identity == id) {
      m_pending_identity.reset();
      request_rebuild();
    }
    if (!m_busy && pressed(doc, control::kIdentityConfirmRemove, id) && m_pending_identity == id) {
      m_pending_identity.reset();
      request_rebuild();
      identity_job(id, &IdentityBackend::remove);
    }
    if (!m_busy && pressed(doc, control::kIdentityProtect, id)) identity_job(id, &IdentityBackend::protect);
  }
}

}  // namespace panes::users
