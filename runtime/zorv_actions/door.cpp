/*
 * Converts an action address to one line of text and back. Encoding escapes both ids and joins
 * them with "#"; decoding splits at the first "#" and unescapes each half, giving nothing if
 * either is malformed.
 */
#include "zorv_actions/door.hpp"

#include <fmt/format.h>

namespace zorv_actions::door {
namespace {

bool plain(char c) {
  const auto b = static_cast<unsigned char>(c);
  // Bytes from 0x80 up count as plain, so UTF-8 ids stay readable. "%" must be escaped because it
  // introduces an escape.
  return b >= 0x20 && b != 0x7f && c != '%' && c != '#';
}

void escape(std::string& out, std::string_view in) {
  for (char c : in) {
    if (plain(c)) out.push_back(c);
    else out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
  }
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> unescape(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      // A raw "#" is refused here, so "a#b#c" does not decode: its second half is "b#c".
      if (!plain(in[i])) return std::nullopt;
      out.push_back(in[i]);
      continue;
    }
    // Both hex digits must be present: "%4" ends too early, while "%41" gives 4 * 16 + 1 = 65,
    // "A".
    if (i + 2 >= in.size()) return std::nullopt;
    const int hi = hex(in[i + 1]);
    const int lo = hex(in[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

}  // namespace

std::string ActionAddress::encode() const {
  std::string out;
  escape(out, resource_id);
  out.push_back('#');
  escape(out, action_id);
  return out;
}

std::optional<ActionAddress> ActionAddress::decode(std::string_view text) {
  const auto hash = text.find('#');
  if (hash == std::string_view::npos) return std::nullopt;
  auto resource = unescape(text.substr(0, hash));
  auto action = unescape(text.substr(hash + 1));
  if (!resource || !action) return std::nullopt;
  return ActionAddress{std::move(*resource), std::move(*action)};
}

}  // namespace zorv_actions::door
