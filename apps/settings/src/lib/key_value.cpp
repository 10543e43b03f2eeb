/*
 * Walks a text line by line through a view, so the text must outlive the cursor.
 */
#include "lib/key_value.hpp"

#include "base/text.hpp"

namespace util {
namespace {

}  // namespace

std::optional<std::pair<std::string, std::string>> KeyValueLines::next() {
  while (!m_done) {
    std::string_view line;
    const auto nl = m_rest.find('\n');
    if (nl == std::string_view::npos) {
      line = m_rest;
      m_done = true;
    } else {
      line = m_rest.substr(0, nl);
      m_rest.remove_prefix(nl + 1);
      // A newline at the very end closes the text, so "a=1\n" is one line and not a second, empty
      // one.
      if (m_rest.empty()) m_done = true;
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    return std::pair{std::string(base::text::trim_ascii(line.substr(0, eq))), std::string(base::text::trim_ascii(line.substr(eq + 1)))};
  }
  return std::nullopt;
}

}  // namespace util
