// Loading the Users pane, its account backend and the worker jobs that change and reread the
// machine.
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "os_actions/users.hpp"
#include "panes/users/users_pane.hpp"
#include "pane_support/work_place.hpp"

namespace panes::users {
namespace {

std::optional<std::filesystem::path> identity_dir_from_env() {
  // The reason for a failure is dropped here: the identities part takes a missing directory as an
  // empty list, not as an error.
  auto dir = runtime_identity::unix::identity_dir_from_env();
  if (!dir) return std::nullopt;
  return *dir;
}

}  // namespace

// ---- the account backend ----

Result SystemUserAdmin::create(std::string_view user, std::string_view full_name, const base::SecretBuffer& password) {
  // A password that would be refused must be refused before the account exists.
  if (!os_actions::users::is_acceptable_password(password)) {
    return std::unexpected(std::string(os_actions::users::kWeakPassword));
  }
  // Stops at a failed creation, so the password is set only after this call has made the account.
  if (auto made = os_actions::users::create_user(user, full_name, false); !made) return made;
  return os_actions::users::set_password(user, password);
}

Result SystemUserAdmin::remove(const LoginAccount& account, bool remove_files) {
  return os_actions::users::delete_user(account.user_name, account.uid, remove_files);
}

Result SystemUserAdmin::set_role(std::string_view user, bool administrator) {
  return os_actions::users::set_role(user, administrator);
}

Result SystemUserAdmin::set_automatic_login(std::string_view user, bool enabled) {
  return os_actions::users::set_automatic_login(user, enabled);
}

// ---- the pane ----

UsersPane::UsersPane(UsersSources sources)
    : m_sources(std::move(sources)),
      m_status(local_state::new_status()),
      m_intent(local_state::new_intent()) {
  // Must come before the identities part is added: its reader copies identity_dir when it is made,
  // and a default set later would not reach that copy.
  if (!m_sources.identity_dir) m_sources.identity_dir = &identity_dir_from_env;
  using settings_app::PartSpec;
  using Doc = collab_doc::Document;
  // The account files list the accounts, whatever the accounts daemon does.
  add_part<UsersPane>(
      PartSpec{.id = std::string(kAccountsPart),
               .what = "The login accounts",
               .service = PartSpec::Service{settings_app::Pane::Users, "accounts"}},
      [accounts = m_sources.accounts] { return accounts(); },
      [](std::vector<LoginAccount> accounts, UsersPane& pane, Doc&) { pane.take_accounts(std::move(accounts)); });
  // Automatic login is the daemon's alone: until it answers, no account claims it either way.
  add_part<UsersPane>(
      PartSpec{.id = std::string(kAutomaticLoginPart),
               .what = "Automatic login",
               .service = PartSpec::Service{settings_app::Pane::Users, "automatic-login"}},
      [logins = m_sources.automatic_logins] { return logins(); },
      [](AutomaticLogins logins, UsersPane& pane, Doc&) { pane.take_automatic_logins(std::move(logins)); });
  // The reader holds only a copy of its source and not the pane; the pane is touched in the second
  // function, which receives the finished list.
  add_part<UsersPane>(
      PartSpec{.id = std::string(kIdentitiesPart), .what = "Your identities"},
      [identity_dir = m_sources.identity_dir]() -> std::expected<IdentityList, std::string> {
        IdentityList list;
        list.dir = identity_dir();
        // No directory counts as a successful reading with nothing in it. A directory that cannot
        // be listed is a failure instead, and its path is put before the error.
        if (!list.dir) return list;
        auto identities = runtime_identity::unix::list_identities(*list.dir);
        if (!identities) return std::unexpected(fmt::format("{}: {}", list.dir->string(), identities.error().to_string()));
        list.identities = std::move(*identities);
        return list;
      },
      [](IdentityList list, UsersPane& pane, Doc&) { pane.take_identities(std::move(list)); });
}

UsersPane::~UsersPane() = default;

void UsersPane::with_operation_intent_cell(settings_app::IntentCell cell) {
  m_intent = std::move(cell);
  m_intent_attached = true;
}

void UsersPane::with_operation_status_cell(settings_app::StatusCell cell) {
  // The cell is needed twice: the copy serves publish_operation_status, and the work place gets
  // the original. The copy has to be taken before the move.
  m_status = cell;
  work().publish_into(std::move(cell));
}

// start_change puts its jobs in this one lane, so a single account or identity change makes this
// true for the whole pane, and the view disables the buttons that would start another.
bool UsersPane::changing() const { return work().lane_busy(kChangeLane); }

// Wider than changing(): it is also true while the work ledger is not idle or one of the pane's
// parts is being read.
bool UsersPane::busy() const {
  if (changing() || !work().ledger().idle()) return true;
  const auto ids = parts().ids();
  return std::ranges::any_of(ids, [&](const std::string& id) { return part(id).reading; });
}

std::optional<std::string> UsersPane::status_text() const {
  const auto line = outcomes()->line(kStatusLineId);
  // The "checking" and success lines are kept with the info tone, so they give no text here; only
  // a failure does.
  if (!line || line->tone != settings_app::StatusTone::error) return std::nullopt;
  return line->text;
}

void UsersPane::take_accounts(std::vector<LoginAccount> accounts) {
  // What the daemon said of each account; an account it never answered for is not known.
  for (LoginAccount& account : accounts) {
    const auto known = m_automatic_logins.find(account.user_name);
    account.automatic_login = known != m_automatic_logins.end() ? std::optional(known->second) : std::nullopt;
  }
  m_accounts = std::move(accounts);
  // A removal question whose account has gone from the new list is dropped, so the pending name
  // does not outlive the account it was asked about.
  if (m_pending_account &&
      std::none_of(m_accounts.begin(), m_accounts.end(), [&](const LoginAccount& a) { return a.user_name == *m_pending_account; })) {
    m_pending_account.reset();
  }
  request_rebuild();
}

void UsersPane::take_automatic_logins(AutomaticLogins logins) {
  // An account the daemon did not answer for this time keeps what it said before.
  for (auto& [user, on] : logins) m_automatic_logins.insert_or_assign(user, on);
  // The two parts may finish in either order. If the logins come first, m_accounts is still empty
  // and this loop does nothing; take_accounts later finds the answers in m_automatic_logins. If
  // the accounts come first, this loop fills them in.
  for (LoginAccount& account : m_accounts) {
    const auto known = m_automatic_logins.find(account.user_name);
    if (known != m_automatic_logins.end()) account.automatic_login = known->second;
  }
  request_rebuild();
}

void UsersPane::take_identities(IdentityList list) {
  m_identities = std::move(list.identities);
  // The store follows the directory just read, and is null when there is none, so code that uses
  // it has to check first.
  m_identity_store = list.dir ? std::make_shared<SystemIdentities>(*list.dir) : nullptr;
  if (m_pending_identity &&
      std::none_of(m_identities.begin(), m_identities.end(), [&](const Identity& i) { return i.id == *m_pending_identity; })) {
    m_pending_identity.reset();
  }
  request_rebuild();
}

// Queues one change and arranges how its end is told. The completion may run with a null pane, so
// it writes the status line through the captured outcomes and touches the pane only after a check.
// The rebuild at the end shows the change as under way; the one in the completion shows what came
// of it.
void UsersPane::start_change(std::string key, std::move_only_function<Result()> change,
                             std::optional<std::string> request_key, std::string words, std::string done) {
  const bool creating = key == kCreateKey;
  // Said while any account change runs or waits its turn, in place of what the last one came to.
  outcomes()->keep(std::string(kStatusLineId), settings_app::StatusLine::info(std::string(kChecking)),
                   [place = std::weak_ptr(shared_work())] {
                     // This test is stored with the status line, so it holds the work place weakly
                     // and does not keep it alive. A place that is gone counts as not busy.
                     const auto live = place.lock();
                     return live && live->lane_busy(kChangeLane);
                   });
  (void)work().change<UsersPane>(
      key, [change = std::move(change)]() mutable -> Result { return change(); },
      [lines = outcomes(), creating, key, done = std::move(done)](Result result, UsersPane* pane, collab_doc::Document*) {
        if (result) {
          // Said in place of the failure before it, and by whichever instance is shown: a change
          // that ended while another pane was shown is told when the person comes back.
          lines->keep(std::string(kStatusLineId), settings_app::StatusLine::info(done));
          // Only a successful creation closes the form; after a failure it stays open for another
          // try.
          if (creating && pane != nullptr) pane->m_form_open = false;
        } else {
          base::log::warn("users pane change failed", {.op = key, .error = result.error()});
          lines->keep(std::string(kStatusLineId),
                      settings_app::StatusLine::error(fmt::format("{}: {}", kCouldNotApply, result.error())));
        }
        if (pane != nullptr) pane->request_rebuild();
        // This outcome carries the plain error, while the status line above puts kCouldNotApply
        // before the same error.
        return settings_app::ChangeOutcome{result.has_value(), result ? std::string(kUpdated) : result.error()};
      },
      std::move(words), std::string(kChangeLane));
  // Ties the caller's request to the change just queued, through the same key. Without a request
  // key nothing waits for the outcome.
  if (request_key) (void)work().wait(key, std::move(*request_key));
  request_rebuild();
}

// Reports a result directly, without queueing a change. The status cell is written only when there
// is a request key. A success leaves the pane's status line as it was, while a failure replaces
// it.
void UsersPane::publish_operation_status(const Result& result, const std::optional<std::string>& request_key) {
  if (request_key) {
    (void)local_state::publish_outcome(m_status, *request_key, result.has_value(),
                                       result ? std::string(kUpdated) : result.error());
  }
  if (!result) {
    outcomes()->keep(std::string(kStatusLineId),
                     settings_app::StatusLine::error(fmt::format("{}: {}", kCouldNotApply, result.error())));
  }
  request_rebuild();
}

std::unique_ptr<UsersPane> load(UsersSources sources) { return std::make_unique<UsersPane>(std::move(sources)); }

std::unique_ptr<UsersPane> load_attached(settings_app::IntentCell intent, settings_app::StatusCell status) {
  // The pane is made with its default sources, and both cells replace the ones from its
  // constructor before the caller receives it.
  auto pane = load();
  pane->with_operation_intent_cell(std::move(intent));
  pane->with_operation_status_cell(std::move(status));
  return pane;
}

}  // namespace panes::users
