/*
 * Carries out the account files' reads, writes, deletions and folder syncs on the real file
 * system, and holds the one process-wide pointer through which callers reach them. Callers take a
 * shared pointer from file_ops() and work through it, while ScopedFileOps swaps that pointer and
 * later puts the former one back. A failed system call comes back as an error with its errno value
 * and a message.
 */
#include "accounts/file_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace accounts {

namespace fs = std::filesystem;

namespace {

std::unexpected<FileError> fail(int code, std::string_view what, const fs::path& path) {
  return std::unexpected(
      FileError(code, fmt::format("could not {} {}: {}", what, path.string(), std::system_category().message(code))));
}

// Never destroyed: a worker may still use it while the program's static objects go at exit.
std::atomic<std::shared_ptr<FileOps>>& installed() {
  static auto& ops = *new std::atomic<std::shared_ptr<FileOps>>(std::make_shared<RealFileOps>());
  return ops;
}

}  // namespace

std::expected<std::string, FileError> RealFileOps::read(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno, "read", path);
  std::string out;
  char chunk[8192];
  while (true) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close may set errno itself.
      const int error = errno;
      ::close(fd);
      return fail(error, "read", path);
    }
    if (n == 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::expected<void, FileError> RealFileOps::write(const fs::path& path, std::string_view bytes, mode_t mode) {
  return atomic_file::write_creating_parent_with_mode(path, bytes, mode);
}

std::expected<void, FileError> RealFileOps::unlink(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return fail(errno, "remove", path);
  return {};
}

std::expected<void, FileError> RealFileOps::sync_dir(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(errno, "open directory", path);
  const int rc = ::fsync(fd);
  // Kept for the message below, and meaningful only when fsync failed.
  const int error = errno;
  ::close(fd);
  if (rc != 0) return fail(error, "sync directory", path);
  return {};
}

std::shared_ptr<FileOps> file_ops() { return installed().load(); }

// Scopes must end in reverse order: with A, then B, ending A first restores the real operations,
// and ending B afterwards puts A's back in force.
ScopedFileOps::ScopedFileOps(std::shared_ptr<FileOps> ops) : m_previous(installed().exchange(std::move(ops))) {}

ScopedFileOps::~ScopedFileOps() { installed().store(std::move(m_previous)); }

}  // namespace accounts
