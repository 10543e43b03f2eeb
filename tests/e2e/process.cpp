/*
 * Starts a child with posix_spawn, collects its standard output through a pipe and reads /proc to
 * tell which processes still run. Reads go through `fill`, which adds what the pipe holds to one
 * buffer that `wait_line` and `read_all` both consume, so text taken by one is gone for the other.
 * `wait_exit` reaps the child and keeps its status; from then on neither `signal` nor the
 * destructor touches the process id, which the kernel may have given to another process.
 */
#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

extern char** environ;

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative: poll takes a negative timeout as waiting without end, so a deadline 5 ms past
// gives 0.
std::chrono::milliseconds left_until(Clock::time_point end) {
  return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, const Env& env, const std::optional<std::string>& log) {
  std::vector<std::string> env_store;
  for (const auto& [name, value] : env) env_store.push_back(name + "=" + value);
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [n, v] : env) replaced = replaced || n == name;
    if (!replaced) env_store.push_back(entry);
  }
  // Pointers are taken only once `env_store` is complete, since a further push_back could move the
  // strings they point into.
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_store = argv;
  std::vector<char*> args;
  for (auto& a : arg_store) args.push_back(a.data());
  args.push_back(nullptr);

  int fds[2] = {-1, -1};
  // Close-on-exec keeps both pipe ends out of the child; the copy dup2 makes on its standard
  // output lacks the flag and stays open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (log) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log->c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // The child starts with no signal blocked, whatever this test process does.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  // posix_spawn does not search PATH, so argv[0] has to be a path, such as `find_on_path` returns.
  if (posix_spawn(&m_pid, args[0], &actions, &attr, args.data(), envp.data()) != 0) m_pid = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // With this process's write end closed, a read reports the end once the last copy held by the
  // child or its descendants is closed.
  m_out = fds[0];
}

Process::~Process() {
  if (m_pid > 0 && !m_status) {
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  if (m_out >= 0) ::close(m_out);
}

// False only when the output has ended; a timeout returns true with nothing added, so callers
// check their own deadline.
bool Process::fill(std::chrono::milliseconds timeout) {
  if (m_out < 0) return false;
  pollfd p{m_out, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return true;
  char chunk[4096];
  const ssize_t n = ::read(m_out, chunk, sizeof chunk);
  if (n <= 0) {
    ::close(m_out);
    m_out = -1;
    return false;
  }
  m_buffer.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::optional<std::string> Process::wait_line(const std::string& prefix, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    // Lines without the prefix are dropped for good. An unfinished last line stays in the buffer
    // for a later call.
    for (std::size_t nl; (nl = m_buffer.find('\n')) != std::string::npos;) {
      std::string line = m_buffer.substr(0, nl);
      m_buffer.erase(0, nl + 1);
      if (line.rfind(prefix, 0) == 0) return line;
    }
    if (Clock::now() >= end || !fill(left_until(end))) return std::nullopt;
  }
}

std::string Process::read_all(std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (Clock::now() < end && fill(left_until(end))) {
  }
  // On a timeout this is what came so far; the buffer is left empty for the next call.
  return std::exchange(m_buffer, {});
}

void Process::signal(int sig) const {
  if (m_pid > 0 && !m_status) ::kill(m_pid, sig);
}

std::optional<int> Process::wait_exit(std::chrono::milliseconds timeout) {
  if (m_status || m_pid <= 0) return m_status;
  const auto end = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_status = status;
      return m_status;
    }
    if (Clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Finished run(const std::vector<std::string>& argv, const Env& env, std::chrono::milliseconds timeout) {
  Process p(argv, env);
  Finished f;
  // Output is drained before the wait, because a child blocked on a full pipe would never exit. If
  // it outlasts the further 2 s, the status stays empty and `p`'s destructor kills it.
  f.out = p.read_all(timeout);
  f.status = p.wait_exit(std::chrono::milliseconds(2000));
  return f;
}

std::optional<std::string> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Decodes the raw wait status: 256 gives "exit 1", 9 gives "signal 9".
std::string describe_end(const std::optional<int>& status) {
  if (!status) return "still running";
  if (WIFEXITED(*status)) return "exit " + std::to_string(WEXITSTATUS(*status));
  if (WIFSIGNALED(*status)) return "signal " + std::to_string(WTERMSIG(*status));
  return "status " + std::to_string(*status);
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {

// The name, state and parent in /proc/<pid>/stat; none when it cannot be read.
struct Stat {
  std::string name;
  char state = 0;
  pid_t parent = 0;
};
std::optional<Stat> stat_of(const std::filesystem::path& proc_dir) {
  std::ifstream stat(proc_dir / "stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  const auto open = line.find('(');
  // The name may itself hold spaces or parentheses, so it ends at the last one: "42 (a) b) S 7 1"
  // gives name "a) b", state S, parent 7.
  const auto close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 4 >= line.size()) return std::nullopt;
  Stat out;
  out.name = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 2));
  rest >> out.state >> out.parent;
  return out;
}

}  // namespace

std::vector<pid_t> children_named(pid_t parent, std::string_view name) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string id = entry.path().filename().string();
    if (id.empty() || !std::isdigit(static_cast<unsigned char>(id[0]))) continue;
    const auto stat = stat_of(entry.path());
    // The kernel cuts this name to 15 characters, so a longer `name` matches nothing. A process
    // that vanished during the scan has no stat and is skipped.
    if (stat && stat->name == name && stat->parent == parent && stat->state != 'Z') {
      out.push_back(static_cast<pid_t>(std::stol(id)));
    }
  }
  return out;
}

bool still_runs(pid_t pid) {
  const auto stat = stat_of(std::filesystem::path("/proc") / std::to_string(pid));
  return stat && stat->state != 'Z' && stat->state != 'X';
}

}  // namespace e2e
