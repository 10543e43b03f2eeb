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
  if (auto dir = m_sources.identity_dir()) m_identity_store = std::make_shared<SystemIdentities>(*dir);
  start_reading();
}

UsersPane::~UsersPane() { *m_reading_flag = false; }

void UsersPane::with_operation_intent_cell(settings_app::IntentCell cell) {
  m_intent = std::move(cell);
  m_intent_attached = true;
}

void UsersPane::with_operation_status_cell(settings_app::StatusCell cell) {
  m_status = cell;
  work().publish_into(std::move(cell));
}

bool UsersPane::changing() const { return work().lane_busy(kChangeLane); }

bool UsersPane::busy() const { return changing() || m_reading || work().ledger().ended_since(m_read_mark); }

std::optional<std::string> UsersPane::status_text() const {
  const auto line = outcomes()->line(kStatusLineId);
  if (!line || line->tone != settings_app::StatusTone::error) return std::nullopt;
  return line->text;
}

void UsersPane::start_reading() {
  m_reading = true;
  *m_reading_flag = true;
  m_read_mark = work().ledger().mark();
  if (!outcomes()->line(kStatusLineId)) {
    outcomes()->keep(std::string(kStatusLineId), settings_app::StatusLine::info(std::string(kChecking)),
                     [flag = m_reading_flag] { return *flag; });
  }
  request_rebuild();
  work().reading<UsersPane>(
      [accounts = m_sources.accounts, identity_dir = m_sources.identity_dir]() -> std::expected<Lists, std::string> {
        Lists lists;
        lists.accounts = accounts();
        lists.identity_dir = identity_dir();
        if (lists.identity_dir) {
          lists.identities = runtime_identity::unix::list_identities(*lists.identity_dir).value_or(std::vector<Identity>{});
        }
        return lists;
      },
      [](std::expected<Lists, std::string> lists, settings_app::ChangeLedger::Mark mark, UsersPane& pane,
         collab_doc::Document&) {
        pane.m_reading = false;
        *pane.m_reading_flag = false;
        if (!lists) {
          base::log::warn("users pane reload failed", {.op = "reload", .error = lists.error()});
          pane.request_rebuild();
          return;
        }
        switch (pane.work().ledger().judge(mark)) {
          case settings_app::ChangeLedger::Verdict::apply:
            pane.take_lists(std::move(*lists));
            break;
          case settings_app::ChangeLedger::Verdict::read_again:
            pane.start_reading();
            break;
          case settings_app::ChangeLedger::Verdict::after_changes:
            // Read again once the changes have ended (`take_due_reading`).
            break;
        }
        pane.request_rebuild();
      });
}

void UsersPane::take_lists(Lists lists) {
  // An account whose automatic login the service did not answer for keeps what the pane knew.
  m_accounts = with_known_automatic_login(std::move(lists.accounts), m_accounts);
  // A directory that cannot be found again keeps the old list.
  if (lists.identity_dir) {
    m_identities = std::move(lists.identities).value_or(std::vector<Identity>{});
    m_identity_store = std::make_shared<SystemIdentities>(*lists.identity_dir);
  }
  if (m_pending_account &&
      std::none_of(m_accounts.begin(), m_accounts.end(), [&](const LoginAccount& a) { return a.user_name == *m_pending_account; })) {
    m_pending_account.reset();
  }
  request_rebuild();
}

void UsersPane::start_change(std::string key, std::move_only_function<Result()> change,
                             std::optional<std::string> request_key, std::string words, std::string done) {
  const bool creating = key == kCreateKey;
  // Said while any account change runs or waits its turn, in place of what the last one came to.
  outcomes()->keep(std::string(kStatusLineId), settings_app::StatusLine::info(std::string(kChecking)),
                   [place = std::weak_ptr(shared_work())] {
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
          if (creating && pane != nullptr) pane->m_form_open = false;
        } else {
          base::log::warn("users pane change failed", {.op = key, .error = result.error()});
          lines->keep(std::string(kStatusLineId),
                      settings_app::StatusLine::error(fmt::format("{}: {}", kCouldNotApply, result.error())));
        }
        if (pane != nullptr) pane->request_rebuild();
        return settings_app::ChangeOutcome{result.has_value(), result ? std::string(kUpdated) : result.error()};
      },
      std::move(words), std::string(kChangeLane));
  if (request_key) (void)work().wait(key, std::move(*request_key));
  request_rebuild();
}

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
  auto pane = load();
  pane->with_operation_intent_cell(std::move(intent));
  pane->with_operation_status_cell(std::move(status));
  return pane;
}

}  // namespace panes::users
