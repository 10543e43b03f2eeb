#pragma once
// The machine's regular login accounts as the Users pane, the Users section and the runner's
// check see them, read from the users service's passwd and group texts.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace panes::users {

struct LoginAccount {
  std::string user_name;
  // The first comma-separated part of the comment, trimmed; the user name when that is empty.
  std::string display_name;
  std::uint64_t uid = 0;
  // Listed as a member of "wheel" or "sudo" (a primary group alone does not count).
  bool administrator = false;
  // The account of the session, as the users service names it.
  bool signed_in = false;
  // None when the users service did not say (it failed or did not answer in time).
  std::optional<bool> automatic_login;

  bool operator==(const LoginAccount&) const = default;
};

// Regular accounts, in passwd order, as the users service's reader of the account database
// (`os_actions::users::passwd_entries`, `is_login_entry`) finds them. `automatic_login`, when
// given, is asked per account.
[[nodiscard]] std::vector<LoginAccount> parse_login_accounts(
    std::string_view passwd, std::string_view group, const std::optional<std::string>& signed_in,
    const std::function<std::optional<bool>(std::string_view user)>& automatic_login);

// The same from the process's users service; an unreadable database is an error. An account
// whose automatic login the service did not answer for keeps `automatic_login` empty.
[[nodiscard]] std::expected<std::vector<LoginAccount>, std::string> read_login_account_list();

// The regular accounts of the account database alone, their automatic login not asked (that is
// the accounts daemon's, read on its own); an unreadable database is an error.
[[nodiscard]] std::expected<std::vector<LoginAccount>, std::string> read_login_account_files();

// Automatic login by user name, as the accounts daemon answers for the regular accounts. An account
// it did not answer for is left out; a query that reached its time limit (the daemon hangs), or no
// answer for any account, is an error.
using AutomaticLogins = std::map<std::string, bool, std::less<>>;
[[nodiscard]] std::expected<AutomaticLogins, std::string> read_automatic_logins();
// What `accounts` say of their automatic login, the accounts that say nothing left out.
[[nodiscard]] AutomaticLogins known_automatic_logins(std::span<const LoginAccount> accounts);

// `accounts` where each account whose automatic login the service did not answer for keeps what
// `last` knew of it: an unanswered query is not "off".
[[nodiscard]] std::vector<LoginAccount> with_known_automatic_login(std::vector<LoginAccount> accounts,
                                                                   std::span<const LoginAccount> last);

}  // namespace panes::users
