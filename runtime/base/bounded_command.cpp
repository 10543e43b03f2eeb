#include "base/bounded_command.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "base/interface_thread.hpp"
#include "base/zeroing_allocator.hpp"

extern char** environ;

namespace bounded_command {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 64 * 1024;
// Without a pidfd the loop wakes this often to ask whether the child has ended.
constexpr int kExitCheckIntervalMs = 10;
// After the child has ended, what it wrote is already sitting in the pipes; drain that, but do
// not keep reading for ever from a descendant that still holds a pipe and keeps writing.
constexpr std::size_t kDrainAfterExitLimit = 16 * 1024 * 1024;
// How long a killed child is given to end before the call stops waiting for it. A child we may
// not signal (a program that made itself root) is not waited for at all.
constexpr std::chrono::milliseconds kStopGrace{500};
// The clauses of the time-limit errors, which `names_time_limit` recognises.
constexpr std::string_view kTimedOutText = " timed out after ";
constexpr std::string_view kStillRunningText = " did not stop at its time limit and may still be running";
// How often the reaper asks whether the children handed to it have ended.
constexpr std::chrono::milliseconds kReaperInterval{100};

std::string errno_text(int error) { return std::system_category().message(error); }

std::string duration_text(std::chrono::milliseconds timeout) {
  const auto ms = timeout.count();
  if (ms % 1000 == 0) {
    const auto s = ms / 1000;
    return fmt::format("{} second{}", s, s == 1 ? "" : "s");
  }
  return fmt::format("{} ms", ms);
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : m_fd(fd) {}
  Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  [[nodiscard]] int get() const { return m_fd; }
  [[nodiscard]] bool open() const { return m_fd >= 0; }
  void reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

std::expected<Pipe, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// A write to a pipe whose reader has gone raises SIGPIPE, which would end the whole program.
// Block it on this thread for the write and swallow the one the write raised, if any.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  const bool already_pending = sigismember(&pending, SIGPIPE) == 1;
  sigset_t old_mask;
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
  const ssize_t written = ::write(fd, data, size);
  const int saved = errno;
  if (written < 0 && saved == EPIPE && !already_pending) {
    const timespec zero{};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  errno = saved;
  return written;
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#endif
  (void)pid;
  return -1;
}

ExitStatus status_from_wait(int wstatus) {
  if (WIFSIGNALED(wstatus)) return ExitStatus{.code = 0, .signal = WTERMSIG(wstatus)};
  return ExitStatus{.code = WEXITSTATUS(wstatus), .signal = 0};
}

// The process and everything below it by parent links, read from /proc. A process that moved
// into a session or group of its own is still its parent's child, so it is found here even
// though a kill of the original group misses it.
std::vector<pid_t> process_tree(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) {
      pid_t child = 0;
      const std::string_view name(entry->d_name);
      if (std::from_chars(name.data(), name.data() + name.size(), child).ptr != name.data() + name.size()) continue;
      char path[64];
      std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(child));
      std::FILE* file = std::fopen(path, "re");
      if (file == nullptr) continue;
      char line[1024];
      const bool read = std::fgets(line, sizeof line, file) != nullptr;
      std::fclose(file);
      if (!read) continue;
      // The command name may hold spaces and parentheses; the fields after its last ')' do not.
      const char* close = std::strrchr(line, ')');
      char state = 0;
      int parent = 0;
      if (close == nullptr || std::sscanf(close + 1, " %c %d", &state, &parent) != 2) continue;
      children.emplace(static_cast<pid_t>(parent), child);
    }
    ::closedir(proc);
  }
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const auto [first, last] = children.equal_range(tree[i]);
    for (auto it = first; it != last; ++it) tree.push_back(it->second);
  }
  return tree;
}

// Children that outlived their kill. They are reaped here once they end, so the caller returns at
// its time limit instead of waiting as long as the child runs, and no zombie is left behind.
class Reaper {
 public:
  static void adopt(pid_t pid) {
    // Never destroyed: its thread outlives the program's static objects.
    static auto& reaper = *new Reaper;
    reaper.add(pid);
  }

 private:
  void add(pid_t pid) {
    std::lock_guard lock(m_mutex);
    m_pids.push_back(pid);
    // A forked copy of the program has the list but not the thread.
    if (m_thread_owner != ::getpid()) {
      try {
        std::thread([this] { run(); }).detach();
        m_thread_owner = ::getpid();
      } catch (const std::system_error&) {
        // The next child handed over tries again; this one stays listed.
      }
    }
    m_wake.notify_one();
  }

  void run() {
    std::unique_lock lock(m_mutex);
    const pid_t owner = ::getpid();
    while (m_thread_owner == owner) {
      m_wake.wait(lock, [&] { return !m_pids.empty(); });
      std::erase_if(m_pids, [](pid_t pid) {
        int wstatus = 0;
        pid_t r;
        do {
          r = ::waitpid(pid, &wstatus, WNOHANG);
        } while (r < 0 && errno == EINTR);
        return r != 0;  // ended and reaped, or no longer ours to wait for
      });
      if (m_pids.empty()) continue;
      lock.unlock();
      std::this_thread::sleep_for(kReaperInterval);
      lock.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::vector<pid_t> m_pids;
  pid_t m_thread_owner = 0;
};

// Ends the child and everything it started that is still attached to it: its original process
// group, and each descendant by id and by the group it leads. The descendants are stopped first
// so none can fork away between the listing and the kill. Groups not led by one of them (the
// caller's own, which a child may join) are never signalled as a whole. False when the child
// itself may not be signalled (it runs as another user now).
bool kill_process_tree(pid_t root) {
  constexpr int kMaxListings = 8;
  std::set<pid_t> found;
  for (int listing = 0; listing < kMaxListings; ++listing) {
    bool fresh = false;
    for (const pid_t p : process_tree(root)) {
      if (found.insert(p).second) {
        ::kill(p, SIGSTOP);
        fresh = true;
      }
    }
    if (!fresh) break;
  }
  ::kill(-root, SIGKILL);
  const pid_t own_group = ::getpgrp();
  bool root_signalled = true;
  for (const pid_t p : found) {
    const pid_t group = ::getpgid(p);
    if (::kill(p, SIGKILL) != 0 && p == root && errno == EPERM) root_signalled = false;
    if (group > 0 && group != own_group && found.contains(group)) ::kill(-group, SIGKILL);
  }
  return root_signalled;
}

// One captured stream. Past the cap the bytes are read and thrown away rather than left in the
// pipe: a child blocked on a full pipe would never end, and its exit status is worth more than
// the rest of its chatter.
struct Capture {
  Fd fd;
  std::string bytes;
  bool truncated = false;

  // Reads what is there now. Returns false once the stream is closed (EOF or error).
  bool read_available(std::size_t cap, std::size_t* budget) {
    std::array<char, kReadChunk> chunk;
    while (fd.open()) {
      const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
      if (n > 0) {
        const std::size_t got = static_cast<std::size_t>(n);
        const std::size_t room = cap > bytes.size() ? cap - bytes.size() : 0;
        bytes.append(chunk.data(), std::min(room, got));
        if (got > room) truncated = true;
        if (budget != nullptr) {
          if (*budget <= got) return true;
          *budget -= got;
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      fd.reset();  // EOF or a read error: nothing more will come
    }
    return false;
  }
};

// The descriptors a child gets as its standard input, output and error; -1 is /dev/null.
struct ChildStreams {
  int in = -1;
  int out = -1;
  int err = -1;
};

// Starts a program bounded by its own limit: in a process group of its own, with default signal
// dispositions and an empty mask, and no descriptor of ours but the three streams.
std::expected<pid_t, int> spawn_limited(const std::string& name, char* const argv[], char* const envp[],
                                        const ChildStreams& streams) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (streams.in >= 0) {
    posix_spawn_file_actions_adddup2(&actions, streams.in, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (streams.out >= 0 && streams.err >= 0) {
    posix_spawn_file_actions_adddup2(&actions, streams.out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, streams.err, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // Our own descriptors are O_CLOEXEC, but other code in the process may have opened some
  // without it; the child gets exactly stdin, stdout and stderr.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A process group of its own, so the time limit can kill everything the program started.
  posix_spawnattr_setpgroup(&attr, 0);
  // Signal dispositions and the mask of the calling thread (SIGPIPE ignored, signals blocked
  // for a worker) must not leak into the program.
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                      POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  // The name holds a slash, so nothing is looked up on PATH.
  const int rc = ::posix_spawn(&pid, name.c_str(), &actions, &attr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

// Starts a program tied to this one: set up as `spawn_limited` does, and asked to be killed by the
// kernel when its parent goes (PR_SET_PDEATHSIG), which posix_spawn cannot ask for. The kernel
// counts the parent's death from the thread that forked, so this runs on `TiedStarter`'s thread,
// which lives as long as the process. Between fork and exec the child only makes system calls.
std::expected<pid_t, int> fork_tied(const std::string& name, char* const argv[], char* const envp[],
                                    const ChildStreams& streams) {
  const Fd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const Fd null_out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!null_in.open() || !null_out.open()) return std::unexpected(errno);
  const int in = streams.in >= 0 ? streams.in : null_in.get();
  const int out = streams.out >= 0 ? streams.out : null_out.get();
  const int err = streams.err >= 0 ? streams.err : null_out.get();
  // The child writes why its exec failed here; an exec that succeeds closes it unwritten.
  auto report = make_pipe();
  if (!report) return std::unexpected(report.error());
  const pid_t parent = ::getpid();
  const long max_fd = std::max(::sysconf(_SC_OPEN_MAX), 1024L);
  // No handler of ours runs in the child before its dispositions are reset.
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  sigset_t old_mask;
  pthread_sigmask(SIG_SETMASK, &all, &old_mask);
  const pid_t pid = ::fork();
  if (pid == 0) {
    int error = 0;
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
      error = errno;
    } else if (::getppid() != parent) {
      // The program ended between the fork and the request: nothing is left to tie to.
      ::_exit(127);
    }
    if (error == 0) {
      (void)::setpgid(0, 0);
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      for (int sig = 1; sig < NSIG; ++sig) (void)::sigaction(sig, &dfl, nullptr);
      if (::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0) {
        error = errno;
      }
    }
    if (error == 0) {
      // Every other descriptor closes at the exec; the report pipe is already marked so.
      if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd < max_fd; ++fd) (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
      }
      (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execve(name.c_str(), argv, envp);
      error = errno;
    }
    (void)!::write(report->write.get(), &error, sizeof error);
    ::_exit(127);
  }
  const int fork_error = errno;
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  report->write.reset();
  if (pid < 0) return std::unexpected(fork_error);
  int child_error = 0;
  ssize_t n = 0;
  do {
    n = ::read(report->read.get(), &child_error, sizeof child_error);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof child_error)) {
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(child_error);
  }
  return pid;
}

// The one thread that starts the children tied to the program. Never destroyed, and never ends
// while the process runs: a child's parent-death signal follows the thread that forked it.
class TiedStarter {
 public:
  using Start = std::function<std::expected<pid_t, int>()>;

  static std::expected<pid_t, int> start(const Start& start) {
    static auto& starter = *new TiedStarter;
    return starter.run(start);
  }

 private:
  std::expected<pid_t, int> run(const Start& start) {
    const std::lock_guard turn(m_turn);
    std::unique_lock lock(m_mutex);
    // A forked copy of the program has the object but not the thread.
    if (m_thread_owner != ::getpid()) {
      try {
        std::thread([this] { serve(); }).detach();
        m_thread_owner = ::getpid();
      } catch (const std::system_error&) {
        return std::unexpected(EAGAIN);
      }
    }
    m_job = &start;
    m_result.reset();
    m_wake.notify_all();
    m_wake.wait(lock, [&] { return m_result.has_value(); });
    return *m_result;
  }

  void serve() {
    std::unique_lock lock(m_mutex);
    const pid_t owner = ::getpid();
    while (m_thread_owner == owner) {
      m_wake.wait(lock, [&] { return m_job != nullptr; });
      m_result = (*std::exchange(m_job, nullptr))();
      m_wake.notify_all();
    }
  }

  std::mutex m_turn;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  const Start* m_job = nullptr;
  std::optional<std::expected<pid_t, int>> m_result;
  pid_t m_thread_owner = 0;
};

// The children tied to the program that have not been let go, each by its pid (the leader of
// its process group) and a pidfd of its own, so a signal never reaches a process that took over
// the number of one already reaped.
class TiedChildren {
 public:
  static TiedChildren& all() {
    static auto& children = *new TiedChildren;
    return children;
  }

  void add(pid_t pid, const Fd& pidfd) {
    const std::lock_guard lock(m_mutex);
    m_children.emplace(pid, Fd(pidfd.open() ? ::fcntl(pidfd.get(), F_DUPFD_CLOEXEC, 0) : -1));
  }
  void remove(pid_t pid) {
    const std::lock_guard lock(m_mutex);
    m_children.erase(pid);
  }
  void end_all() {
    const std::lock_guard lock(m_mutex);
    for (const auto& [pid, pidfd] : m_children) {
#ifdef SYS_pidfd_send_signal
      // Not reaped yet (running, or ended and waiting for its owner): its number still names it
      // and its group, whatever ran under that group is ended too.
      if (pidfd.open() && ::syscall(SYS_pidfd_send_signal, pidfd.get(), 0, nullptr, 0) == 0) {
        (void)::kill(-pid, SIGKILL);
        (void)::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0);
      }
#else
      (void)pid;
      (void)pidfd;
#endif
    }
  }

 private:
  std::mutex m_mutex;
  std::map<pid_t, Fd> m_children;
};

}  // namespace

struct Spawned::Process {
  std::string program;
  pid_t pid = -1;
  bool reaped = false;
  // Listed among the children tied to the program until it is let go here.
  bool tied = false;
  Fd pidfd;
  Fd stdin_fd;
  std::vector<char, base::ZeroingAllocator<char>> stdin_bytes;  // may hold a secret
  std::size_t stdin_written = 0;
  Capture out;
  Capture err;
  std::size_t cap = kDefaultOutputCap;
  std::chrono::milliseconds timeout{};
  Clock::time_point deadline;
  std::optional<Result> result;

  ~Process() {
    if (!reaped && pid > 0) (void)stop();
    if (tied) TiedChildren::all().remove(pid);
  }

  // Waits at most `grace` for the child to end and reaps it; a child still running then is
  // handed to the reaper. True when it ended here.
  bool reap_within(std::chrono::milliseconds grace) {
    const auto until = Clock::now() + grace;
    while (true) {
      int wstatus = 0;
      const pid_t r = ::waitpid(pid, &wstatus, WNOHANG);
      if (r < 0 && errno == EINTR) continue;
      if (r != 0) break;
      const auto now = Clock::now();
      if (now >= until) {
        Reaper::adopt(pid);
        reaped = true;
        return false;
      }
      if (pidfd.open()) {
        pollfd fd{.fd = pidfd.get(), .events = POLLIN, .revents = 0};
        (void)::poll(&fd, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count()));
      } else {
        std::this_thread::sleep_for(std::min<Clock::duration>(until - now, std::chrono::milliseconds(kExitCheckIntervalMs)));
      }
    }
    reaped = true;
    return true;
  }

  // Kills the child and what it started and lets go of its streams. False when the child did not
  // end within the grace and may still be running.
  bool stop() {
    const bool signalled = kill_process_tree(pid);
    const bool ended = reap_within(signalled ? kStopGrace : std::chrono::milliseconds(0));
    out.fd.reset();
    err.fd.reset();
    stdin_fd.reset();
    return ended;
  }

  void feed_stdin() {
    while (stdin_fd.open() && stdin_written < stdin_bytes.size()) {
      const ssize_t n = write_without_sigpipe(stdin_fd.get(), stdin_bytes.data() + stdin_written,
                                              stdin_bytes.size() - stdin_written);
      if (n > 0) {
        stdin_written += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      // The program closed its input (or it failed): what it did not read is dropped.
      break;
    }
    stdin_fd.reset();
  }

  // Checks for the child's end without blocking; on its end, collects what is left.
  bool check_exit() {
    int wstatus = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &wstatus, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    reaped = true;
    if (r < 0) {
      result = std::unexpected(
          Error(Error::Kind::io_failed, fmt::format("could not wait for {}: {}", program,
                                                    errno_text(errno))));
      return true;
    }
    std::size_t budget = kDrainAfterExitLimit;
    out.read_available(cap, &budget);
    budget = kDrainAfterExitLimit;
    err.read_available(cap, &budget);
    out.fd.reset();
    err.fd.reset();
    stdin_fd.reset();
    result = Output{.stdout_bytes = std::move(out.bytes),
                    .stderr_bytes = std::move(err.bytes),
                    .status = status_from_wait(wstatus),
                    .stdout_truncated = out.truncated,
                    .stderr_truncated = err.truncated};
    return true;
  }

  // One round of the loop: waits at most `max_wait` for something to happen, then handles it.
  void step(std::chrono::milliseconds max_wait) {
    if (result) return;
    const auto now = Clock::now();
    if (now >= deadline) {
      if (check_exit()) return;
      const bool ended = stop();
      result = std::unexpected(Error(
          Error::Kind::timed_out,
          ended ? fmt::format("{}{}{}", program, kTimedOutText, duration_text(timeout))
                : fmt::format("{}{}", program, kStillRunningText)));
      return;
    }
    auto wait = std::min(max_wait, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
    if (!pidfd.open()) wait = std::min(wait, std::chrono::milliseconds(kExitCheckIntervalMs));

    std::array<pollfd, 4> fds{};
    nfds_t count = 0;
    const auto add = [&](const Fd& fd, short events) {
      if (fd.open()) fds[count++] = pollfd{.fd = fd.get(), .events = events, .revents = 0};
    };
    add(out.fd, POLLIN);
    add(err.fd, POLLIN);
    add(stdin_fd, POLLOUT);
    add(pidfd, POLLIN);
    const int ready = ::poll(fds.data(), count, static_cast<int>(wait.count()));
    if (ready < 0 && errno != EINTR) {
      const int error = errno;
      (void)stop();
      result = std::unexpected(Error(
          Error::Kind::io_failed, fmt::format("could not run {}: {}", program, errno_text(error))));
      return;
    }
    // Non-blocking reads and writes are harmless when nothing is ready, so each stream is
    // simply tried rather than matched against the poll flags.
    out.read_available(cap, nullptr);
    err.read_available(cap, nullptr);
    feed_stdin();
    check_exit();
  }
};

bool names_time_limit(std::string_view error_text) {
  return error_text.find(kTimedOutText) != std::string_view::npos ||
         error_text.find(kStillRunningText) != std::string_view::npos;
}

Spawned::Spawned(std::unique_ptr<Process> process) : m_process(std::move(process)) {}
Spawned::Spawned(Spawned&&) noexcept = default;
Spawned& Spawned::operator=(Spawned&&) noexcept = default;
Spawned::~Spawned() = default;

std::expected<Spawned, Error> Spawned::start(std::string_view program,
                                             const std::vector<std::string>& args,
                                             std::optional<std::string_view> stdin_bytes,
                                             std::size_t output_cap,
                                             std::chrono::milliseconds timeout,
                                             const Environment& environment, Streams streams,
                                             Lifetime lifetime) {
  base::interface_thread::refuse_wait("bounded_command::Spawned::start");
  const std::string name(program);
  const auto start_error = [&](int error) {
    return std::unexpected(Error(Error::Kind::start_failed,
                                 fmt::format("could not start {}: {}", name, errno_text(error))));
  };
  if (name.empty()) return start_error(ENOENT);
  // A bare name would be looked up on PATH, where a folder the person can write may come first.
  if (name.find('/') == std::string::npos) {
    return std::unexpected(Error(Error::Kind::start_failed,
                                 fmt::format("could not start {}: {}", name, kNotAPath)));
  }

  std::optional<Pipe> out;
  std::optional<Pipe> err;
  if (streams == Streams::captured) {
    auto out_pipe = make_pipe();
    if (!out_pipe) return start_error(out_pipe.error());
    auto err_pipe = make_pipe();
    if (!err_pipe) return start_error(err_pipe.error());
    out = std::move(*out_pipe);
    err = std::move(*err_pipe);
  }
  std::optional<Pipe> in;
  if (stdin_bytes) {
    auto pipe = make_pipe();
    if (!pipe) return start_error(pipe.error());
    in = std::move(*pipe);
  }

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // The inherited environment, less the variables `environment` sets, then those.
  std::vector<std::string> added;
  std::vector<char*> envp;
  if (!environment.empty()) {
    added.reserve(environment.size());
    for (const auto& [key, value] : environment) added.push_back(key + "=" + value);
    for (char** e = environ; e && *e; ++e) {
      const std::string_view entry(*e);
      const bool replaced = std::ranges::any_of(environment, [&](const auto& kv) {
        return entry.size() > kv.first.size() && entry.starts_with(kv.first) && entry[kv.first.size()] == '=';
      });
      if (!replaced) envp.push_back(*e);
    }
    for (auto& entry : added) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }

  const ChildStreams child_streams{.in = in ? in->read.get() : -1,
                                   .out = out ? out->write.get() : -1,
                                   .err = err ? err->write.get() : -1};
  char* const* const child_env = environment.empty() ? environ : envp.data();
  const auto spawned = lifetime == Lifetime::tied_to_program
                           ? TiedStarter::start([&] { return fork_tied(name, argv.data(), child_env, child_streams); })
                           : spawn_limited(name, argv.data(), child_env, child_streams);
  if (!spawned) return start_error(spawned.error());
  const pid_t pid = *spawned;

  auto process = std::make_unique<Process>();
  process->program = name;
  process->pid = pid;
  process->pidfd = Fd(open_pidfd(pid));
  if (lifetime == Lifetime::tied_to_program) {
    process->tied = true;
    TiedChildren::all().add(pid, process->pidfd);
  }
  process->cap = output_cap;
  process->timeout = timeout;
  process->deadline = Clock::now() + timeout;
  if (out && err) {
    process->out.fd = std::move(out->read);
    process->err.fd = std::move(err->read);
    set_nonblocking(process->out.fd.get());
    set_nonblocking(process->err.fd.get());
  }
  if (in) {
    process->stdin_bytes.assign(stdin_bytes->begin(), stdin_bytes->end());
    process->stdin_fd = std::move(in->write);
    set_nonblocking(process->stdin_fd.get());
  }
  // The write ends now belong to the child alone, so EOF arrives when it (and anything it
  // started) closes them.
  return Spawned(std::move(process));
}

std::optional<Result> Spawned::try_wait() {
  m_process->step(std::chrono::milliseconds(0));
  return m_process->result;
}

Result Spawned::wait() {
  base::interface_thread::refuse_wait("bounded_command::Spawned::wait");
  while (!m_process->result) m_process->step(m_process->timeout);
  return *m_process->result;
}

void Spawned::kill() {
  Process& p = *m_process;
  if (p.result) return;
  if (p.check_exit()) return;
  const bool ended = p.stop();
  p.result = std::unexpected(Error(Error::Kind::stopped,
                                   ended ? fmt::format("{} was stopped", p.program)
                                         : fmt::format("{} did not stop when asked and may still be running", p.program)));
}

pid_t Spawned::pid() const { return m_process->pid; }

void end_tied_children() { TiedChildren::all().end_all(); }

Result run(std::string_view program, const std::vector<std::string>& args,
           std::optional<std::string_view> stdin_bytes, std::size_t output_cap,
           std::chrono::milliseconds timeout, const Environment& environment) {
  base::interface_thread::refuse_wait("bounded_command::run");
  auto spawned = Spawned::start(program, args, stdin_bytes, output_cap, timeout, environment);
  if (!spawned) return std::unexpected(spawned.error());
  return spawned->wait();
}

}  // namespace bounded_command
