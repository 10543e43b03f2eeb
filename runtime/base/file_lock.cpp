#include "file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/interface_thread.hpp"

namespace base {

namespace {

// A writer that takes the lock again and again (a sync tool, a second Settings saving in a loop)
// lets go only for the instant between two of its changes; a waiter that tried seldom would miss
// every such gap and fail although the file was free a hundred times. One try per millisecond
// still costs nothing measurable.
constexpr std::chrono::milliseconds kRetryStep{1};

thread_local BusyLocks* t_busy_locks = nullptr;
thread_local std::optional<std::chrono::steady_clock::time_point> t_wait_until;

}  // namespace

BusyLockScope::BusyLockScope(BusyLocks& locks) : m_previous(std::exchange(t_busy_locks, &locks)) {}

BusyLockScope::~BusyLockScope() { t_busy_locks = m_previous; }

LockWaitScope::LockWaitScope(std::chrono::steady_clock::time_point wait_until)
    : m_previous(std::exchange(t_wait_until, std::min(wait_until, t_wait_until.value_or(wait_until)))) {}

LockWaitScope::~LockWaitScope() { t_wait_until = m_previous; }

FileLock::FileLock(FileLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
  if (m_fd >= 0) {
    // Closing the only descriptor of the open file drops its flock.
    ::close(std::exchange(m_fd, -1));
  }
}

std::string in_use_text(const std::string& shown_name) {
  return fmt::format("{} is in use by another program", shown_name);
}

std::chrono::steady_clock::time_point wait_deadline(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  return t_wait_until ? std::min(end, *t_wait_until) : end;
}

std::expected<FileLock, FileLockError> lock_exclusive(const std::filesystem::path& lock_path,
                                                      const std::string& shown_name,
                                                      std::chrono::milliseconds limit) {
  // Judged on the limit asked for, not on what this call happens to wait: one try is no wait.
  if (limit > std::chrono::milliseconds::zero()) interface_thread::refuse_wait("base::lock_exclusive");
  if (t_wait_until) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*t_wait_until - std::chrono::steady_clock::now());
    limit = std::clamp(left, std::chrono::milliseconds::zero(), limit);
  }
  // A lock the change ahead of this one gave up on is tried once, not waited for again: a holder
  // that let go since is still found free.
  BusyLocks* const busy_locks = t_busy_locks;
  const std::string* known_busy = nullptr;
  if (busy_locks != nullptr) {
    if (const auto known = busy_locks->known.find(lock_path); known != busy_locks->known.end()) {
      known_busy = &known->second;
      limit = std::chrono::milliseconds::zero();
    }
  }
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected(
        FileLockError{.busy = false, .text = fmt::format("could not lock {}: {}", lock_path.string(), std::strerror(errno))});
  }
  FileLock lock(fd);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK) {
      return std::unexpected(
          FileLockError{.busy = false, .text = fmt::format("could not lock {}: {}", lock_path.string(), std::strerror(err))});
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      if (known_busy != nullptr) return std::unexpected(FileLockError{.busy = true, .text = *known_busy});
      std::string text = in_use_text(shown_name);
      if (busy_locks != nullptr) busy_locks->found.insert_or_assign(lock_path, text);
      return std::unexpected(FileLockError{.busy = true, .text = std::move(text)});
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kRetryStep, deadline - now));
  }
}

}  // namespace base
