#pragma once
// The failure of a settings-store file operation: a coarse kind callers can test (a missing file
// is often not an error for them) and a text for status lines and logs.
#include <string>
#include <string_view>

namespace settings_store {

// busy: another program held the file's lock until the limit.
enum class IoErrorKind { not_found, permission_denied, invalid_data, invalid_input, other, busy };

struct IoError {
  IoErrorKind kind = IoErrorKind::other;
  std::string message;

  // An error from an errno value, with what was being done and to which path: "read
  // /home/a/.config/zorv/settings.json: Permission denied".
  static IoError from_errno(int err, std::string_view what, std::string_view path);

  [[nodiscard]] const std::string& text() const { return message; }
};

// The kind a failed system call with this errno value maps to.
[[nodiscard]] IoErrorKind kind_from_errno(int err);

}  // namespace settings_store
