#include "os_actions/command_error.hpp"

#include <fmt/format.h>

#include "base/outside_text.hpp"

namespace os_actions {

std::string command_error_text(std::string_view program, const bounded_command::Result& out) {
  if (!out) return out.error().text();
  // As a person reads it: terminal codes dropped whole, a progress meter's last state, one line.
  const std::string text = base::outside_text::readable(out->stderr_bytes, base::outside_text::Kind::prose,
                                                         std::string::npos);
  if (!text.empty()) return text;
  const auto slash = program.rfind('/');
  const auto name = slash == std::string_view::npos ? program : program.substr(slash + 1);
  if (out->status.signal != 0) return fmt::format("{} was ended by signal {}", name, out->status.signal);
  return fmt::format("{} failed (exit status {})", name, out->status.code);
}

}  // namespace os_actions
