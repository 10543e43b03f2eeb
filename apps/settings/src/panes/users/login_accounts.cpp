#include "panes/users/login_accounts.hpp"

#include <algorithm>
#include <charconv>

#include "base/bounded_command.hpp"
#include "os_actions/users.hpp"

namespace panes::users {
namespace {

constexpr std::uint64_t kFirstUid = 1000;
constexpr std::uint64_t kLastUid = 59999;

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find(separator, start);
    out.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::vector<std::string> administrator_names(std::string_view group) {
  std::vector<std::string> names;
  for (std::string_view line : split(group, '\n')) {
    const auto fields = split(line, ':');
    if (fields.size() < 4 || (fields[0] != "wheel" && fields[0] != "sudo")) continue;
    for (std::string_view member : split(fields[3], ',')) {
      if (auto m = trim(member); !m.empty()) names.emplace_back(m);
    }
  }
  return names;
}

}  // namespace

std::vector<LoginAccount> parse_login_accounts(std::string_view passwd, std::string_view group,
                                               const std::optional<std::string>& signed_in,
                                               const std::function<std::optional<bool>(std::string_view user)>& automatic_login) {
  const auto admins = administrator_names(group);
  std::vector<LoginAccount> accounts;
  for (std::string_view line : split(passwd, '\n')) {
    const auto fields = split(line, ':');
    if (fields.size() < 7) continue;
    std::uint64_t uid = 0;
    const auto [end, ec] = std::from_chars(fields[2].data(), fields[2].data() + fields[2].size(), uid);
    if (fields[2].empty() || ec != std::errc{} || end != fields[2].data() + fields[2].size()) continue;
    if (uid < kFirstUid || uid > kLastUid) continue;
    const std::string_view shell = trim(fields[6]);
    if (shell.ends_with("nologin") || shell.ends_with("false")) continue;
    LoginAccount account;
    account.user_name = std::string(fields[0]);
    const auto display = trim(split(fields[4], ',')[0]);
    account.display_name = display.empty() ? account.user_name : std::string(display);
    account.uid = uid;
    account.administrator = std::find(admins.begin(), admins.end(), account.user_name) != admins.end();
    account.signed_in = signed_in && *signed_in == account.user_name;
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
                                  hung = bounded_command::names_time_limit(on.error());
                                  return std::nullopt;
                                }
                                return *on;
                              });
}

std::vector<LoginAccount> read_login_accounts() { return read_login_account_list().value_or(std::vector<LoginAccount>{}); }

}  // namespace panes::users
