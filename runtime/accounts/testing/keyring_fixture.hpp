#pragma once
// A private Secret Service for tests: its own session bus and a gnome-keyring daemon whose login
// collection is unlocked with a throwaway password. The process's DBUS_SESSION_BUS_ADDRESS, HOME
// and XDG_DATA_HOME point into a temporary folder while it lives; both daemons are stopped and
// reaped by their ids, and the old environment is put back, when it is dropped.
//
//   auto keyring = accounts::testing::Keyring::start();
//   ZORV_REQUIRE_PEER(keyring, keyring.error());
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "accounts/key_custody.hpp"
#include "harness/peer_guard.hpp"

extern char** environ;

namespace accounts::testing {

class Keyring {
 public:
  static std::expected<std::unique_ptr<Keyring>, std::string> start() {
    std::unique_ptr<Keyring> k(new Keyring());
    if (auto r = k->boot(); !r) return std::unexpected(fmt::format("Secret Service test daemon unavailable: {}", r.error()));
    return k;
  }

  ~Keyring() {
    stop();
    restore_env();
    std::error_code ec;
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
  }
  Keyring(const Keyring&) = delete;
  Keyring& operator=(const Keyring&) = delete;

  // Stops both daemons; the environment keeps pointing at the dead bus, so the service is then
  // "not answering".
  void stop() {
    thaw();
    for (pid_t* pid : {&m_keyring_pid, &m_bus_pid}) {
      if (*pid <= 0) continue;
      ::kill(*pid, SIGTERM);
      int status = 0;
      bool gone = false;
      for (int i = 0; i < 200 && !gone; ++i) {
        gone = ::waitpid(*pid, &status, WNOHANG) == *pid;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (!gone) {
        ::kill(*pid, SIGKILL);
        ::waitpid(*pid, &status, 0);
      }
      *pid = -1;
    }
  }

  [[nodiscard]] const std::filesystem::path& dir() const { return m_dir; }

  // The keyring daemon stops answering while its bus still runs: every call to the Secret Service
  // waits for its own time limit. `thaw` lets it go on.
  void freeze() {
    if (m_keyring_pid > 0 && !m_frozen) m_frozen = ::kill(m_keyring_pid, SIGSTOP) == 0;
  }
  void thaw() {
    if (m_keyring_pid > 0 && m_frozen) (void)::kill(m_keyring_pid, SIGCONT);
    m_frozen = false;
  }

 private:
  Keyring() = default;

  void set_env(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
  }
  void restore_env() {
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
    m_saved.clear();
  }

  // Starts a program with the given standard input text; its standard output goes to `out_fd`
  // when given, else to a log file.
  std::expected<pid_t, std::string> spawn(const std::vector<std::string>& argv, const std::string& input,
                                          int out_fd) {
    const auto program = harness::find_tool(argv.front());
    if (!program) return std::unexpected(program.error());
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(std::string("no pipe"));
    std::vector<char*> args;
    args.push_back(const_cast<char*>(program->c_str()));
    for (std::size_t i = 1; i < argv.size(); ++i) args.push_back(const_cast<char*>(argv[i].c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    const std::string log = (m_dir / "daemons.log").string();
    if (out_fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (rc == 0 && !input.empty()) (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
    if (rc != 0) return std::unexpected(fmt::format("could not start {}", argv[0]));
    return pid;
  }

  std::expected<void, std::string> boot() {
    std::string templ = (std::filesystem::temp_directory_path() / "zorv-keyring-XXXXXX").string();
    if (!::mkdtemp(templ.data())) return std::unexpected(std::string("no temporary folder"));
    m_dir = templ;
    std::filesystem::create_directories(m_dir / "data");
    std::filesystem::create_directories(m_dir / "run");
    std::filesystem::permissions(m_dir / "run", std::filesystem::perms::owner_all);
    set_env("XDG_RUNTIME_DIR", (m_dir / "run").string());
    set_env("HOME", m_dir.string());
    set_env("XDG_DATA_HOME", (m_dir / "data").string());

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(std::string("no pipe"));
    // Only the address is asked for: the pipe is closed once it is read, and a later line would
    // end the daemon with SIGPIPE.
    // A bus of the test's own with no service activation: the session bus's standard service
    // folders would let the readiness probe start a second keyring daemon, one without the
    // unlocked login collection, whenever it asks before ours has taken the name.
    const auto config = m_dir / "bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path=" << (m_dir / "bus").string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>";
    auto bus = spawn({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1"}, "", out[1]);
    ::close(out[1]);
    if (!bus) {
      ::close(out[0]);
      return std::unexpected(bus.error());
    }
    m_bus_pid = *bus;
    std::string address;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address.push_back(c);
    ::close(out[0]);
    if (address.empty()) return std::unexpected(std::string("dbus-daemon printed no address"));
    set_env("DBUS_SESSION_BUS_ADDRESS", address);

    auto keyring = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                         "throwaway-test-password", -1);
    if (!keyring) return std::unexpected(keyring.error());
    m_keyring_pid = *keyring;

    // Ready once the service answers with an unlocked default collection.
    auto probe = secret_service_custody(m_dir / "probe");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string why;
    while (std::chrono::steady_clock::now() < end) {
      KeyLookup got = probe->load();
      if (got.status != KeyLookup::Status::unavailable) return {};
      why = got.why;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::unexpected(fmt::format("the service did not come up: {}", why));
  }

  std::filesystem::path m_dir;
  pid_t m_bus_pid = -1;
  pid_t m_keyring_pid = -1;
  bool m_frozen = false;
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

}  // namespace accounts::testing
