#include "os_actions/command_error.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace os_actions {

std::string command_error_text(std::string_view program, const bounded_command::Result& out) {
  if (!out) return out.error().text();
  std::string text;
  for (char c : out->stderr_bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (u == '\n' || u == '\t' || u == '\r') {
      if (!text.empty() && text.back() != ' ') text.push_back(' ');
    } else if (u >= 0x20 && u != 0x7f) {
      text.push_back(c);
    }
  }
  text.resize(base::text::trim_ascii_back(text, " ").size());
  if (!text.empty()) return text;
  const auto slash = program.rfind('/');
  const auto name = slash == std::string_view::npos ? program : program.substr(slash + 1);
  if (out->status.signal != 0) return fmt::format("{} was ended by signal {}", name, out->status.signal);
  return fmt::format("{} failed (exit status {})", name, out->status.code);
}

}  // namespace os_actions
