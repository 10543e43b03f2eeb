#include "panes/users/users_registration.hpp"

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "os_actions/users.hpp"
#include "pane_support/backend_choice.hpp"
#include "panes/users/users_pane.hpp"
#include "panes/users/users_section.hpp"

namespace panes::users {
namespace {

constexpr std::string_view kUsersSubject = "users";

// The accounts are the machine's files and account tools whether or not the accounts daemon
// runs; the daemon is asked only about automatic login, so its probe decides only that.
void probe_users_service() {
  auto config = os_actions::users::SystemUsers::machine();
  const auto daemon = os_actions::users::accounts_daemon_answers(os_actions::users::bounded_runner());
  if (!daemon) config.no_accounts_service = daemon.error();
  os_actions::users::install(std::make_shared<os_actions::users::SystemUsers>(std::move(config)));
  settings_app::backend_choice::log_chosen(
      kUsersSubject, daemon ? "accounts daemon" : "account files (accounts daemon unavailable: " + daemon.error() + ")");
  actions::prefetch_login_accounts();
}

constexpr std::array<settings_app::backend_choice::Probe, 1> kUsersProbes = {{
    {.backend = settings_app::backend_choice::Backend::users,
     .subject = kUsersSubject,
     .body = &probe_users_service,
     .simulated_reading = &actions::prefetch_login_accounts},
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
