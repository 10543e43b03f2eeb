// Loading the Users pane, its account backend and the worker jobs that change and reread the
// machine.
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "os_actions/users.hpp"
#include "panes/users/users_pane.hpp"
#include "pane_support/workers.hpp"
#include "zorv_ui/wake/wake.hpp"

namespace panes::users {
namespace {

// How long a request's account change (and the reading after it) may still take once its pane
// was dropped: the users service's calls have limits of their own, well within it.
constexpr std::chrono::minutes kHandedLimit{2};
constexpr std::string_view kNoWorker = "could not start the account change";

std::optional<std::filesystem::path> identity_dir_from_env() {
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
  if (!m_sources.identity_dir) m_sources.identity_dir = &identity_dir_from_env;
  if (!m_sources.run_job) m_sources.run_job = settings_app::worker_runner("settings-users");
  if (auto dir = m_sources.identity_dir()) m_identity_store = std::make_shared<SystemIdentities>(*dir);
  start_job(std::nullopt, std::nullopt);
}

// A request whose job runs was handed over before the pane was dropped.
UsersPane::~UsersPane() = default;

std::optional<std::chrono::milliseconds> UsersPane::hand_over(std::string_view running_key,
                                                              const settings_app::StatusCell& status) {
  if (!m_job || m_job_key != running_key) return std::nullopt;
  m_status = status;
  m_intent = local_state::new_intent();
  m_intent_attached = false;
  return kHandedLimit;
}

void UsersPane::continue_handed() { take_finished_job(); }

void UsersPane::with_operation_intent_cell(settings_app::IntentCell cell) {
  m_intent = std::move(cell);
  m_intent_attached = true;
}

void UsersPane::with_operation_status_cell(settings_app::StatusCell cell) { m_status = std::move(cell); }

void UsersPane::start_job(std::optional<std::move_only_function<Result()>> change,
                          std::optional<std::string> request_key) {
  auto [tx, rx] = base::channel<JobDone>();
  m_job.emplace(std::move(rx));
  m_busy = true;
  m_job_key = request_key;
  request_rebuild();
  auto job = [tx = std::move(tx), change = std::move(change), accounts = m_sources.accounts,
              identity_dir = m_sources.identity_dir]() mutable {
    JobDone done;
    try {
      if (change) done.result = (*change)();
    } catch (const std::exception& e) {
      done.result = std::unexpected(std::string(e.what()));
    }
    try {
      done.accounts = accounts();
      done.identity_dir = identity_dir();
      if (done.identity_dir) {
        done.identities = runtime_identity::unix::list_identities(*done.identity_dir).value_or(std::vector<Identity>{});
      }
    } catch (const std::exception& e) {
      base::log::warn("users pane reload failed", {.op = "reload", .error = e.what()});
    }
    (void)tx.send(std::move(done));
  };
  if (!m_sources.run_job(std::move(job))) {
    m_job.reset();
    m_busy = false;
    m_job_key.reset();
    m_creating = false;
    publish_operation_status(std::unexpected(std::string(kNoWorker)), request_key);
  }
}

void UsersPane::take_finished_job() {
  if (!m_job) return;
  auto done = m_job->try_recv();
  if (!done) {
    if (done.error() == base::RecvError::empty) return;
    // The job ended without sending: treat it as a failed change.
    done = JobDone{.result = std::unexpected(std::string(kNoWorker)), .accounts = m_accounts};
  }
  m_job.reset();
  m_busy = false;
  const std::optional<std::string> key = std::exchange(m_job_key, std::nullopt);
  // An account whose automatic login the service did not answer for keeps what the pane knew.
  m_accounts = with_known_automatic_login(std::move(done->accounts), m_accounts);
  // A directory that cannot be found again keeps the old list.
  if (done->identity_dir) {
    m_identities = std::move(done->identities).value_or(std::vector<Identity>{});
    m_identity_store = std::make_shared<SystemIdentities>(*done->identity_dir);
  }
  if (m_pending_account &&
      std::none_of(m_accounts.begin(), m_accounts.end(), [&](const LoginAccount& a) { return a.user_name == *m_pending_account; })) {
    m_pending_account.reset();
  }
  if (std::exchange(m_creating, false) && done->result && done->result->has_value()) m_form_open = false;
  if (done->result) publish_operation_status(*done->result, key);
  request_rebuild();
}

void UsersPane::publish_operation_status(const Result& result, const std::optional<std::string>& request_key) {
  if (request_key) {
    (void)local_state::publish_outcome(m_status, *request_key, result.has_value(),
                                       result ? std::string(kUpdated) : result.error());
  }
  m_status_text = result ? std::nullopt : std::optional<std::string>(result.error());
  request_rebuild();
}

std::unique_ptr<UsersPane> load(UsersSources sources) { return std::make_unique<UsersPane>(std::move(sources)); }

std::unique_ptr<UsersPane> load_attached(settings_app::IntentCell intent, settings_app::StatusCell status) {
  auto pane = load();
  pane->with_operation_intent_cell(std::move(intent));
  pane->with_operation_status_cell(std::move(status));
  return pane;
}

}  // namespace panes::users
