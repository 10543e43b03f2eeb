/*
 * Scans the text line by line and returns the first usable display name, decoded to valid UTF-8.
 */
#include "lib/os_release.hpp"

#include "base/text.hpp"

namespace util {
namespace {

constexpr std::string_view kPrettyName = "PRETTY_NAME=";

std::string_view strip_all(std::string_view text, char quote) {
  while (!text.empty() && text.front() == quote) text.remove_prefix(1);
  while (!text.empty() && text.back() == quote) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::string> pretty_name(std::string_view os_release_text) {
  std::string_view rest = os_release_text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = base::text::trim(rest.substr(0, end));
    // Without a newline the rest must become empty: npos + 1 wraps to 0 and would read the same
    // line forever.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (!line.starts_with(kPrettyName)) continue;
    // Double quotes go first, so "'X'" gives X, while '"X"' keeps its double quotes.
    const std::string_view value = strip_all(strip_all(line.substr(kPrettyName.size()), '"'), '\'');
    if (!value.empty()) return base::text::decode_utf8_lossy(value);
  }
  return std::nullopt;
}

}  // namespace util
