#include "base/small_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace base {

namespace {

FileReadError error_of(int code) {
  FileReadError error{.kind = FileReadError::Kind::other, .code = code};
  if (code == ENOENT || code == ENOTDIR) error.kind = FileReadError::Kind::missing;
  else if (code == EACCES || code == EPERM) error.kind = FileReadError::Kind::permission_denied;
  else if (code == EFBIG) error.kind = FileReadError::Kind::too_large;
  return error;
}

}  // namespace

std::expected<std::string, FileReadError> read_small_file(const std::filesystem::path& path, std::size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(error_of(errno));
  std::string text;
  std::array<char, 16384> chunk{};
  int err = 0;
  for (;;) {
    // One byte more than the limit is enough to know the file is past it. The text never holds
    // more than the limit here, and the largest limit reads without bound.
    const std::size_t left = max_bytes - text.size();
    const std::size_t want = left < chunk.size() ? left + 1 : chunk.size();
    const ssize_t n = ::read(fd, chunk.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    text.append(chunk.data(), static_cast<std::size_t>(n));
    if (text.size() > max_bytes) {
      err = EFBIG;
      break;
    }
  }
  ::close(fd);
  if (err != 0) return std::unexpected(error_of(err));
  return text;
}

}  // namespace base
