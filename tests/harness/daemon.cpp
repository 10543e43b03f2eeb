/*
 * Runs a program as a child in its own process group and takes it down again. start() forks,
 * learns through a pipe whether exec worked, and returns an object holding the pid. running() and
 * stop() reap that child and set the pid to -1, after which both do nothing. wait_until() and
 * log_tail() help callers wait for a daemon and quote its log when it fails.
 */
#include "harness/daemon.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace harness {

using namespace std::chrono_literals;

std::expected<Daemon, std::string> Daemon::start(const std::vector<std::string>& argv, const std::filesystem::path& log,
                                                 const std::vector<std::pair<std::string, std::string>>& env) {
  if (argv.empty() || argv.front().empty() || argv.front().front() != '/') {
    return std::unexpected(fmt::format("not an absolute program path: {}", argv.empty() ? "" : argv.front()));
  }
  // Everything the child needs is made before fork: after it only async-signal-safe calls run.
  std::vector<std::string> env_text;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    // The "=" keeps names exact: an override for PATH drops "PATH=/bin" but keeps "PATHEXT=x".
    for (const auto& [name, value] : env) replaced = replaced || entry.starts_with(name + "=");
    if (!replaced) env_text.emplace_back(entry);
  }
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  // Pointers are taken only once env_text is complete; growing it later could move the strings and
  // leave them dangling.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (out < 0) return std::unexpected(fmt::format("cannot open {}: {}", log.string(), std::strerror(errno)));
  const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    ::close(out);
    ::close(null_in);
    return std::unexpected(std::string("no pipe"));
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come, so a changed parent
    // pid ends the child here.
    if (::getppid() != parent) ::_exit(127);
    ::setpgid(0, 0);
    // The signal mask survives exec; an inherited block on SIGTERM would make stop() wait out its
    // whole grace.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(null_in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::execve(argp[0], argp.data(), envp.data());
    const int err = errno;
    (void)!::write(ready[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(out);
  ::close(null_in);
  ::close(ready[1]);
  if (pid < 0) {
    ::close(ready[0]);
    return std::unexpected(fmt::format("cannot fork: {}", std::strerror(errno)));
  }
  // The pipe closes on a successful exec; an error number arrives when exec failed.
  int err = 0;
  // Blocks until exec succeeds or fails. The parent's own write end must be closed first, or end
  // of file would not come.
  const bool failed = ::read(ready[0], &err, sizeof err) == static_cast<ssize_t>(sizeof err);
  ::close(ready[0]);
  if (failed) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return std::unexpected(fmt::format("could not start {}: {}", argv.front(), std::strerror(err)));
  }
  return Daemon(pid);
}

Daemon::Daemon(Daemon&& other) noexcept : m_pid(std::exchange(other.m_pid, -1)) {}

Daemon& Daemon::operator=(Daemon&& other) noexcept {
  if (this != &other) {
    stop();
    m_pid = std::exchange(other.m_pid, -1);
  }
  return *this;
}

Daemon::~Daemon() { stop(); }

bool Daemon::running() {
  if (m_pid <= 0) return false;
  int status = 0;
  if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
    m_pid = -1;
    return false;
  }
  return true;
}

void Daemon::stop() {
  // Without a child m_pid is -1, and negating it would aim the signals below at process 1.
  if (m_pid <= 0) return;
  ::kill(-m_pid, SIGCONT);
  ::kill(-m_pid, SIGTERM);
  // 100 polls 20 ms apart give about 2 seconds of grace. SIGCONT was sent too because a stopped
  // process cannot act on SIGTERM.
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
      ::kill(-m_pid, SIGKILL);  // anything it left in its group
      m_pid = -1;
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
  ::kill(-m_pid, SIGKILL);
  int status = 0;
  ::waitpid(m_pid, &status, 0);
  m_pid = -1;
}

bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Tested before the deadline, so even a zero timeout gets one try; a slow check can overrun
    // the timeout.
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
}

std::string log_tail(const std::filesystem::path& log, std::size_t bytes) {
  std::ifstream in(log, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With 2500 bytes and a limit of 2000, the first 500 go. A file that cannot be opened gives an
  // empty string.
  if (text.size() > bytes) text.erase(0, text.size() - bytes);
  return text;
}

}  // namespace harness
