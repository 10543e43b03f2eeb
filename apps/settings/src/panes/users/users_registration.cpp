#include "panes/users/users_registration.hpp"

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "os_actions/users.hpp"
#include "pane_support/backend_choice.hpp"
#include "panes/users/users_pane.hpp"
#include "panes/users/users_section.hpp"

namespace panes::users {
namespace {

constexpr std::string_view kUsersSubject = "users";
constexpr std::string_view kAccountsDaemonSubject = "accounts daemon";
constexpr std::string_view kNotAnsweredYet = "it has not answered yet";

// What the accounts daemon's probe found, for the account backend to read at each question: why
// it cannot be used, or none once it answered. The daemon is probed beside the account files,
// which are listed without waiting for it.
struct DaemonState {
  std::mutex mutex;
  std::optional<std::string> unusable{std::string(kNotAnsweredYet)};
};
DaemonState& daemon_state() {
  // Never destroyed: a worker may still ask while the program's static objects go at exit.
  static auto& state = *new DaemonState();
  return state;
}

std::optional<std::string> daemon_unusable() {
  auto& state = daemon_state();
  std::lock_guard lock(state.mutex);
  return state.unusable;
}

// The accounts are the machine's files and account tools whether or not the accounts daemon
// runs: they are taken at once.
void choose_account_files() {
  auto config = os_actions::users::SystemUsers::machine();
  config.accounts_service_unusable = &daemon_unusable;
  os_actions::users::install(std::make_shared<os_actions::users::SystemUsers>(std::move(config)));
  settings_app::backend_choice::log_chosen(kUsersSubject, "account files");
  actions::prefetch_login_accounts();
}

// The daemon decides only automatic login; once it answers, the list is read again with it.
settings_app::backend_choice::Found probe_accounts_daemon() {
  const auto daemon = os_actions::users::accounts_daemon_answers(os_actions::users::bounded_runner());
  {
    auto& state = daemon_state();
    std::lock_guard lock(state.mutex);
    state.unusable = daemon ? std::nullopt : std::optional<std::string>(daemon.error());
  }
  if (!daemon) return std::unexpected(daemon.error());
  actions::prefetch_login_accounts();
  return std::string(kAccountsDaemonSubject);
}

constexpr std::array<settings_app::backend_choice::Probe, 2> kUsersProbes = {{
    {.backend = settings_app::backend_choice::Backend::users,
     .subject = kUsersSubject,
     .body = &choose_account_files,
     .simulated_reading = &actions::prefetch_login_accounts,
     .local = true},
    {.backend = settings_app::backend_choice::Backend::accounts,
     .subject = kAccountsDaemonSubject,
     .choose = &probe_accounts_daemon},
}};

constexpr std::array<actions::PaneItem, 1> kUsersPaneItems = {{
    {"settings.user:", "settings.user"},
}};

actions::Resource users_pane_section(const actions::SectionContext&) { return actions::users_section(); }

zorv_ui::widget::WidgetBox load_users_pane(const settings_app::PaneCells& cells, std::optional<float>) {
  return load_attached(cells.intent, cells.status);
}

}  // namespace

actions::PaneRegistration registration() {
  return {.pane = settings_app::Pane::Users,
          .section = &users_pane_section,
          .items = kUsersPaneItems,
          .load = &load_users_pane,
          .performs_intents = true,
          .probes = kUsersProbes,
          .items_service = "users",
          .items_answered = &actions::login_accounts_answered};
}

}  // namespace panes::users
