/*
 * Turns the system's passwd and group texts into login accounts and attaches what the accounts
 * daemon says about automatic login. The text parsing takes its inputs as arguments, and the
 * readers feed it from the users service. One reader asks the daemon while it builds the list,
 * another leaves that field empty, and a third returns just the daemon's answers by user name. The
 * last two functions work on lists already read, so an unanswered query can keep an earlier
 * answer.
 */
#include "panes/users/login_accounts.hpp"

#include <algorithm>

#include "base/bounded_command.hpp"
#include "base/text.hpp"
#include "os_actions/users.hpp"

namespace panes::users {

std::vector<LoginAccount> parse_login_accounts(std::string_view passwd, std::string_view group,
                                               const std::optional<std::string>& signed_in,
                                               const std::function<std::optional<bool>(std::string_view user)>& automatic_login) {
  namespace u = os_actions::users;
  const auto admins = u::administrator_names(group);
  std::vector<LoginAccount> accounts;
  for (auto& entry : u::passwd_entries(passwd)) {
    if (!u::is_login_entry(entry)) continue;
    LoginAccount account;
    account.user_name = std::move(entry.name);
    std::string_view display = entry.comment;
    // Without a comma, find gives npos and substr keeps the whole comment. "Robin Lee,Room 4"
    // becomes "Robin Lee", while ",Room 4" becomes empty and falls back to the user name below.
    display = display.substr(0, display.find(','));
    display = base::text::trim_ascii_back(display, base::text::kBlanks);
    account.display_name = display.empty() ? account.user_name : std::string(display);
    account.uid = entry.uid;
    account.administrator = std::find(admins.begin(), admins.end(), account.user_name) != admins.end();
    account.signed_in = signed_in && *signed_in == account.user_name;
    // An empty function, such as the nullptr passed by read_login_account_files, leaves the field
    // at none, which means unknown and not off.
    if (automatic_login) account.automatic_login = automatic_login(account.user_name);
    accounts.push_back(std::move(account));
  }
  return accounts;
}

std::expected<std::vector<LoginAccount>, std::string> read_login_account_list() {
  auto database = os_actions::users::account_database();
  if (!database) return std::unexpected(std::move(database.error()));
  // The accounts daemon that let one query reach its time limit hangs: the accounts after it are
  // not asked (each would wait out the limit again) and keep their automatic login unknown.
  bool hung = false;
  return parse_login_accounts(database->passwd, database->group, os_actions::users::signed_in_user(),
                              [&hung](std::string_view user) -> std::optional<bool> {
                                if (hung) return std::nullopt;
                                auto on = os_actions::users::automatic_login(user);
                                if (!on) {
                                  // Other errors leave the flag false, so one account's failure
                                  // does not stop the next from being asked.
                                  hung = bounded_command::names_time_limit(on.error());
                                  return std::nullopt;
                                }
                                return *on;
                              });
}

std::expected<std::vector<LoginAccount>, std::string> read_login_account_files() {
  auto database = os_actions::users::account_database();
  if (!database) return std::unexpected(std::move(database.error()));
  return parse_login_accounts(database->passwd, database->group, os_actions::users::signed_in_user(), nullptr);
}

std::expected<AutomaticLogins, std::string> read_automatic_logins() {
  auto accounts = read_login_account_files();
  if (!accounts) return std::unexpected(std::move(accounts.error()));
  AutomaticLogins known;
  std::optional<std::string> failed;
  for (const LoginAccount& account : *accounts) {
    auto on = os_actions::users::automatic_login(account.user_name);
    if (on) {
      known.emplace(account.user_name, *on);
      continue;
    }
    // A daemon that let one query reach its time limit hangs: the next would wait it out again.
    if (bounded_command::names_time_limit(on.error())) return std::unexpected(std::move(on.error()));
    // Only the first ordinary failure is kept, and the loop goes on to the remaining accounts.
    if (!failed) failed = std::move(on.error());
  }
  // One answer is enough for success: if sam answers and robin fails, the map holds sam alone.
  // With no accounts at all nothing failed, so the result is an empty map and not an error.
  if (known.empty() && failed) return std::unexpected(std::move(*failed));
  return known;
}

AutomaticLogins known_automatic_logins(std::span<const LoginAccount> accounts) {
  AutomaticLogins known;
  for (const LoginAccount& account : accounts) {
    if (account.automatic_login) known.emplace(account.user_name, *account.automatic_login);
  }
  return known;
}

std::vector<LoginAccount> with_known_automatic_login(std::vector<LoginAccount> accounts,
                                                     std::span<const LoginAccount> last) {
  for (auto& account : accounts) {
    // A fresh answer, including false, wins over the older one.
    if (account.automatic_login) continue;
    for (const auto& before : last) {
      // An account missing from `last`, or unknown there too, stays unknown.
      if (before.user_name == account.user_name) account.automatic_login = before.automatic_login;
    }
  }
  return accounts;
}

}  // namespace panes::users
