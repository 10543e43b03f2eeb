/*
 * Reads and changes user accounts through an exchangeable backend. The free functions at the end
 * check names, passwords and the account's existence, then hand over to the backend in the
 * process-wide slot. SimulatedUsers keeps passwd and group texts and a few name lists in the
 * simulated device's state; SystemUsers reads the real files, runs the account tools, through
 * pkexec when not root, and asks the accounts daemon over busctl about automatic login. Both
 * backends return the same two texts, so one set of parsers serves them. Deletion compares the uid
 * in the free function and again in the backend.
 */
#include "os_actions/users.hpp"

#include <crypt.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/zeroing_allocator.hpp"
#include "os_actions/backend_slot.hpp"
#include "sim_device/access.hpp"

namespace os_actions::users {
namespace {

using sim_device::Json;
using sim_device::member_or;

constexpr const char* kSection = "users";
constexpr std::string_view kAccountsService = "org.freedesktop.Accounts";
constexpr std::string_view kAccountsPath = "/org/freedesktop/Accounts";
constexpr std::string_view kUserInterface = "org.freedesktop.Accounts.User";
// Membership in either group counts as administrator. Granting the role adds to "sudo" alone,
// while revoking it covers both.
constexpr std::array<std::string_view, 2> kAdminGroups = {"sudo", "wheel"};

using ZeroingText = std::vector<char, base::ZeroingAllocator<char>>;

BackendSlot<UsersService>& slot() {
  // Allocated once and not freed, so the slot stays usable while other static objects are being
  // destroyed at exit. The factory supplies a simulated backend.
  static auto& s = *new BackendSlot<UsersService>([] { return std::make_shared<SimulatedUsers>(); });
  return s;
}

// Keeps empty fields: "a::b" gives "a", "" and "b". The result has at least one element even for
// empty text, so taking index 0 is valid. The pieces are views into the given text, which must
// outlive them.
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

// Drops empty lines, so the newline that ends a file yields no extra entry. The returned views
// point into text.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::string_view line : split(text, '\n')) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

std::optional<std::uint64_t> read_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "1000" reads as 1000, while "1000x", "-1", an empty field and a
  // value too large for 64 bits give nullopt.
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::unexpected(fmt::format("could not read {}: {}", path.string(), std::strerror(errno)));
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

// ---- the simulated account database ----

std::string with_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Copies the lines, so they can be edited and written back after the section they were read from
// has changed.
std::vector<std::string> owned_lines(std::string_view text) {
  std::vector<std::string> out;
  for (auto l : lines_of(text)) out.emplace_back(l);
  return out;
}

// Rewrites the member list of the named group; the group line must exist for an addition.
void change_membership(std::vector<std::string>& group_lines, std::string_view group, std::string_view user, bool member) {
  for (std::string& line : group_lines) {
    auto fields = split(line, ':');
    if (fields.size() < 4 || base::text::trim_ascii(fields[0], base::text::kBlanksAndCr) != group) continue;
    // Members are parsed from this one line, so a second line with the same group name keeps its
    // own list.
    auto members = group_members(line, group);
    // Erasing before the optional append keeps a name from appearing twice when a member is added
    // again.
    std::erase(members, std::string(user));
    if (member) members.emplace_back(user);
    // The fields are views into line; the new text is complete before it is assigned, so they are
    // still valid while being read. Removing bob from "sudo:x:27:ann,bob" gives "sudo:x:27:ann".
    line = fmt::format("{}:{}:{}:{}", fields[0], fields[1], fields[2], join(members, ","));
  }
}

std::vector<std::string> names_in(const Json& section, const char* key) {
  return member_or(section, key, std::vector<std::string>{});
}

// Treats the JSON array under key as a set of user names. The name is removed first and appended
// again if present is true, so repeated calls leave one entry.
void set_name(Json& section, const char* key, std::string_view user, bool present) {
  auto names = names_in(section, key);
  std::erase(names, std::string(user));
  if (present) names.emplace_back(user);
  section[key] = names;
}

// Common path of the simulated changes: apply the answer delay, find the device, then run change
// on the "users" section inside the device's update. An exception thrown by change, such as one
// for a member of the wrong type, becomes an error result instead of reaching the caller.
template <class Change>
Result change_section(const std::optional<sim_device::Device>& given, Change&& change) {
  sim_device::answer_delay(given, kSection);
  auto device = sim_device::device_or_env(given);
  if (!device) return std::unexpected(device.error());
  return device->update(kSection, [&](Json& section) -> Result {
    try {
      return change(section);
    } catch (const std::exception& e) {
      return std::unexpected(std::string("simulated device state is invalid: ") + e.what());
    }
  });
}

// ---- the machine ----

bounded_command::Result run_bounded(std::string_view program, const std::vector<std::string>& args,
                                    std::optional<std::string_view> stdin_bytes, std::chrono::milliseconds timeout) {
  return bounded_command::run(program, args, stdin_bytes, bounded_command::kDefaultOutputCap, timeout);
}

// Builds one line for people from a failed run: the runner's own error if there was no result,
// else the first line of stderr, else the exit status.
std::string failure_text(std::string_view program, const bounded_command::Result& out) {
  if (!out) return out.error().text();
  std::string detail(out->stderr_bytes.substr(0, out->stderr_bytes.find('\n')));
  // Keeps what follows the last slash, "/usr/sbin/useradd" becoming "useradd". Without a slash
  // rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
  const auto name = program.substr(program.rfind('/') + 1);
  if (detail.empty()) return fmt::format("{} failed (exit status {})", name, out->status.code);
  return fmt::format("{} failed: {}", name, detail);
}

// An object path the accounts daemon gave: used as an argument, so only its own user objects.
bool is_account_object(std::string_view path) {
  if (!path.starts_with("/org/freedesktop/Accounts/")) return false;
  // Letters, digits, '_' and '/' are the characters a D-Bus object path may hold, so
  // "/org/freedesktop/Accounts/User1000" passes and a path with a blank, dot or dash does not.
  return std::all_of(path.begin(), path.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '/';
  });
}

// The yescrypt hash of the password, made in memory that is wiped when it goes.
std::expected<ZeroingText, std::string> hash_password(const base::SecretBuffer& password) {
  std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> salt{};
  // The prefix selects yescrypt. A count of 0 takes the library's default cost, and the null byte
  // source lets the library fetch its own random bytes for the salt.
  if (!::crypt_gensalt_rn("$y$", 0, nullptr, 0, salt.data(), static_cast<int>(salt.size()))) {
    return std::unexpected(std::string("could not prepare the password hash"));
  }
  ZeroingText plain;
  password.with_text([&](std::string_view text) {
    // Room for the terminator is reserved up front, so appending it does not move the password to
    // a second block.
    plain.reserve(text.size() + 1);
    plain.assign(text.begin(), text.end());
  });
  plain.push_back('\0');
  // crypt_data is tens of kilobytes in size, so it lives on the heap and not on the stack.
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* hashed = ::crypt_rn(plain.data(), salt.data(), data.get(), static_cast<int>(sizeof(crypt_data)));
  ZeroingText out;
  // crypt_rn reports failure by a null pointer or a text starting with '*'; both leave out empty
  // and end in the error below. The hash lies inside data, so it has to be copied before data is
  // wiped.
  if (hashed && hashed[0] != '*') out.assign(hashed, hashed + std::strlen(hashed));
  ::explicit_bzero(data.get(), sizeof(crypt_data));
  if (out.empty()) return std::unexpected(std::string("could not hash the password"));
  return out;
}

}  // namespace

// ---- checks ----

bool is_portable_user_name(std::string_view name) {
  // The first character must be a lowercase letter or '_', so a name cannot start with a dash and
  // look like an option, nor with a digit and look like a uid. "ann-2" passes; "2ann", "-ann" and
  // "Ann" fail.
  if (name.empty() || name.size() > kMaxUserNameBytes) return false;
  const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  if (!lower(name[0]) && name[0] != '_') return false;
  return std::all_of(name.begin(), name.end(),
                     [&](char c) { return lower(c) || (c >= '0' && c <= '9') || c == '_' || c == '-'; });
}

// A colon would end the passwd comment field, a comma separates parts within it, and a newline,
// caught as a control character, would start another record. An empty name passes.
bool is_plain_full_name(std::string_view full_name) {
  return std::none_of(full_name.begin(), full_name.end(), [](char c) {
    // Without the unsigned cast, bytes of UTF-8 letters would be negative where char is signed and
    // would fail the check against 0x20.
    const auto u = static_cast<unsigned char>(c);
    return c == ':' || c == ',' || u < 0x20 || u == 0x7F;
  });
}

bool is_acceptable_password(const base::SecretBuffer& password) {
  return password.with_text([](std::string_view text) {
    // hash_password gives crypt a C string, so text after a NUL would not count towards the hash.
    if (text.find('\0') != std::string_view::npos) return false;
    // Characters, not bytes: continuation bytes of UTF-8 do not count.
    const auto chars = std::count_if(text.begin(), text.end(), [](char c) {
      // Continuation bytes have the form 10xxxxxx. "é" is 0xC3 0xA9: the first masks to 0xC0 and
      // counts, the second masks to 0x80 and does not, so the letter counts once.
      return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    });
    return static_cast<std::size_t>(chars) >= kMinPasswordChars;
  });
}

// Turns passwd text into entries in file order. Lines with too few fields, an unusable name or a
// uid that is not a number are skipped without an error. The entries own their strings, so the
// text may be a temporary.
std::vector<PasswdEntry> passwd_entries(std::string_view passwd_text) {
  std::vector<PasswdEntry> entries;
  for (std::string_view line : lines_of(passwd_text)) {
    const auto fields = split(line, ':');
    // A passwd line is name:password:uid:gid:comment:home:shell; indexes 0, 2, 4 and 6 are used
    // below.
    if (fields.size() < 7) continue;
    const std::string_view name = base::text::trim_ascii(fields[0], base::text::kBlanksAndCr);
    // A name with a blank inside is no name the account tools accept or a person can sign in with.
    if (name.empty() || name.find_first_of(" \t\r") != std::string_view::npos) continue;
    const auto uid = read_number(base::text::trim_ascii(fields[2], base::text::kBlanksAndCr));
    if (!uid) continue;
    entries.push_back(PasswdEntry{.name = std::string(name),
                                  .uid = *uid,
                                  .comment = std::string(base::text::trim_ascii(fields[4], base::text::kBlanksAndCr)),
                                  .shell = std::string(base::text::trim_ascii(fields[6], base::text::kBlanksAndCr))});
  }
  return entries;
}

// The first matching line wins when a name occurs more than once. The comparison is exact and
// case-sensitive.
std::optional<PasswdEntry> find_passwd_entry(std::string_view passwd_text, std::string_view user) {
  for (auto& entry : passwd_entries(passwd_text)) {
    if (entry.name == user) return std::move(entry);
  }
  return std::nullopt;
}

// Tells accounts of people from system accounts by uid range, both ends included, and by shell.
// Comparing the ending covers "/sbin/nologin" and "/usr/sbin/nologin" alike; an empty shell field
// still counts as a login.
bool is_login_entry(const PasswdEntry& entry) {
  if (entry.uid < kFirstLoginUid || entry.uid > kLastLoginUid) return false;
  return !entry.shell.ends_with("nologin") && !entry.shell.ends_with("false");
}

// Collects the fourth field of each line whose name matches, so repeated lines for a group add up.
// "sudo:x:27:ann, bob," gives ann and bob: blanks are trimmed and empty pieces dropped. An unknown
// group gives an empty list.
std::vector<std::string> group_members(std::string_view group_text, std::string_view group) {
  std::vector<std::string> members;
  for (std::string_view line : lines_of(group_text)) {
    const auto fields = split(line, ':');
    if (fields.size() < 4 || base::text::trim_ascii(fields[0], base::text::kBlanksAndCr) != group) continue;
    for (std::string_view member : split(fields[3], ',')) {
      if (auto m = base::text::trim_ascii(member, base::text::kBlanksAndCr); !m.empty()) members.emplace_back(m);
    }
  }
  return members;
}

// Lists the members of sudo, then those of wheel; a user in both appears twice.
std::vector<std::string> administrator_names(std::string_view group_text) {
  std::vector<std::string> names;
  for (const auto group : kAdminGroups) {
    auto members = group_members(group_text, group);
    names.insert(names.end(), std::make_move_iterator(members.begin()), std::make_move_iterator(members.end()));
  }
  return names;
}

// ---- simulated ----

SimulatedUsers::SimulatedUsers(std::optional<sim_device::Device> device) : m_device(std::move(device)) {}

std::expected<AccountDatabase, std::string> SimulatedUsers::account_database() {
  sim_device::answer_delay(m_device, kSection);
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  auto section = device->section(kSection);
  if (!section) return std::unexpected(section.error());
  return sim_device::guarded([&]() -> std::expected<AccountDatabase, std::string> {
    // A missing "passwd" or "group" member reads as empty text, which the parsers treat as no
    // accounts and no groups.
    return AccountDatabase{member_or<std::string>(*section, "passwd", ""), member_or<std::string>(*section, "group", "")};
  });
}

// A missing device, an unreadable section and a value of the wrong type all give nullopt, so the
// caller cannot tell these from nobody being signed in.
std::optional<std::string> SimulatedUsers::signed_in_user() {
  sim_device::answer_delay(m_device, kSection);
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::nullopt;
  auto section = device->section(kSection);
  if (!section) return std::nullopt;
  try {
    return sim_device::optional_member<std::string>(*section, "signed_in");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A user not on the "automatic_login" list, including one that does not exist, is reported as
// false; errors come from reaching or reading the state.
std::expected<bool, std::string> SimulatedUsers::automatic_login(std::string_view user) {
  sim_device::answer_delay(m_device, kSection);
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  auto section = device->section(kSection);
  if (!section) return std::unexpected(section.error());
  return sim_device::guarded([&]() -> std::expected<bool, std::string> {
    const auto names = names_in(*section, "automatic_login");
    return std::find(names.begin(), names.end(), user) != names.end();
  });
}

Result SimulatedUsers::create_user(std::string_view user, std::string_view full_name, bool administrator) {
  return change_section(m_device, [&](Json& section) -> Result {
    auto passwd = owned_lines(member_or<std::string>(section, "passwd", ""));
    auto group = owned_lines(member_or<std::string>(section, "group", ""));
    // Tested inside the update on the same section that is about to change, besides the earlier
    // test in the free create_user.
    if (find_passwd_entry(with_lines(passwd), user)) return std::unexpected(std::string(kNameTaken));
    // Picks one more than the highest uid in the login range. If that range began at 1000, entries
    // 1000 and 1003 would move next to 1001 and then 1004; the gap at 1001 is not refilled. Uids
    // outside the range do not influence the choice.
    std::uint64_t next = kFirstLoginUid;
    for (const auto& entry : passwd_entries(with_lines(passwd))) {
      if (entry.uid >= next && entry.uid <= kLastLoginUid) next = entry.uid + 1;
    }
    // The user's own group gets the same number as the uid, so the gid field points at the group
    // line added next. The "x" is the usual mark for a password kept elsewhere.
    passwd.push_back(fmt::format("{}:x:{}:{}:{}:/home/{}:/bin/bash", user, next, next, full_name, user));
    group.push_back(fmt::format("{}:x:{}:", user, next));
    // Edits an existing "sudo" line; with no such line in the group text, the user is created
    // without the role.
    if (administrator) change_membership(group, "sudo", user, true);
    section["passwd"] = with_lines(passwd);
    section["group"] = with_lines(group);
    return {};
  });
}

Result SimulatedUsers::set_password(std::string_view user, const base::SecretBuffer&) {
  // Only the fact that a password was set is kept; the simulation never stores one.
  return change_section(m_device, [&](Json& section) -> Result {
    if (!find_passwd_entry(member_or<std::string>(section, "passwd", ""), user)) {
      return std::unexpected(std::string(kNoSuchUser));
    }
    set_name(section, "password_set", user, true);
    return {};
  });
}

// The unnamed flag asks for the user's files to be removed; the simulation holds no files, so it
// has no effect here.
Result SimulatedUsers::delete_user(std::string_view user, std::uint64_t uid, bool) {
  return change_section(m_device, [&](Json& section) -> Result {
    const auto entry = find_passwd_entry(member_or<std::string>(section, "passwd", ""), user);
    if (!entry) return std::unexpected(std::string(kNoSuchUser));
    // A name can be deleted and given to a new account; the uid shows whether this is still the
    // account the caller meant.
    if (entry->uid != uid) return std::unexpected(std::string(kUidChanged));
    std::vector<std::string> passwd;
    for (auto& line : owned_lines(member_or<std::string>(section, "passwd", ""))) {
      if (split(line, ':')[0] != user) passwd.push_back(std::move(line));
    }
    // Drops the group that carries the user's own name, the counterpart of the line create_user
    // adds.
    std::vector<std::string> group;
    for (auto& line : owned_lines(member_or<std::string>(section, "group", ""))) {
      if (split(line, ':')[0] != user) group.push_back(std::move(line));
    }
    for (auto g : kAdminGroups) change_membership(group, g, user, false);
    section["passwd"] = with_lines(passwd);
    section["group"] = with_lines(group);
    // Clears the name from both lists too, so that a later account of the same name does not
    // inherit these settings.
    set_name(section, "automatic_login", user, false);
    set_name(section, "password_set", user, false);
    return {};
  });
}

Result SimulatedUsers::set_role(std::string_view user, bool administrator) {
  return change_section(m_device, [&](Json& section) -> Result {
    if (!find_passwd_entry(member_or<std::string>(section, "passwd", ""), user)) {
      return std::unexpected(std::string(kNoSuchUser));
    }
    auto group = owned_lines(member_or<std::string>(section, "group", ""));
    if (administrator) {
      change_membership(group, "sudo", user, true);
    } else {
      // Taken out of both groups, because membership in either one would still make the user an
      // administrator.
      for (auto g : kAdminGroups) change_membership(group, g, user, false);
    }
    section["group"] = with_lines(group);
    return {};
  });
}

Result SimulatedUsers::set_automatic_login(std::string_view user, bool enabled) {
  return change_section(m_device, [&](Json& section) -> Result {
    if (!find_passwd_entry(member_or<std::string>(section, "passwd", ""), user)) {
      return std::unexpected(std::string(kNoSuchUser));
    }
    // Enabling adds this user without removing others, so several names can be on the list at
    // once.
    set_name(section, "automatic_login", user, enabled);
    return {};
  });
}

// ---- the machine ----

std::optional<std::string> account_of_process_uid() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no fixed limit; 16384 bytes is then the starting size.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // ERANGE means the entry did not fit, so the buffer doubles and the lookup repeats. From 16384
  // bytes, six doublings reach 1 MiB, and a further ERANGE there gives up. The real uid is used,
  // not the effective one.
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    if (buffer.size() >= (std::size_t{1} << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  // getpwuid_r can succeed and still leave found null when the uid has no entry, so the pointer is
  // tested and not just the return code.
  if (!found || !found->pw_name || !*found->pw_name) return std::nullopt;
  // pw_name points into buffer, so the name is copied before the buffer goes.
  return std::string(found->pw_name);
}

CommandRunner bounded_runner() { return &run_bounded; }

// Sends the standard D-Bus Ping to the daemon's bus name. Success shows that something answers
// under that name; it says nothing about what the caller may change.
std::expected<void, std::string> accounts_daemon_answers(const CommandRunner& run) {
  auto out = run(kBusctl,
                 {"--system", "call", std::string(kAccountsService), std::string(kAccountsPath),
                  "org.freedesktop.DBus.Peer", "Ping"},
                 std::nullopt, kBusctlTimeout);
  if (!out || !out->status.success()) return std::unexpected(failure_text(kBusctl, out));
  return {};
}

std::string no_accounts_service_text(std::string_view reason) {
  return fmt::format("the accounts service ({}) is not available: {}", kAccountsService, reason);
}

// Settings for the running system. Root is judged by the effective uid, which decides what the
// account tools may do, while the signed-in user comes from the real uid.
SystemUsers::Config SystemUsers::machine() {
  Config config;
  config.run = bounded_runner();
  config.is_root = ::geteuid() == 0;
  config.pkexec_installed = ::access(std::string(kPkexec).c_str(), X_OK) == 0;
  config.signed_in_user = &account_of_process_uid;
  return config;
}

SystemUsers::SystemUsers(Config config) : m_config(std::move(config)) {
  // Calling an empty std::function throws, so a missing runner is replaced here and the methods
  // below can call it without a test.
  if (!m_config.run) m_config.run = bounded_runner();
}

// With a root directory set, the user tools work on the account files below it; without one no
// option is added. set_password uses --root instead.
std::vector<std::string> SystemUsers::prefix_args() const {
  if (!m_config.root) return {};
  return {"--prefix", m_config.root->string()};
}

// Runs an account tool as root. When this process is not root, the tool's path becomes the first
// argument of pkexec, so useradd with its arguments turns into pkexec, useradd, arguments. Without
// pkexec the call fails before anything is run.
Result SystemUsers::run_account_tool(std::string_view program, std::vector<std::string> args,
                                     std::optional<std::string_view> stdin_bytes, std::chrono::milliseconds timeout) {
  std::string_view runs = program;
  if (!m_config.is_root) {
    if (!m_config.pkexec_installed) return std::unexpected(std::string(kNeedsAdmin));
    args.insert(args.begin(), std::string(program));
    runs = kPkexec;
    // pkexec may wait for a person to type a password, so the limit grows beyond what the tool
    // itself needs.
    timeout += kPkexecExtra;
  }
  auto out = m_config.run(runs, args, stdin_bytes, timeout);
  // The text names the requested tool even when it ran through pkexec.
  if (!out || !out->status.success()) return std::unexpected(failure_text(program, out));
  return {};
}

std::expected<std::string, std::string> SystemUsers::busctl(std::vector<std::string> args) {
  // Options go in front of the busctl verb. The JSON form is what user_object and automatic_login
  // parse.
  args.insert(args.begin(), {"--system", "--json=short"});
  auto out = m_config.run(kBusctl, args, std::nullopt, kBusctlTimeout);
  if (!out || !out->status.success()) return std::unexpected(failure_text(kBusctl, out));
  return out->stdout_bytes;
}

// Asks the daemon for the object path that stands for the user; the per-user calls are then
// addressed to that path.
std::expected<std::string, std::string> SystemUsers::user_object(std::string_view user) {
  auto out = busctl({"call", std::string(kAccountsService), std::string(kAccountsPath), std::string(kAccountsService),
                     "FindUserByName", "s", std::string(user)});
  if (!out) return std::unexpected(out.error());
  try {
    const auto reply = Json::parse(*out);
    // A method reply carries its values as an array, as in
    // {"type":"o","data":["/org/freedesktop/Accounts/User1000"]}, so the path is element 0. A
    // missing key or another type throws and ends in the catch below.
    const auto path = reply.at("data").at(0).get<std::string>();
    if (!is_account_object(path)) return std::unexpected(std::string("the accounts service named an unexpected object"));
    return path;
  } catch (const std::exception&) {
    return std::unexpected(std::string("the accounts service gave an unreadable answer"));
  }
}

// A configured root replaces both file paths. A passwd file that cannot be read is an error, while
// an unreadable group file yields an empty group text.
std::expected<AccountDatabase, std::string> SystemUsers::account_database() {
  auto passwd = read_file(m_config.root ? *m_config.root / "etc/passwd" : m_config.passwd_file);
  if (!passwd) return std::unexpected(passwd.error());
  auto group = read_file(m_config.root ? *m_config.root / "etc/group" : m_config.group_file);
  return AccountDatabase{std::move(*passwd), group ? std::move(*group) : std::string()};
}

std::optional<std::string> SystemUsers::signed_in_user() {
  return m_config.signed_in_user ? m_config.signed_in_user() : account_of_process_uid();
}

// A reason text means the daemon cannot be used; nullopt, also given when no check is configured,
// lets the calls go ahead.
std::optional<std::string> SystemUsers::accounts_service_unusable() const {
  return m_config.accounts_service_unusable ? m_config.accounts_service_unusable() : std::nullopt;
}

std::expected<bool, std::string> SystemUsers::automatic_login(std::string_view user) {
  // Only the daemon knows: without it the state is not known, which is not "off".
  if (auto unusable = accounts_service_unusable()) return std::unexpected(no_accounts_service_text(*unusable));
  auto object = user_object(user);
  if (!object) return std::unexpected(object.error());
  auto out = busctl({"get-property", std::string(kAccountsService), *object, std::string(kUserInterface), "AutomaticLogin"});
  if (!out) return std::unexpected(out.error());
  try {
    // For a property "data" is the value itself, as in {"type":"b","data":true}, and not an array
    // as in a method reply.
    return Json::parse(*out).at("data").get<bool>();
  } catch (const std::exception&) {
    return std::unexpected(std::string("the accounts service gave an unreadable answer"));
  }
}

Result SystemUsers::create_user(std::string_view user, std::string_view full_name, bool administrator) {
  auto args = prefix_args();
  // The "--" ends the options, so the name after it cannot be read as one, whatever it starts
  // with.
  args.insert(args.end(), {"--create-home", "--user-group", "--shell", "/bin/bash", "--comment", std::string(full_name),
                           "--", std::string(user)});
  if (auto made = run_account_tool(kUseradd, std::move(args), std::nullopt, kAccountToolTimeout); !made) return made;
  // The role is a second tool run after the account exists. If it fails, its error is returned and
  // the new account remains.
  if (administrator) return set_role(user, true);
  return {};
}

Result SystemUsers::set_password(std::string_view user, const base::SecretBuffer& password) {
  auto hash = hash_password(password);
  if (!hash) return std::unexpected(hash.error());
  ZeroingText line;
  // The 2 covers the colon and the newline, so the line is built in one block without moving the
  // hash.
  line.reserve(user.size() + hash->size() + 2);
  line.insert(line.end(), user.begin(), user.end());
  line.push_back(':');
  line.insert(line.end(), hash->begin(), hash->end());
  line.push_back('\n');
  std::vector<std::string> args;
  if (m_config.root) args = {"--root", m_config.root->string()};
  // Tells chpasswd that the "name:hash" line already holds a hash; otherwise it would hash the
  // text once more. The line goes in through stdin, which keeps it out of the argument list that
  // other processes can see.
  args.emplace_back("--encrypted");
  return run_account_tool(kChpasswd, std::move(args), std::string_view(line.data(), line.size()), kAccountToolTimeout);
}

Result SystemUsers::delete_user(std::string_view user, std::uint64_t uid, bool remove_files) {
  // Read again right before acting: the name may have been removed and given to someone else.
  auto database = account_database();
  if (!database) return std::unexpected(database.error());
  const auto entry = find_passwd_entry(database->passwd, user);
  if (!entry) return std::unexpected(std::string(kNoSuchUser));
  if (entry->uid != uid) return std::unexpected(std::string(kUidChanged));
  auto args = prefix_args();
  if (remove_files) args.emplace_back("--remove");
  args.insert(args.end(), {"--", std::string(user)});
  // Removing a home directory can take far longer than editing the account files, so that case has
  // its own limit.
  return run_account_tool(kUserdel, std::move(args), std::nullopt, remove_files ? kRemoveFilesTimeout : kAccountToolTimeout);
}

Result SystemUsers::set_role(std::string_view user, bool administrator) {
  if (administrator) {
    auto args = prefix_args();
    // Without --append, usermod would replace the user's supplementary groups with this one
    // instead of adding to them.
    args.insert(args.end(), {"--append", "--groups", "sudo", "--", std::string(user)});
    return run_account_tool(kUsermod, std::move(args), std::nullopt, kAccountToolTimeout);
  }
  auto database = account_database();
  if (!database) return std::unexpected(database.error());
  for (const auto group : kAdminGroups) {
    const auto members = group_members(database->group, group);
    // The tool is run just for groups that list the user, so revoking the role from someone who
    // has neither succeeds without a call.
    if (std::find(members.begin(), members.end(), user) == members.end()) continue;
    auto args = prefix_args();
    args.insert(args.end(), {"--remove", "--groups", std::string(group), "--", std::string(user)});
    // Stops at the first failure; a removal already made from an earlier group is not undone.
    if (auto done = run_account_tool(kUsermod, std::move(args), std::nullopt, kAccountToolTimeout); !done) return done;
  }
  return {};
}

// Goes the same way as the read: test that the daemon is usable, look up the user's object, then
// call its setter. The reply's content is not used; success of the busctl run is the result.
Result SystemUsers::set_automatic_login(std::string_view user, bool enabled) {
  if (auto unusable = accounts_service_unusable()) return std::unexpected(no_accounts_service_text(*unusable));
  auto object = user_object(user);
  if (!object) return std::unexpected(object.error());
  auto out = busctl({"call", std::string(kAccountsService), *object, std::string(kUserInterface), "SetAutomaticLogin", "b",
                     enabled ? "true" : "false"});
  if (!out) return std::unexpected(out.error());
  return {};
}

// ---- the process's backend ----

std::shared_ptr<UsersService> backend() { return slot().get(); }
void install(std::shared_ptr<UsersService> backend) { slot().install(std::move(backend)); }

// These two take no name from the caller, so they pass straight to the backend without a check.
std::expected<AccountDatabase, std::string> account_database() { return backend()->account_database(); }
std::optional<std::string> signed_in_user() { return backend()->signed_in_user(); }

std::expected<bool, std::string> automatic_login(std::string_view user) {
  // Checked here because the name would otherwise go to busctl as an argument.
  if (!is_portable_user_name(user)) return std::unexpected(std::string(kBadUserName));
  return backend()->automatic_login(user);
}

namespace {

// The account must exist before it is changed; a name that is not a login name never reaches
// a tool.
Result check_existing(UsersService& service, std::string_view user) {
  if (!is_portable_user_name(user)) return std::unexpected(std::string(kBadUserName));
  auto database = service.account_database();
  if (!database) return std::unexpected(database.error());
  if (!find_passwd_entry(database->passwd, user)) return std::unexpected(std::string(kNoSuchUser));
  return {};
}

}  // namespace

// The name and full name are checked before the database is read, so bad input is reported even
// when the backend cannot answer. The service pointer is taken once, so the check and the change
// use the same backend even if another is installed in between.
Result create_user(std::string_view user, std::string_view full_name, bool administrator) {
  auto service = backend();
  if (!is_portable_user_name(user)) return std::unexpected(std::string(kBadUserName));
  if (!is_plain_full_name(full_name)) return std::unexpected(std::string(kBadFullName));
  auto database = service->account_database();
  if (!database) return std::unexpected(database.error());
  if (find_passwd_entry(database->passwd, user)) return std::unexpected(std::string(kNameTaken));
  return service->create_user(user, full_name, administrator);
}

Result set_password(std::string_view user, const base::SecretBuffer& password) {
  auto service = backend();
  // The password is judged first, so a weak one is reported before the user name is looked at.
  if (!is_acceptable_password(password)) return std::unexpected(std::string(kWeakPassword));
  if (auto ok = check_existing(*service, user); !ok) return ok;
  return service->set_password(user, password);
}

// The uid must be the one the caller saw when choosing the account. A mismatch stops here, and the
// backend compares again just before it deletes, since the database may change in between.
Result delete_user(std::string_view user, std::uint64_t uid, bool remove_files) {
  auto service = backend();
  if (!is_portable_user_name(user)) return std::unexpected(std::string(kBadUserName));
  auto database = service->account_database();
  if (!database) return std::unexpected(database.error());
  const auto entry = find_passwd_entry(database->passwd, user);
  if (!entry) return std::unexpected(std::string(kNoSuchUser));
  if (entry->uid != uid) return std::unexpected(std::string(kUidChanged));
  return service->delete_user(user, uid, remove_files);
}

// Existence is settled first, so an unknown user gives kNoSuchUser instead of a tool's own
// message.
Result set_role(std::string_view user, bool administrator) {
  auto service = backend();
  if (auto ok = check_existing(*service, user); !ok) return ok;
  return service->set_role(user, administrator);
}

// The account is looked up in the passwd text first, so an unknown user is refused before the
// daemon is asked.
Result set_automatic_login(std::string_view user, bool enabled) {
  auto service = backend();
  if (auto ok = check_existing(*service, user); !ok) return ok;
  return service->set_automatic_login(user, enabled);
}

}  // namespace os_actions::users
