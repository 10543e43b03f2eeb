#pragma once
// Reads "key = value" lines, as in small policy files.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace util {

// A cursor over the lines of a text.
class KeyValueLines {
 public:
  explicit KeyValueLines(std::string_view text) : m_rest(text), m_done(text.empty()) {}

  // The next pair, split at the first "=" and trimmed on both sides (either may be empty); lines
  // without "=" are skipped; a trailing "\r" is dropped. None at the end.
  std::optional<std::pair<std::string, std::string>> next();

 private:
  std::string_view m_rest;
  bool m_done;
};

inline std::optional<std::pair<std::string, std::string>> next_key_value_line(KeyValueLines& lines) {
  return lines.next();
}

}  // namespace util
