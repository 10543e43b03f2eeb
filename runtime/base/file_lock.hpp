#pragma once
// An exclusive lock on a file that other programs share, taken with a limit.
//
// Other programs (a second Settings, an editor, a sync tool on a network home) may hold the same
// lock, and one that is stopped holds it for as long as it stays stopped. A caller never waits
// for it without a limit: the lock is tried without blocking until the deadline passes, and then
// the caller fails with "<file> is in use by another program" and leaves the file as it was.
//
// The lock is `flock` on a lock file beside the shared file ("<file>.lock", created 0600). flock
// locks belong to the open file, so two threads of this process that each take the lock exclude
// each other too.
#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace base {

// How long a change waits for another program to let go of a shared file.
inline constexpr std::chrono::milliseconds kSharedFileLockLimit{2000};

struct FileLockError {
  // True when another holder kept the lock until the limit; false for an error of the lock file
  // itself (its folder is missing or not writable, ...).
  bool busy = false;
  // "settings.json is in use by another program", or "could not lock <path>: <reason>".
  std::string text;
};

class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  [[nodiscard]] bool held() const { return m_fd >= 0; }
  // Lets go before the end of the scope.
  void release();

 private:
  friend std::expected<FileLock, FileLockError> lock_exclusive(const std::filesystem::path&,
                                                               const std::string&,
                                                               std::chrono::milliseconds);
  explicit FileLock(int fd) : m_fd(fd) {}
  int m_fd = -1;
};

// Takes the exclusive lock on `lock_path`, trying without blocking until `limit` has passed.
// `shown_name` is the name of the shared file in the busy text ("settings.json").
std::expected<FileLock, FileLockError> lock_exclusive(const std::filesystem::path& lock_path,
                                                      const std::string& shown_name,
                                                      std::chrono::milliseconds limit = kSharedFileLockLimit);

// "settings.json is in use by another program".
std::string in_use_text(const std::string& shown_name);

// When a wait of at most `limit` that begins now on this thread ends: no later than the deadline
// of its `LockWaitScope`. For a caller that waits for another lock holder's work, not for the lock.
std::chrono::steady_clock::time_point wait_deadline(std::chrono::milliseconds limit = kSharedFileLockLimit);

// Locks another program was found to hold, for changes queued one behind another on one thread
// (a file's writer): once one change has waited the whole limit for a lock and given up, the
// changes already queued behind it would each wait the limit again for the same holder, so they
// fail at once with the same text instead.
struct BusyLocks {
  // Lock path -> the busy text: `lock_exclusive` of such a path fails at once with that text.
  std::map<std::filesystem::path, std::string> known;
  // Filled by `lock_exclusive` with each lock it gave up on after waiting its limit.
  std::map<std::filesystem::path, std::string> found;
};

// While it lives, the locks taken on this thread consult and fill `locks`. Scopes nest; the
// previous one is back at the end of this one.
class BusyLockScope {
 public:
  explicit BusyLockScope(BusyLocks& locks);
  ~BusyLockScope();
  BusyLockScope(const BusyLockScope&) = delete;
  BusyLockScope& operator=(const BusyLockScope&) = delete;

 private:
  BusyLocks* m_previous;
};

// While it lives, every lock taken on this thread is waited for until `wait_until` at most,
// whatever limit it asks for: a request that takes a lock several times (a reading that moves
// a transaction on, then the change asked for) waits once in all, within the one limit it was
// given, and fails when that has passed. Scopes nest; an inner one never waits past an outer one.
class LockWaitScope {
 public:
  explicit LockWaitScope(std::chrono::steady_clock::time_point wait_until);
  ~LockWaitScope();
  LockWaitScope(const LockWaitScope&) = delete;
  LockWaitScope& operator=(const LockWaitScope&) = delete;

 private:
  std::optional<std::chrono::steady_clock::time_point> m_previous;
};

}  // namespace base
