#pragma once
// The Users section "settings.section:users": one item per login account but the signed-in one,
// each with the four account requests. Removing an account is destructive and changing the role
// or automatic login is privileged, so another program cannot do either without the person's
// confirmation.
#include <chrono>
#include <expected>
#include <span>
#include <string>
#include <vector>
#include <string_view>

#include "actions/catalogue.hpp"
#include "panes/users/login_accounts.hpp"

namespace actions {

inline constexpr std::string_view kUsersSectionId = "settings.section:users";
inline constexpr std::string_view kUserItemPrefix = "settings.user:";
inline constexpr std::string_view kUserItemKind = "settings.user";
inline constexpr std::size_t kMaxUserItems = 256;
// The section from these accounts (without "open").
[[nodiscard]] Resource users_section_from(std::span<const panes::users::LoginAccount> accounts);
// The section from the last account list a worker read, at once; starts the next reading.
[[nodiscard]] Resource users_section();
// Starts a reading of the login accounts unless one runs: at start, so the first request from
// another program finds them there, and whenever the list may have changed.
void prefetch_login_accounts();
// Whether a reading of the accounts has come back since start (a list or a failure).
[[nodiscard]] bool login_accounts_answered();
inline constexpr std::string_view kUsersListUnanswered = "the users service did not answer";
// The last account list a worker read, signed-in account included; while no reading succeeded,
// the failure of the last one, else `kUsersListUnanswered` (none came back yet). Starts nothing.
[[nodiscard]] std::expected<std::vector<panes::users::LoginAccount>, std::string> last_login_accounts();
// Starts a reading and waits at most `limit` for it; true when it came. Never on the UI thread.
bool settle_login_accounts(std::chrono::milliseconds limit);

}  // namespace actions
