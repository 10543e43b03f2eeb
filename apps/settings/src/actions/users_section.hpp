#pragma once
// The Users section "settings.section:users": one item per login account but the signed-in one,
// each with the four account requests. Removing an account is destructive and changing the role
// or automatic login is privileged, so another program cannot do either without the person's
// confirmation.
#include <chrono>
#include <span>
#include <string_view>

#include "actions/catalogue.hpp"
#include "panes/users/login_accounts.hpp"

namespace actions {

inline constexpr std::string_view kUsersSectionId = "settings.section:users";
inline constexpr std::string_view kUserItemPrefix = "settings.user:";
inline constexpr std::string_view kUserItemKind = "settings.user";
inline constexpr std::size_t kMaxUserItems = 256;
// How long building the section waits for a fresh account list before it takes the last one.
inline constexpr std::chrono::milliseconds kUsersListWait{250};

// The section from these accounts (without "open").
[[nodiscard]] Resource users_section_from(std::span<const panes::users::LoginAccount> accounts);
// The section from the live accounts.
[[nodiscard]] Resource users_section();
// Starts the first reading of the login accounts at once, so the first request from another
// program finds them there rather than waiting on the service.
void prefetch_login_accounts();

}  // namespace actions
