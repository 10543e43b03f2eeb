// The Users section on the machine's own accounts daemon: the built program, with no simulated
// device, finds accounts-daemon on a private system bus and serves the accounts it reports. All
// of it runs in a private mount namespace whose /etc holds a fixture's account files, with empty
// /var/lib/AccountsService and /var/log, so what the daemon and the account tools write stays
// there and the host's login files are the same byte for byte afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "harness/host_files.hpp"
#include "harness/peer_guard.hpp"
#include "harness/private_namespace.hpp"
#include "os_actions/testing/private_bus.hpp"
#include "serving.hpp"

namespace e2e {
namespace accounts_daemon_test {

namespace fs = std::filesystem;

constexpr auto kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

// Two people who sign in, a service account with a login id but no shell, and the system's own;
// polkitd is there for polkit, which gives up root for it.
constexpr const char* kPasswd =
    "root:x:0:0:root:/root:/bin/bash\n"
    "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
    "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
    "polkitd:x:996:996:polkit:/nonexistent:/usr/sbin/nologin\n"
    "sam:x:1001:1001:Sam Rivers,,,:/home/sam:/bin/bash\n"
    "robin:x:1002:1002:Robin Vale,,,:/home/robin:/bin/bash\n"
    "backup-svc:x:1003:1003:Backups:/var/backups:/usr/sbin/nologin\n";
constexpr const char* kGroup =
    "root:x:0:\n"
    "daemon:x:1:\n"
    "sudo:x:27:\n"
    "users:x:100:\n"
    "nogroup:x:65534:\n"
    "polkitd:x:996:\n"
    "sam:x:1001:\n"
    "robin:x:1002:\n"
    "backup-svc:x:1003:\n";
constexpr const char* kShadow =
    "root:*:19000:0:99999:7:::\n"
    "daemon:*:19000:0:99999:7:::\n"
    "nobody:*:19000:0:99999:7:::\n"
    "polkitd:!:19000::::::\n"
    "sam:*:19000:0:99999:7:::\n"
    "robin:*:19000:0:99999:7:::\n"
    "backup-svc:*:19000:0:99999:7:::\n";
constexpr const char* kGshadow =
    "root:*::\n"
    "daemon:*::\n"
    "sudo:*::\n"
    "users:*::\n"
    "nogroup:*::\n"
    "polkitd:!::\n"
    "sam:!::\n"
    "robin:!::\n"
    "backup-svc:!::\n";

constexpr const char* kBusctl = "/usr/bin/busctl";

// Every "settings.user:" resource in a `--json list` answer.
void collect_users(const nlohmann::json& node, std::set<std::string>& out) {
  if (node.is_object()) {
    if (auto id = node.find("id"); id != node.end() && id->is_string()) {
      const auto text = id->get<std::string>();
      if (text.starts_with("settings.user:")) out.insert(text);
    }
    for (const auto& [key, value] : node.items()) collect_users(value, out);
  } else if (node.is_array()) {
    for (const auto& value : node) collect_users(value, out);
  }
}

// The daemon's own reading of an account's automatic login ("b true" / "b false"), through busctl
// on the same bus.
std::string automatic_login(const std::string& address, const std::string& user) {
  const auto found = run({kBusctl, "--address=" + address, "call", "org.freedesktop.Accounts", "/org/freedesktop/Accounts",
                          "org.freedesktop.Accounts", "FindUserByName", "s", user},
                         {}, std::chrono::seconds(30));
  const auto quote = found.out.find('"');
  if (found.status != 0 || quote == std::string::npos) return "no account: " + found.out;
  const std::string path = found.out.substr(quote + 1, found.out.rfind('"') - quote - 1);
  auto got = run({kBusctl, "--address=" + address, "get-property", "org.freedesktop.Accounts", path,
                  "org.freedesktop.Accounts.User", "AutomaticLogin"},
                 {}, std::chrono::seconds(30));
  while (!got.out.empty() && got.out.back() == '\n') got.out.pop_back();
  return got.out;
}

// The sudo line of the namespace's /etc/group lists `user`.
bool in_sudo(const std::string& user) {
  std::stringstream groups(file_text("/etc/group"));
  for (std::string line; std::getline(groups, line);) {
    if (!line.starts_with("sudo:")) continue;
    std::stringstream members(line.substr(line.rfind(':') + 1));
    for (std::string member; std::getline(members, member, ',');) {
      if (member == user) return true;
    }
  }
  return false;
}

TEST(UsersOnTheAccountsDaemon, TheSectionListsTheDaemonsAccountsAndEachRequestEndsAsTheDaemonAnswers) {
  ZORV_REQUIRE_ROOT("to lay fixture account files over /etc in a private namespace");
  ZORV_REQUIRE_PEER(fs::exists(os_actions::testing::accounts_daemon().program), "the accountsservice package is not installed (no accounts-daemon)");
  ZORV_REQUIRE_PEER(fs::exists("/usr/sbin/usermod"), "the passwd package is not installed (no usermod)");
  const auto host_before = harness::snapshot(harness::login_files());

  harness::NamespaceOptions options;
  options.private_etc = true;
  options.etc_files = {{"passwd", kPasswd}, {"group", kGroup}, {"shadow", kShadow, kOwnerOnly}, {"gshadow", kGshadow, kOwnerOnly}};
  options.empty_folders = {"/var/lib/AccountsService", "/var/log", "/var/mail", "/var/spool/mail"};
  options.silent_dev_log = true;
  const auto run_in = harness::run_in_private_namespace(options, [&] {
    auto started = os_actions::testing::PrivateBus::start();
    if (!started) throw harness::PeerMissing{started.error()};
    auto bus = std::move(*started);
    auto accounts = bus->start_daemon(os_actions::testing::accounts_daemon());
    if (!accounts) throw harness::PeerMissing{accounts.error()};

    SettingsHome home;
    Env env{{"ZORV_UI_BACKEND", "headless"}, {"ZORV_HEADLESS_SERVE", "1"}};
    for (auto& entry : home.machine_services(bus->address())) env.push_back(entry);
    for (auto& entry : home.env()) {
      if (std::ranges::none_of(env, [&](const auto& given) { return given.first == entry.first; })) env.push_back(entry);
    }
    const fs::path log = home.dir() / "settings.log";
    auto settings = std::make_unique<Process>(std::vector<std::string>{ZORV_SETTINGS_BINARY}, env, log.string());
    ASSERT_TRUE(settings->started());
    ASSERT_TRUE(home.wait_for_socket(*settings)) << "the program never opened its action socket";
    ASSERT_TRUE(eventually([&] { return file_text(log).find("device=\"accounts daemon\"") != std::string::npos; },
                           std::chrono::seconds(20)))
        << file_text(log);

    // Exactly the fixture's two people: neither the service account nor the system's own.
    std::set<std::string> listed;
    const std::set<std::string> people = {"settings.user:robin", "settings.user:sam"};
    ASSERT_TRUE(eventually(
        [&] {
          listed.clear();
          collect_users(nlohmann::json::parse(home.action({"--json", "list", "settings.section:users"}).out, nullptr, false),
                        listed);
          return listed == people;
        },
        std::chrono::seconds(20)))
        << fmt::format("{}", fmt::join(listed, " "));

    const auto described = [&](const std::string& user) { return home.action({"--json", "list", "settings.user:" + user}).out; };
    const auto autologin = [&](const std::string& user) {
      return run({ZORV_ACTION_BINARY, "invoke", "--confirm", "settings.user:" + user, "set-autologin"}, home.env(),
                 std::chrono::seconds(150));
    };
    ASSERT_EQ(automatic_login(bus->address(), "sam"), "b false");
    EXPECT_NE(described("sam").find("Enable automatic login"), std::string::npos) << described("sam");

    // Without polkit on the bus the daemon refuses the change, and the program says so.
    const auto refused = autologin("sam");
    EXPECT_NE(refused.status, 0) << refused.out;
    ASSERT_FALSE(lines_of(refused.out).empty());
    EXPECT_EQ(lines_of(refused.out).back().rfind("failed: ", 0), 0u) << refused.out;
    EXPECT_NE(refused.out.find("Not authorized"), std::string::npos) << "the daemon's own refusal: " << refused.out;
    EXPECT_EQ(automatic_login(bus->address(), "sam"), "b false");
    EXPECT_NE(described("sam").find("Enable automatic login"), std::string::npos) << described("sam");

    // The next request is taken: the account tool makes robin an administrator in the namespace's /etc.
    const auto made = run({ZORV_ACTION_BINARY, "invoke", "--confirm", "settings.user:robin", "set-admin"}, home.env(),
                          std::chrono::seconds(150));
    ASSERT_FALSE(lines_of(made.out).empty());
    EXPECT_EQ(lines_of(made.out).back(), "succeeded: User account updated.") << made.out;
    EXPECT_TRUE(in_sudo("robin")) << file_text("/etc/group");
    EXPECT_FALSE(in_sudo("sam")) << file_text("/etc/group");

    // polkitd on the same bus, with a rule that clears account changes: the daemon takes the
    // change, and the action's title follows its reading.
    auto polkit = bus->start_daemon(os_actions::testing::polkit_allowing("org.freedesktop.accounts."));
    if (!polkit) throw harness::PeerMissing{polkit.error()};
    const auto allowed = autologin("sam");
    ASSERT_FALSE(lines_of(allowed.out).empty());
    EXPECT_EQ(lines_of(allowed.out).back().rfind("succeeded", 0), 0u) << allowed.out << bus->daemon_log(*accounts);
    EXPECT_EQ(automatic_login(bus->address(), "sam"), "b true");
    std::string out;
    EXPECT_TRUE(eventually(
        [&] {
          out = described("sam");
          return out.find("Disable automatic login") != std::string::npos;
        },
        std::chrono::seconds(20)))
        << out;

    settings.reset();
  });
  ZORV_EXPECT_PASSED_IN_NAMESPACE(run_in);
  EXPECT_EQ(harness::differences(host_before, harness::snapshot(harness::login_files())), std::vector<std::string>{})
      << "the daemon or the account tool changed the host's login files";
}

}  // namespace accounts_daemon_test
}  // namespace e2e
