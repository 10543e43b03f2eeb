#pragma once
// Login accounts of this machine: the account database (passwd and group texts), the signed-in
// account, automatic login, and the changes an administrator makes (create, password, role,
// automatic login, delete).
//
// The free functions check every input before a backend sees it: user names, full names and
// passwords come from a form or from another program's request and end up in the arguments of
// root tools, so a bad one is refused with a text the person can act on and nothing changes.
// Passwords travel only in a `SecretBuffer` and reach a tool only on its standard input.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bounded_command.hpp"
#include "base/secret_buffer.hpp"
#include "sim_device/device.hpp"

namespace os_actions::users {

using Result = std::expected<void, std::string>;

struct AccountDatabase {
  std::string passwd;
  std::string group;
};

inline constexpr std::size_t kMaxUserNameBytes = 32;
inline constexpr std::size_t kMinPasswordChars = 10;

inline constexpr std::string_view kBadUserName =
    "A user name starts with a lower-case letter or \"_\" and holds only lower-case letters, digits, \"_\" or "
    "\"-\", at most 32 characters.";
inline constexpr std::string_view kNameTaken = "That user name is already taken.";
inline constexpr std::string_view kBadFullName = "A full name cannot hold \":\", \",\", line breaks or control characters.";
inline constexpr std::string_view kWeakPassword = "The password needs at least 10 characters.";
inline constexpr std::string_view kNoSuchUser = "There is no login account with that user name.";
inline constexpr std::string_view kUidChanged = "That user name now belongs to another account; nothing was removed.";
inline constexpr std::string_view kNeedsAdmin = "changing login accounts needs administrator rights on this system";

// The checks of the free functions, for callers that want to say early what is wrong.
[[nodiscard]] bool is_portable_user_name(std::string_view name);
[[nodiscard]] bool is_plain_full_name(std::string_view full_name);
[[nodiscard]] bool is_acceptable_password(const base::SecretBuffer& password);

// ---- The account database ----
// The one reader of passwd and group texts: the Users pane and section, the runner's check and
// the backends all see the same accounts. Lines may end in CR (a file written with CRLF) and
// fields may carry blanks around them; both are trimmed away.

// One passwd line: seven fields or more, a name that is not empty and holds no blank, a user id
// that is a decimal number. Other lines are no account.
struct PasswdEntry {
  std::string name;
  std::uint64_t uid = 0;
  std::string comment;  // the fifth field, trimmed
  std::string shell;    // the seventh field, trimmed

  bool operator==(const PasswdEntry&) const = default;
};
inline constexpr std::uint64_t kFirstLoginUid = 1000;
inline constexpr std::uint64_t kLastLoginUid = 59999;

// Every account of the passwd text, in its order.
[[nodiscard]] std::vector<PasswdEntry> passwd_entries(std::string_view passwd_text);
// The entry naming `user`; none when no line does.
[[nodiscard]] std::optional<PasswdEntry> find_passwd_entry(std::string_view passwd_text, std::string_view user);
// A person's account: a user id from kFirstLoginUid to kLastLoginUid and a shell that ends
// neither in "nologin" nor in "false".
[[nodiscard]] bool is_login_entry(const PasswdEntry& entry);
// The trimmed, non-empty members of the group named `group` (its fourth field).
[[nodiscard]] std::vector<std::string> group_members(std::string_view group_text, std::string_view group);
// The members of "sudo" and "wheel", where administrators are listed (a primary group alone
// does not count).
[[nodiscard]] std::vector<std::string> administrator_names(std::string_view group_text);

class UsersService {
 public:
  virtual ~UsersService() = default;
  virtual std::expected<AccountDatabase, std::string> account_database() = 0;
  virtual std::optional<std::string> signed_in_user() = 0;
  virtual std::expected<bool, std::string> automatic_login(std::string_view user) = 0;
  // The checks have passed when a backend is called.
  virtual Result create_user(std::string_view user, std::string_view full_name, bool administrator) = 0;
  virtual Result set_password(std::string_view user, const base::SecretBuffer& password) = 0;
  virtual Result delete_user(std::string_view user, std::uint64_t uid, bool remove_files) = 0;
  virtual Result set_role(std::string_view user, bool administrator) = 0;
  virtual Result set_automatic_login(std::string_view user, bool enabled) = 0;
};

// The simulated device's "users" section: passwd and group texts, the names with automatic
// login, the names whose password was set (never a password) and the signed-in name.
// "answer_delay_ms" there makes every call wait that long first: a service that hangs.
class SimulatedUsers final : public UsersService {
 public:
  explicit SimulatedUsers(std::optional<sim_device::Device> device = std::nullopt);
  std::expected<AccountDatabase, std::string> account_database() override;
  std::optional<std::string> signed_in_user() override;
  std::expected<bool, std::string> automatic_login(std::string_view user) override;
  Result create_user(std::string_view user, std::string_view full_name, bool administrator) override;
  Result set_password(std::string_view user, const base::SecretBuffer& password) override;
  Result delete_user(std::string_view user, std::uint64_t uid, bool remove_files) override;
  Result set_role(std::string_view user, bool administrator) override;
  Result set_automatic_login(std::string_view user, bool enabled) override;

 private:
  std::optional<sim_device::Device> m_device;
};

// Runs one program; tests record or stand in for the runs.
using CommandRunner = std::function<bounded_command::Result(
    std::string_view program, const std::vector<std::string>& args, std::optional<std::string_view> stdin_bytes,
    std::chrono::milliseconds timeout)>;

inline constexpr std::chrono::milliseconds kBusctlTimeout{10'000};
inline constexpr std::chrono::milliseconds kAccountToolTimeout{30'000};
inline constexpr std::chrono::milliseconds kRemoveFilesTimeout{300'000};
// pkexec may wait for the person to type the administrator password.
inline constexpr std::chrono::milliseconds kPkexecExtra{120'000};

inline constexpr std::string_view kUseradd = "/usr/sbin/useradd";
inline constexpr std::string_view kUsermod = "/usr/sbin/usermod";
inline constexpr std::string_view kUserdel = "/usr/sbin/userdel";
inline constexpr std::string_view kChpasswd = "/usr/sbin/chpasswd";
inline constexpr std::string_view kBusctl = "/usr/bin/busctl";
inline constexpr std::string_view kPkexec = "/usr/bin/pkexec";

// The machine's accounts through the shadow tools and the accounts daemon.
class SystemUsers final : public UsersService {
 public:
  struct Config {
    std::filesystem::path passwd_file = "/etc/passwd";
    std::filesystem::path group_file = "/etc/group";
    // A tree the account tools change instead of the machine's own files ("--prefix" for
    // useradd, usermod and userdel, "--root" for chpasswd).
    std::optional<std::filesystem::path> root;
    CommandRunner run;
    // Whether the account tools run directly; otherwise through pkexec when it is installed.
    bool is_root = false;
    bool pkexec_installed = false;
    std::function<std::optional<std::string>()> signed_in_user;
    // Why the accounts daemon cannot be used now (it has not answered yet, or its probe found
    // none); none while it answers. Everything but automatic login works from the account files
    // and tools regardless; automatic login is then not known and cannot be changed.
    std::function<std::optional<std::string>()> accounts_service_unusable;
  };

  // The machine's configuration: the real files and tools, this process's user id.
  [[nodiscard]] static Config machine();
  explicit SystemUsers(Config config);

  std::expected<AccountDatabase, std::string> account_database() override;
  std::optional<std::string> signed_in_user() override;
  std::expected<bool, std::string> automatic_login(std::string_view user) override;
  Result create_user(std::string_view user, std::string_view full_name, bool administrator) override;
  Result set_password(std::string_view user, const base::SecretBuffer& password) override;
  Result delete_user(std::string_view user, std::uint64_t uid, bool remove_files) override;
  Result set_role(std::string_view user, bool administrator) override;
  Result set_automatic_login(std::string_view user, bool enabled) override;

 private:
  Result run_account_tool(std::string_view program, std::vector<std::string> args,
                          std::optional<std::string_view> stdin_bytes, std::chrono::milliseconds timeout);
  std::expected<std::string, std::string> busctl(std::vector<std::string> args);
  std::expected<std::string, std::string> user_object(std::string_view user);
  std::vector<std::string> prefix_args() const;
  [[nodiscard]] std::optional<std::string> accounts_service_unusable() const;

  Config m_config;
};

// The account of this process's user id; none when it has no passwd entry.
[[nodiscard]] std::optional<std::string> account_of_process_uid();
// Whether the accounts daemon answers on the system bus; why not when it does not.
[[nodiscard]] std::expected<void, std::string> accounts_daemon_answers(const CommandRunner& run);
// What a change of automatic login is refused with when the accounts daemon cannot be used.
[[nodiscard]] std::string no_accounts_service_text(std::string_view reason);
[[nodiscard]] CommandRunner bounded_runner();

std::shared_ptr<UsersService> backend();
void install(std::shared_ptr<UsersService> backend);

std::expected<AccountDatabase, std::string> account_database();
std::optional<std::string> signed_in_user();
std::expected<bool, std::string> automatic_login(std::string_view user);
Result create_user(std::string_view user, std::string_view full_name, bool administrator);
Result set_password(std::string_view user, const base::SecretBuffer& password);
// Acts only while `uid` still belongs to `user`, so a name reused since it was listed is not
// the account that goes.
Result delete_user(std::string_view user, std::uint64_t uid, bool remove_files);
Result set_role(std::string_view user, bool administrator);
Result set_automatic_login(std::string_view user, bool enabled);

}  // namespace os_actions::users
