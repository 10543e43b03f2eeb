#pragma once
// Reading a small file whole (a record, a key, a line of /proc or /etc) with a size limit, so a
// file that has grown out of all proportion, or one that never ends, costs no more than the limit.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace base {

struct FileReadError {
  enum class Kind { missing, permission_denied, too_large, other };
  Kind kind = Kind::other;
  // The errno of the failed call (EFBIG for a file past the limit), for the caller's own text.
  int code = 0;
};

// The file's bytes when it opens, reads to its end and holds at most `max_bytes`. It is read, not
// measured: files of /proc and /sys report a size of zero, and a file may grow while it is read.
[[nodiscard]] std::expected<std::string, FileReadError> read_small_file(const std::filesystem::path& path,
                                                                      std::size_t max_bytes);

}  // namespace base
