/*
 * Checks login text and builds the LOGIN line. login_command appends both values through
 * append_quoted and gives no line when either is refused; validate_login is a separate, stricter
 * check for the caller.
 */
#include "account_probe/imap_login.hpp"

namespace account_probe {

bool validate_login(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters
    // below 0x20.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return false;
    // U+0080..U+009F are 0xC2 0x80..0x9F in UTF-8.
    if (c == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return false;
    }
  }
  return true;
}

namespace {

bool append_quoted(base::SecretBuffer& out, std::string_view value) {
  // An IMAP quoted string cannot carry CR or LF, not even escaped.
  if (value.find_first_of("\r\n") != std::string_view::npos) return false;
  out.append("\"");
  for (const char c : value) {
    // The value a"b\c becomes "a\"b\\c".
    if (c == '\\' || c == '"') out.append("\\");
    out.append(std::string_view(&c, 1));
  }
  out.append("\"");
  return true;
}

}  // namespace

std::optional<base::SecretBuffer> login_command(std::string_view tag, const base::SecretBuffer& login,
                                                const base::SecretBuffer& secret) {
  base::SecretBuffer line(tag);
  line.append(" LOGIN ");
  bool ok = login.with_text([&](std::string_view text) { return append_quoted(line, text); });
  line.append(" ");
  ok = ok && secret.with_text([&](std::string_view text) { return append_quoted(line, text); });
  if (!ok) {
    // The login may already be in the line.
    line.zero();
    return std::nullopt;
  }
  line.append("\r\n");
  return line;
}

}  // namespace account_probe
