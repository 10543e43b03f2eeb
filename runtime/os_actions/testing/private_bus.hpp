#pragma once
// A private message bus for tests: a dbus-daemon of its own on a socket in a temporary folder,
// open to every connection of the test's user, and stand-in services put on it through sd-bus,
// each answered on a thread of its own, as the machine's daemons answer on the system bus. A test
// points a program at it (DBUS_SYSTEM_BUS_ADDRESS, or the address in a call) and may stop the
// daemon with SIGSTOP to see what waits on a bus that accepts connections and never answers.
//
// The machine's own daemons (the accounts daemon, power-profiles-daemon, fwupd, polkitd) start on
// it as well: each is ready once it owns its name, keeps what it writes in folders of the test's,
// and is stopped (or frozen) by its pid, so nothing of the machine's is signalled by name.
//
//   auto bus = os_actions::testing::PrivateBus::start();
//   ASSERT_TRUE(bus) << bus.error();
//   auto service = os_actions::testing::BusService::start((*bus)->address(), [&](sd_bus* b) { ... });
//   auto ppd = (*bus)->start_daemon({.program = "/usr/libexec/power-profiles-daemon",
//                                    .bus_name = "net.hadess.PowerProfiles"});
//   ZORV_REQUIRE_PEER(ppd, ppd.error());  // fails under CI when the daemon does not start
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/bounded_command.hpp"

namespace os_actions::testing {

// One of the machine's daemons, started on a private bus.
struct BusDaemon {
  std::string program;  // absolute path
  std::vector<std::string> args = {};
  // The well-known name it owns once it serves; it counts as started only then.
  std::string bus_name;
  // Variables beyond the bus address (which always points at the private bus).
  std::vector<std::pair<std::string, std::string>> env = {};
  // Folders the daemon writes its state to that the test must not reach the host's: each one
  // that exists gets an empty tmpfs in a mount namespace of the daemon's own, so what it writes
  // there is gone with it. A folder that does not exist is left so: the daemon cannot write into it.
  std::vector<std::filesystem::path> empty_folders = {};
  // Files written into those emptied folders before the daemon runs (full path, contents).
  std::vector<std::pair<std::filesystem::path, std::string>> files = {};
  // How long it may take to own its name.
  std::chrono::seconds ready_within{20};
};

class PrivateBus {
 public:
  // How long the daemon may run before its time limit ends it: longer than any test.
  static constexpr std::chrono::minutes kDaemonLimit{30};

  static std::expected<std::unique_ptr<PrivateBus>, std::string> start() {
    std::unique_ptr<PrivateBus> bus(new PrivateBus());
    if (auto started = bus->boot(); !started) return std::unexpected(started.error());
    return bus;
  }

  ~PrivateBus() {
    while (!m_started.empty()) stop_daemon(m_started.begin()->first);
    // A stopped daemon is let go on before it is ended, so nothing that still talks to it is
    // left waiting on a socket nobody reads.
    thaw();
    m_daemon.reset();
    std::error_code ec;
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // "unix:path=…", for DBUS_SYSTEM_BUS_ADDRESS or sd_bus_set_address.
  [[nodiscard]] const std::string& address() const { return m_address; }
  [[nodiscard]] pid_t daemon_pid() const { return m_daemon ? m_daemon->pid() : -1; }

  // The daemon stops answering, its socket still accepting: every caller waits.
  void freeze() {
    if (m_daemon && !m_frozen) m_frozen = ::kill(m_daemon->pid(), SIGSTOP) == 0;
  }
  void thaw() {
    if (m_daemon && m_frozen) (void)::kill(m_daemon->pid(), SIGCONT);
    m_frozen = false;
  }

  // Starts `daemon` on this bus and waits until it owns its name; its pid, or why it did not
  // start (with the end of what it printed).
  std::expected<pid_t, std::string> start_daemon(const BusDaemon& daemon) {
    if (daemon.program.empty() || daemon.program.front() != '/') {
      return std::unexpected(fmt::format("not an absolute program path: {}", daemon.program));
    }
    if (!std::filesystem::exists(daemon.program)) return std::unexpected(fmt::format("{} is not installed", daemon.program));
    const auto log = m_dir / fmt::format("daemon-{}.log", m_started.size() + m_ended_logs.size());
    auto started = spawn(daemon, log);
    if (!started) return std::unexpected(started.error());
    const pid_t pid = *started;
    m_started.emplace(pid, log);
    const auto deadline = std::chrono::steady_clock::now() + daemon.ready_within;
    while (!owned(daemon.bus_name)) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        m_started.erase(pid);
        m_ended_logs.push_back(log);
        return std::unexpected(fmt::format("{} ended before it owned {}: {}", daemon.program, daemon.bus_name, tail(log)));
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        stop_daemon(pid);
        return std::unexpected(fmt::format("{} did not own {} within {}s: {}", daemon.program, daemon.bus_name,
                                           daemon.ready_within.count(), tail(log)));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pid;
  }

  // Ends a daemon this bus started (TERM, a short grace, then KILL), a frozen one too.
  void stop_daemon(pid_t pid) {
    const auto found = m_started.find(pid);
    if (found == m_started.end()) return;
    m_ended_logs.push_back(found->second);
    m_started.erase(found);
    (void)::kill(pid, SIGCONT);
    (void)::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid, &status, WNOHANG) == pid) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    (void)::kill(pid, SIGKILL);
    (void)::waitpid(pid, &status, 0);
  }

  // The daemon stops answering while the bus goes on: its callers wait on it alone.
  [[nodiscard]] bool freeze_daemon(pid_t pid) { return m_started.contains(pid) && ::kill(pid, SIGSTOP) == 0; }
  [[nodiscard]] bool thaw_daemon(pid_t pid) { return m_started.contains(pid) && ::kill(pid, SIGCONT) == 0; }

  // What a daemon this bus started has printed so far.
  [[nodiscard]] std::string daemon_log(pid_t pid) const {
    const auto found = m_started.find(pid);
    return found == m_started.end() ? std::string() : tail(found->second, 1U << 16U);
  }

  // A new empty folder of this bus's, for a daemon's state.
  [[nodiscard]] std::filesystem::path folder(const std::string& name) const {
    const auto path = m_dir / name;
    std::filesystem::create_directories(path);
    return path;
  }

 private:
  PrivateBus() = default;

  std::expected<void, std::string> boot() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zorv-bus-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return std::unexpected(std::string("no temporary folder for the bus"));
    m_dir = tmpl;
    // Daemons that give up root (polkitd) still reach the socket inside.
    std::filesystem::permissions(m_dir, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                            std::filesystem::perms::others_exec);
    const auto config = m_dir / "bus.conf";
    const auto socket = m_dir / "bus";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path=" << socket.string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow user=\"*\"/><allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
                             "</policy></busconfig>";
    auto daemon = bounded_command::Spawned::start("/usr/bin/dbus-daemon",
                                                  {"--nofork", "--config-file=" + config.string()}, std::nullopt,
                                                  bounded_command::kDefaultOutputCap, kDaemonLimit);
    if (!daemon) return std::unexpected(fmt::format("dbus-daemon did not start: {}", daemon.error().text()));
    m_daemon.emplace(std::move(*daemon));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(socket) && std::chrono::steady_clock::now() < deadline) {
      if (m_daemon->try_wait()) return std::unexpected(std::string("dbus-daemon ended before it listened"));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!std::filesystem::exists(socket)) return std::unexpected(std::string("dbus-daemon never listened"));
    m_address = "unix:path=" + socket.string();
    return {};
  }

  // Forks and runs the daemon in a process group of its own, its output to `log`; in a mount
  // namespace of its own when it has folders to empty. Everything the child needs is made before
  // fork: after it only system calls run.
  std::expected<pid_t, std::string> spawn(const BusDaemon& daemon, const std::filesystem::path& log) const {
    std::vector<std::pair<std::string, std::string>> env = daemon.env;
    env.emplace_back("DBUS_SYSTEM_BUS_ADDRESS", m_address);
    std::vector<std::string> env_text;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      const std::string_view entry(*e);
      bool replaced = false;
      for (const auto& given : env) replaced = replaced || entry.starts_with(given.first + "=");
      if (!replaced) env_text.emplace_back(entry);
    }
    for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{daemon.program};
    args.insert(args.end(), daemon.args.begin(), daemon.args.end());
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    std::vector<std::string> emptied;
    for (const auto& folder : daemon.empty_folders) {
      std::error_code ec;
      if (std::filesystem::is_directory(folder, ec)) emptied.push_back(folder.string());
    }
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& [path, contents] : daemon.files) {
      const bool inside = std::ranges::any_of(emptied, [&](const std::string& f) {
        return path.parent_path() == std::filesystem::path(f);
      });
      if (!inside) return std::unexpected(fmt::format("{} is not in a folder emptied for the daemon", path.string()));
      files.emplace_back(path.string(), contents);
    }
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out < 0) return std::unexpected(fmt::format("cannot open {}", log.string()));
    const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The daemon dies with the test, even one that crashes.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      ::setpgid(0, 0);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::dup2(null_in, STDIN_FILENO);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
      if (!emptied.empty()) {
        // What went wrong goes to the log, which the failed start quotes.
        const auto give_up = [](const char* why) {
          (void)!::write(STDERR_FILENO, why, std::char_traits<char>::length(why));
          ::_exit(126);
        };
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
          give_up("no mount namespace for the daemon's folders (needs root)\n");
        }
        for (const auto& folder : emptied) {
          if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
            give_up("cannot empty one of the daemon's folders\n");
          }
        }
        for (const auto& [path, contents] : files) {
          const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
          if (fd < 0 || ::write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size())) {
            give_up("cannot write a file for the daemon\n");
          }
          ::close(fd);
        }
      }
      ::execve(argp[0], argp.data(), envp.data());
      ::_exit(127);
    }
    ::close(out);
    if (null_in >= 0) ::close(null_in);
    if (pid < 0) return std::unexpected(std::string("cannot fork"));
    return pid;
  }

  // Whether `name` has an owner on the bus, asked on a connection of its own.
  [[nodiscard]] bool owned(const std::string& name) const {
    sd_bus* b = nullptr;
    int r = sd_bus_new(&b);
    if (r >= 0) r = sd_bus_set_address(b, m_address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(b, 1);
    if (r >= 0) r = sd_bus_start(b);
    int has = 0;
    if (r >= 0) {
      sd_bus_message* reply = nullptr;
      sd_bus_error error = SD_BUS_ERROR_NULL;
      r = sd_bus_call_method(b, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                             &error, &reply, "s", name.c_str());
      if (r >= 0) r = sd_bus_message_read(reply, "b", &has);
      sd_bus_message_unref(reply);
      sd_bus_error_free(&error);
    }
    sd_bus_close_unref(b);
    return r >= 0 && has != 0;
  }

  static std::string tail(const std::filesystem::path& log, std::size_t bytes = 2000) {
    std::ifstream in(log, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() > bytes) text.erase(0, text.size() - bytes);
    return text;
  }

  std::filesystem::path m_dir;
  std::string m_address;
  std::optional<bounded_command::Spawned> m_daemon;
  bool m_frozen = false;
  std::map<pid_t, std::filesystem::path> m_started;  // the daemons started on this bus, by pid, with their logs
  std::vector<std::filesystem::path> m_ended_logs;
};

// The machine's daemons the tests meet, as they start on a private bus.

// power-profiles-daemon; the profile it was last set to is kept in a folder of its own.
inline BusDaemon power_profiles_daemon() {
  return {.program = "/usr/libexec/power-profiles-daemon",
          .bus_name = "net.hadess.PowerProfiles",
          .empty_folders = {"/var/lib/power-profiles-daemon"}};
}

// accounts-daemon. It reads the account files of /etc and keeps its own in
// /var/lib/AccountsService: a test lays both in a private namespace before it starts it.
inline BusDaemon accounts_daemon() {
  return {.program = "/usr/libexec/accounts-daemon", .bus_name = "org.freedesktop.Accounts"};
}

// fwupd, its state and cache (what systemd would give it as /var/lib/fwupd and /var/cache/fwupd)
// in folders of the bus's. It reads the machine's devices and may take a while to.
inline BusDaemon fwupd_on(const PrivateBus& bus) {
  return {.program = "/usr/libexec/fwupd/fwupd",
          .bus_name = "org.freedesktop.fwupd",
          .env = {{"STATE_DIRECTORY", bus.folder("fwupd-state").string()},
                  {"CACHE_DIRECTORY", bus.folder("fwupd-cache").string()}},
          .empty_folders = {"/var/lib/fwupd", "/var/cache/fwupd"},
          .ready_within = std::chrono::seconds(60)};
}

// polkitd with one rule of the test's, in place of the machine's own: every action whose id
// starts with `action_prefix` is allowed.
inline BusDaemon polkit_allowing(const std::string& action_prefix) {
  return {.program = "/usr/lib/polkit-1/polkitd",
          .args = {"--no-debug"},
          .bus_name = "org.freedesktop.PolicyKit1",
          .empty_folders = {"/etc/polkit-1/rules.d"},
          .files = {{"/etc/polkit-1/rules.d/50-test.rules",
                     fmt::format("polkit.addRule(function(action, subject) {{\n"
                                 "  if (action.id.indexOf(\"{}\") == 0) return polkit.Result.YES;\n"
                                 "}});\n",
                                 action_prefix)}}};
}

// One connection to a bus that serves the objects `setup` put on it, on a thread of its own,
// until it is dropped. Handlers run on that thread.
class BusService {
 public:
  // `setup` adds objects and requests names on the connection before it serves; a negative
  // return (an sd-bus error number) fails the start.
  static std::expected<std::unique_ptr<BusService>, std::string> start(const std::string& address,
                                                                       const std::function<int(sd_bus*)>& setup) {
    std::unique_ptr<BusService> service(new BusService());
    int r = sd_bus_new(&service->m_bus);
    if (r >= 0) r = sd_bus_set_address(service->m_bus, address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(service->m_bus, 1);
    if (r >= 0) r = sd_bus_start(service->m_bus);
    if (r >= 0) r = setup(service->m_bus);
    if (r < 0) return std::unexpected(fmt::format("the stand-in service did not start: error {}", -r));
    service->m_thread = std::thread([s = service.get()] {
      while (!s->m_stop) {
        const int got = sd_bus_process(s->m_bus, nullptr);
        if (got < 0) break;
        if (got == 0) (void)sd_bus_wait(s->m_bus, 50'000);
      }
    });
    return service;
  }

  ~BusService() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    // Not flushed: the bus may be stopped, and what is left unsent no longer matters.
    sd_bus_close_unref(m_bus);
  }
  BusService(const BusService&) = delete;
  BusService& operator=(const BusService&) = delete;

 private:
  BusService() = default;

  sd_bus* m_bus = nullptr;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace os_actions::testing
