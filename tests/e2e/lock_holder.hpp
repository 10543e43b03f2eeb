#pragma once
// Another program holding a file's lock (flock on "<file>.lock"): a child process that takes it
// and then either keeps it until it is killed or lets go after a while. It can be stopped
// (SIGSTOP) the way a program on a stalled network home stops, keeping the lock. Only system
// calls run in the child.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>

namespace e2e {

class LockHolder {
 public:
  LockHolder(const std::filesystem::path& lock_path, std::optional<std::chrono::milliseconds> let_go_after) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      const char held = 1;
      (void)::write(ready[1], &held, 1);
      if (let_go_after) {
        const auto ms = let_go_after->count();
        timespec wait{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
        while (::nanosleep(&wait, &wait) != 0) {
        }
        ::_exit(0);
      }
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char held = 0;
    m_pid = pid;
    m_held = pid > 0 && ::read(ready[0], &held, 1) == 1;
    ::close(ready[0]);
  }
  ~LockHolder() {
    if (m_pid <= 0) return;
    (void)::kill(m_pid, SIGKILL);
    (void)::kill(m_pid, SIGCONT);
    int status = 0;
    (void)::waitpid(m_pid, &status, 0);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  [[nodiscard]] bool held() const { return m_held; }
  // Stops the holder, as a program on a stalled network home stops: it keeps the lock.
  void freeze() const { (void)::kill(m_pid, SIGSTOP); }

 private:
  pid_t m_pid = -1;
  bool m_held = false;
};

}  // namespace e2e
