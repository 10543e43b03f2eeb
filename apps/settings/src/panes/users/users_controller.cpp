// The Users pane's controller: reads the lists again once a change has ended, performs the user
// request the runner left in the intent cell, and handles the form and the rows' buttons. Nothing
// here runs an account tool: every change goes to the work place, one at a time in the order
// asked. While one runs, the buttons that would start another are drawn disabled; a press that
// reached the document before they were waits its turn there.
#include <algorithm>
#include <utility>

#include "actions/operation_keys.hpp"
#include "base/text.hpp"
#include "lib/control_doc.hpp"
#include "panes/users/users_pane.hpp"
#include "pane_support/work_place.hpp"

#include <fmt/format.h>

namespace panes::users {

using records::UserOperation;

namespace {

bool pressed(collab_doc::Document& doc, std::string_view prefix, std::string_view id) {
  return control_doc::take_flag(doc, control_doc::ROOT, std::string(prefix) + std::string(id));
}

std::string text_of(const collab_doc::Document& doc, std::string_view key) {
  return control_doc::get_text(doc, control_doc::ROOT, key).value_or(std::string());
}


// The words a change is named by, to the person and to a request it cannot answer.
std::string role_words(std::string_view user, bool admin) {
  return fmt::format("making {} {}", user, admin ? "an administrator" : "a standard user");
}
std::string autologin_words(std::string_view user, bool on) {
  return fmt::format("turning automatic login {} for {}", on ? "on" : "off", user);
}
std::string remove_words(std::string_view user) { return fmt::format("removing {}", user); }
// What the accounts card says once the change went through.
std::string role_done(std::string_view user, bool admin) {
  return fmt::format("{} is now {}.", user, admin ? "an administrator" : "a standard user");
}
std::string autologin_done(std::string_view user, bool on) {
  return fmt::format("Automatic login is {} for {}.", on ? "on" : "off", user);
}
std::string remove_done(std::string_view user) { return fmt::format("{} was removed.", user); }

// The account a change names, read afresh on the change's worker: a request is judged on the
// accounts as they are when it runs, not on the pane's last reading.
using Accounts = std::function<std::expected<std::vector<LoginAccount>, std::string>()>;
std::expected<LoginAccount, std::string> account_named(const Accounts& accounts, std::string_view user) {
  auto listed = accounts();
  if (!listed) return std::unexpected(std::move(listed.error()));
  for (LoginAccount& account : *listed) {
    if (!account.signed_in && account.user_name == user) return std::move(account);
  }
  return std::unexpected(std::string(kAccountGone));
}

}  // namespace

void UsersPane::sync(zorv_ui::widget::SyncContext& ctx) {
  control_doc::SyncPass pass(m_doc, ctx.document, m_intent_attached);
  collab_doc::Document& doc = pass.document();
  write_control_input(doc);

  handle_intent();
  handle_form(doc);
  handle_rows(doc);

  {
    zorv_ui::widget::SyncContext child{&doc, ctx.now};
    sync_view(child);
  }
}

void UsersPane::handle_intent() {
  auto operation = local_state::take_intent<UserOperation>(m_intent);
  if (!operation) return;
  const std::string request_key = actions::user_operation_key(*operation);
  if (!local_state::get_status(m_status).is_running(request_key)) {
    publish_operation_status(std::unexpected(std::string(kStale)), std::nullopt);
    return;
  }
  const std::string& user = std::visit([](const auto& v) -> const std::string& { return v.username; }, operation->value);
  std::string key;
  std::string words;
  std::string done;
  std::move_only_function<Result()> change;
  const auto accounts = m_sources.accounts;
  const auto logins = m_sources.automatic_logins;
  auto backend = m_sources.backend;
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, UserOperation::SetAdmin>) {
          key = std::string(control::kRole) + user;
          words = role_words(user, v.admin);
          done = role_done(user, v.admin);
          change = [backend, accounts, user, admin = v.admin]() -> Result {
            auto account = account_named(accounts, user);
            if (!account) return std::unexpected(account.error());
            if (account->administrator == admin) return {};
            return backend->set_role(user, admin);
          };
        } else if constexpr (std::is_same_v<V, UserOperation::SetAutologin>) {
          key = std::string(control::kAutologin) + user;
          words = autologin_words(user, v.enabled);
          done = autologin_done(user, v.enabled);
          change = [backend, accounts, logins, user, on = v.enabled]() -> Result {
            auto account = account_named(accounts, user);
            if (!account) return std::unexpected(account.error());
            // An unknown state is set rather than taken as already in effect.
            if (const auto known = logins(); known) {
              if (const auto it = known->find(user); it != known->end() && it->second == on) return {};
            }
            return backend->set_automatic_login(user, on);
          };
        } else {
          key = std::string(control::kRemove) + user;
          words = remove_words(user);
          done = remove_done(user);
          change = [backend, accounts, user, files = v.remove_files]() -> Result {
            auto account = account_named(accounts, user);
            if (!account) return std::unexpected(account.error());
            return backend->remove(*account, files);
          };
        }
      },
      operation->value);
  // A change of the same account that asks the same is the request's answer; any other account
  // change under way refuses it now, naming that change, rather than keeping it waiting behind.
  if (work().lane_busy(kChangeLane)) {
    if (work().words_of(key) == words && work().wait(key, request_key)) return;
    const std::string running = work().ledger().running_change().value_or(std::string(kChangeWords));
    publish_operation_status(std::unexpected(fmt::format("{} is still running", running)), request_key);
    return;
  }
  start_change(std::move(key), std::move(change), request_key, std::move(words), std::move(done));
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
    work().withdraw_queued(kCreateKey);
    (void)control_doc::take_flag(doc, control_doc::ROOT, control::kSave);
    m_form_open = false;
    seed_form_fields(doc);
    m_password.zero();
    request_rebuild();
  }
  if (control_doc::take_flag(doc, control_doc::ROOT, control::kSave)) {
    const std::string full_name = std::string(base::text::trim_ascii(text_of(doc, control::kFullName), base::text::kBlanksAndLineEnds));
    const std::string user = std::string(base::text::trim_ascii(text_of(doc, control::kUserName), base::text::kBlanksAndLineEnds));
    // The typed password moves into the job's own buffer, which is wiped when the job ends;
    // the field's buffer is left empty whatever happens next.
    base::SecretBuffer password = m_password.take();
    seed_form_fields(doc);
    auto backend = m_sources.backend;
    start_change(
        std::string(kCreateKey),
        [backend, user, full_name, password = std::move(password)]() mutable {
          auto made = backend->create(user, full_name, password);
          password.zero();
          return made;
        },
        std::nullopt, fmt::format("creating {}", user), fmt::format("{} was created.", user));
  }
}

void UsersPane::handle_rows(collab_doc::Document& doc) {
  // Copies: a reading may replace the lists while the buttons are read.
  const auto accounts = m_accounts;
  const auto identities = m_identities;
  auto backend = m_sources.backend;
  for (const LoginAccount& account : accounts) {
    const std::string& user = account.user_name;
    if (pressed(doc, control::kRole, user)) {
      const bool admin = !account.administrator;
      start_change(std::string(control::kRole) + user, [backend, user, admin] { return backend->set_role(user, admin); },
                   std::nullopt, role_words(user, admin), role_done(user, admin));
    }
    // A state never read offers no change: the press is taken and dropped.
    if (pressed(doc, control::kAutologin, user) && account.automatic_login) {
      const bool on = !*account.automatic_login;
      start_change(std::string(control::kAutologin) + user,
                   [backend, user, on] { return backend->set_automatic_login(user, on); }, std::nullopt,
                   autologin_words(user, on), autologin_done(user, on));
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
      if (!pressed(doc, files ? control::kConfirmRemove : control::kConfirmRemoveKeep, user)) continue;
      // A confirmation another "Remove…" replaced meanwhile is no longer shown: it removes nothing.
      if (m_pending_account != user) continue;
      m_pending_account.reset();
      request_rebuild();
      start_change(std::string(control::kRemove) + user, [backend, account, files] { return backend->remove(account, files); },
                   std::nullopt, remove_words(user), remove_done(user));
    }
  }
  auto store = m_identity_store;
  auto identity_job = [&](std::string_view prefix, std::string id, Result (IdentityBackend::*call)(std::string_view),
                          std::string done) {
    if (!store) return publish_operation_status(std::unexpected(std::string(kNoIdentityStore)), std::nullopt);
    std::string key = std::string(prefix) + id;
    start_change(std::move(key), [store, id, call] { return ((*store).*call)(id); }, std::nullopt,
                 fmt::format("changing the identity {}", id), std::move(done));
  };
  for (const Identity& identity : identities) {
    const std::string& id = identity.id;
    if (pressed(doc, control::kIdentityActivate, id)) {
      identity_job(control::kIdentityActivate, id, &IdentityBackend::activate,
                   fmt::format("{} is now the identity new apps use.", id));
    }
    if (pressed(doc, control::kIdentityRemove, id)) {
      m_pending_identity = id;
      request_rebuild();
    }
    if (pressed(doc, control::kIdentityCancelRemove, id) && m_pending_identity == id) {
      m_pending_identity.reset();
      request_rebuild();
    }
    if (pressed(doc, control::kIdentityConfirmRemove, id) && m_pending_identity == id) {
      m_pending_identity.reset();
      request_rebuild();
      identity_job(control::kIdentityConfirmRemove, id, &IdentityBackend::remove,
                   fmt::format("The identity {} was removed.", id));
    }
    if (pressed(doc, control::kIdentityProtect, id)) {
      identity_job(control::kIdentityProtect, id, &IdentityBackend::protect,
                   fmt::format("The identity {} is protected now.", id));
    }
  }
}

}  // namespace panes::users
