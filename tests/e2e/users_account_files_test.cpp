// The Users section on the account files alone: the built program, with no simulated device
// named and no accounts daemon on any bus, lists the accounts of /etc/passwd and changes them
// with the system's account tools. All of it runs in a private mount namespace whose /etc holds
// a fixture's account files (people named unlike any simulated account), with /run and the mail
// and log folders empty, so the host's login files are the same byte for byte afterwards.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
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
#include "serving.hpp"

namespace e2e {
namespace users_account_files_test {

namespace fs = std::filesystem;

constexpr auto kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

// Two people who sign in, a service account with a login id but no shell, and the system's own.
constexpr const char* kPasswd =
    "root:x:0:0:root:/root:/bin/bash\n"
    "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
    "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
    "noor:x:1001:1001:Noor Haddad,,,:/home/noor:/bin/bash\n"
    "tomas:x:1002:1002:Tomas Berg,,,:/home/tomas:/bin/bash\n"
    "backup-svc:x:1003:1003:Backups:/var/backups:/usr/sbin/nologin\n";
constexpr const char* kGroup =
    "root:x:0:\n"
    "daemon:x:1:\n"
    "sudo:x:27:\n"
    "users:x:100:\n"
    "nogroup:x:65534:\n"
    "noor:x:1001:\n"
    "tomas:x:1002:\n"
    "backup-svc:x:1003:\n";
constexpr const char* kShadow =
    "root:*:19000:0:99999:7:::\n"
    "daemon:*:19000:0:99999:7:::\n"
    "nobody:*:19000:0:99999:7:::\n"
    "noor:*:19000:0:99999:7:::\n"
    "tomas:*:19000:0:99999:7:::\n"
    "backup-svc:*:19000:0:99999:7:::\n";
constexpr const char* kGshadow =
    "root:*::\n"
    "daemon:*::\n"
    "sudo:*::\n"
    "users:*::\n"
    "nogroup:*::\n"
    "noor:!::\n"
    "tomas:!::\n"
    "backup-svc:!::\n";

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

// The namespace's /etc/group "sudo" line lists `user`.
bool sudo_lists(const std::string& user) {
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
// The namespace's /etc/passwd holds an account named `user`.
bool has_passwd_line(const std::string& user) {
  std::stringstream passwd(file_text("/etc/passwd"));
  for (std::string line; std::getline(passwd, line);) {
    if (line.starts_with(user + ":")) return true;
  }
  return false;
}

// The built program serving with no simulated device and buses where nothing answers.
class Serving {
 public:
  explicit Serving(const SettingsHome& home) : m_home(home), m_log(home.dir() / "settings.log") {
    Env env{{"ZORV_UI_BACKEND", "headless"}, {"ZORV_HEADLESS_SERVE", "1"}};
    for (auto& entry : home.machine_services()) env.push_back(entry);
    for (auto& entry : home.env()) {
      if (std::ranges::none_of(env, [&](const auto& given) { return given.first == entry.first; })) env.push_back(entry);
    }
    m_process = std::make_unique<Process>(std::vector<std::string>{ZORV_SETTINGS_BINARY}, env, m_log.string());
  }
  bool ready() { return m_process->started() && m_home.wait_for_socket(*m_process); }
  // Stops the program as the session does, and answers whether it ended within the limit.
  bool stop() {
    m_process->signal(SIGTERM);
    return m_process->wait_exit(std::chrono::seconds(30)).has_value();
  }
  std::string log() const { return file_text(m_log); }
  std::set<std::string> listed() const {
    std::set<std::string> out;
    collect_users(nlohmann::json::parse(m_home.action({"--json", "list", "settings.section:users"}).out, nullptr, false),
                  out);
    return out;
  }
  // The item's own listing: its actions' titles follow the account's state.
  std::string described(const std::string& user) const {
    return m_home.action({"--json", "list", "settings.user:" + user}).out;
  }
  Finished invoke(const std::string& user, const std::string& action) const {
    return run({ZORV_ACTION_BINARY, "invoke", "--confirm", "settings.user:" + user, action}, m_home.env(),
               std::chrono::seconds(150));
  }

 private:
  const SettingsHome& m_home;
  fs::path m_log;
  std::unique_ptr<Process> m_process;
};

std::string last_line(const Finished& run) {
  const auto lines = lines_of(run.out);
  return lines.empty() ? std::string() : lines.back();
}

TEST(UsersOnTheAccountFiles, WithoutTheAccountsDaemonTheFilesAreListedAndChangedAndOnlyAutomaticLoginIsRefused) {
  ZORV_REQUIRE_ROOT("to lay fixture account files over /etc in a private namespace");
  ZORV_REQUIRE_PEER(fs::exists("/usr/sbin/usermod") && fs::exists("/usr/sbin/userdel"),
                    "the passwd package is not installed (no usermod or userdel)");
  const auto host_before = harness::snapshot(harness::login_files());

  harness::NamespaceOptions options;
  options.private_etc = true;
  options.etc_files = {{"passwd", kPasswd}, {"group", kGroup}, {"shadow", kShadow, kOwnerOnly}, {"gshadow", kGshadow, kOwnerOnly}};
  options.empty_folders = {"/run", "/var/lib/AccountsService", "/var/log", "/var/mail", "/var/spool/mail"};
  options.silent_dev_log = true;
  const auto run_in = harness::run_in_private_namespace(options, [&] {
    SettingsHome home;
    const std::set<std::string> people = {"settings.user:noor", "settings.user:tomas"};
    {
      Serving settings(home);
      ASSERT_TRUE(settings.ready()) << "the program never opened its action socket\n" << settings.log();
      std::set<std::string> listed;
      ASSERT_TRUE(eventually([&] { return (listed = settings.listed()) == people; }, std::chrono::seconds(30)))
          << fmt::format("{}", fmt::join(listed, " ")) << "\n" << settings.log();
      EXPECT_NE(settings.log().find("subject=users device=\"account files\""), std::string::npos) << settings.log();
      EXPECT_TRUE(eventually([&] {
        return settings.log().find("subject=\"accounts daemon\" device=unavailable") != std::string::npos;
      })) << settings.log();

      // Automatic login is not known without the daemon: it is not offered, and a request for it
      // is refused, naming the accounts service.
      const std::string noor = settings.described("noor");
      EXPECT_NE(noor.find("Make administrator"), std::string::npos) << noor;
      EXPECT_EQ(noor.find("automatic login"), std::string::npos) << noor;
      const auto autologin = settings.invoke("noor", "set-autologin");
      EXPECT_NE(autologin.status, 0) << autologin.out;
      EXPECT_TRUE(last_line(autologin).starts_with("failed: The accounts service is not available on this device: "))
          << autologin.out;

      const auto made = settings.invoke("noor", "set-admin");
      EXPECT_EQ(last_line(made), "succeeded: User account updated.") << made.out;
      EXPECT_TRUE(sudo_lists("noor")) << file_text("/etc/group");
      EXPECT_FALSE(sudo_lists("tomas")) << file_text("/etc/group");

      const auto removed = settings.invoke("tomas", "remove-keep-files");
      EXPECT_EQ(last_line(removed).rfind("succeeded", 0), 0u) << removed.out;
      EXPECT_FALSE(has_passwd_line("tomas")) << file_text("/etc/passwd");
      EXPECT_TRUE(has_passwd_line("noor")) << file_text("/etc/passwd");
      EXPECT_TRUE(settings.stop()) << settings.log();
    }
    // A new start reads the files as the tools left them.
    Serving again(home);
    ASSERT_TRUE(again.ready()) << again.log();
    std::set<std::string> listed;
    EXPECT_TRUE(eventually([&] { return (listed = again.listed()) == std::set<std::string>{"settings.user:noor"}; },
                           std::chrono::seconds(30)))
        << fmt::format("{}", fmt::join(listed, " "));
    EXPECT_NE(again.described("noor").find("Make standard user"), std::string::npos) << again.described("noor");
  });
  ZORV_EXPECT_PASSED_IN_NAMESPACE(run_in);
  EXPECT_EQ(harness::differences(host_before, harness::snapshot(harness::login_files())), std::vector<std::string>{})
      << "the account tools changed the host's login files";
}

}  // namespace users_account_files_test
}  // namespace e2e
