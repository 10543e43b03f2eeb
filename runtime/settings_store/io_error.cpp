#include "settings_store/io_error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace settings_store {

IoErrorKind kind_from_errno(int err) {
  switch (err) {
    case ENOENT: return IoErrorKind::not_found;
    case EACCES:
    case EPERM: return IoErrorKind::permission_denied;
    default: return IoErrorKind::other;
  }
}

IoError IoError::from_errno(int err, std::string_view what, std::string_view path) {
  // strerror_r's GNU form may return a static string instead of filling the buffer.
  char buf[256] = {};
  const char* text = strerror_r(err, buf, sizeof buf);
  return IoError{kind_from_errno(err), fmt::format("{} {}: {}", what, path, text)};
}

}  // namespace settings_store
