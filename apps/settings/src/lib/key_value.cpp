#include "lib/key_value.hpp"

namespace util {
namespace {

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}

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
      if (m_rest.empty()) m_done = true;
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    return std::pair{std::string(trim(line.substr(0, eq))), std::string(trim(line.substr(eq + 1)))};
  }
  return std::nullopt;
}

}  // namespace util
