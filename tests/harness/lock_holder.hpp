#pragma once
// Another program holding the lock of a file Settings shares ("<file>.lock", flock): a child
// process takes the lock and keeps it until it is killed, or lets go after a while. `freeze`
// stops it with SIGSTOP, as a stopped editor or a program on a stalled network home holds a lock
// for as long as it stays stopped.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>

namespace harness {

class LockHolder {
 public:
  // `let_go_after`: the holder lets go (and ends) that long after taking the lock; none keeps it.
  explicit LockHolder(const std::filesystem::path& lock_path,
                      std::optional<std::chrono::milliseconds> let_go_after = std::nullopt) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Only calls that are safe after a fork of a threaded process.
      ::close(ready[0]);
      const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      const char held = 1;
      (void)::write(ready[1], &held, 1);
      if (let_go_after) {
        const auto ms = let_go_after->count();
        timespec wait{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
        while (::nanosleep(&wait, &wait) != 0) {
        }
        ::_exit(0);  // the lock goes with the process
      }
      for (;;) ::pause();
    }
    ::close(ready[1]);
    if (pid > 0) {
      char held = 0;
      m_pid = pid;
      m_holding = ::read(ready[0], &held, 1) == 1;
    }
    ::close(ready[0]);
  }
  ~LockHolder() {
    if (m_pid <= 0) return;
    (void)::kill(m_pid, SIGKILL);
    (void)::waitpid(m_pid, nullptr, 0);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // The child took the lock.
  [[nodiscard]] bool holding() const { return m_holding; }
  void freeze() const {
    if (m_pid > 0) (void)::kill(m_pid, SIGSTOP);
  }

 private:
  pid_t m_pid = -1;
  bool m_holding = false;
};

}  // namespace harness
