#pragma once
// The operating system's display name from the text of an os-release file.
#include <optional>
#include <string>
#include <string_view>

namespace util {

inline constexpr std::string_view kOsReleasePath = "/etc/os-release";

// The first PRETTY_NAME line (lines trimmed) whose value, with surrounding double quotes and then
// single quotes stripped, is not empty; none when no line gives one. Callers choose their own
// fallback.
[[nodiscard]] std::optional<std::string> pretty_name(std::string_view os_release_text);

}  // namespace util
