/*
 * Splits an absolute URL into its parts without decoding them, and decides from those parts
 * whether the address may be given a credential. Text goes through read first, which returns
 * nothing at the first thing it cannot accept, so later checks work on a complete Url.
 * credential_refusal then judges scheme, host and user part in that order. The functions share no
 * state, and the parts are copies of the input.
 */
#include "base/url.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace base::url {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Blanks and control bytes end a URL in most readers and are dropped by some; a backslash is a
// path separator to browsers and a plain byte to others.
bool unsafe_byte(char c) {
  // Where char is signed, a byte such as 0xC3 is negative; without the cast it would pass the <=
  // 0x20 test and be refused.
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7F || c == '\\';
}

// Bytes a host name never holds; a percent sign too, since a decoded host is a different host.
bool bad_host_byte(char c) {
  static constexpr std::string_view kBad = "/:#?!@{}[]$'\"^`*<>=;,+&()%|";
  return kBad.find(c) != std::string_view::npos;
}

// True for empty text too, so callers test for emptiness first.
bool digits(std::string_view text) { return std::all_of(text.begin(), text.end(), is_digit); }

// The outer optional says whether the text was acceptable, the inner one whether it named a port:
// "443" gives 443, while "65536" passes the length test but fails the range test and is refused.
std::optional<std::optional<std::uint16_t>> read_port(std::string_view text) {
  if (text.empty()) return std::optional<std::uint16_t>{};  // "host:" means the scheme's own port
  if (text.size() > 5 || !digits(text)) return std::nullopt;
  const unsigned long value = std::stoul(std::string(text));
  if (value > 0xFFFF) return std::nullopt;
  return std::optional<std::uint16_t>(static_cast<std::uint16_t>(value));
}

bool is_loopback_v4(std::string_view host) {
  int parts = 0;
  bool first_is_127 = false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = std::min(host.find('.', start), host.size());
    const std::string_view part = host.substr(start, dot - start);
    // stoi throws on empty or non-digit text, so those tests must come before it.
    if (part.empty() || part.size() > 3 || !digits(part) || std::stoi(std::string(part)) > 255) return false;
    if (parts == 0) first_is_127 = part == "127";
    ++parts;
    if (dot == host.size()) break;
    start = dot + 1;
  }
  // Short forms such as "127.1" have only two parts and do not count as loopback.
  return parts == 4 && first_is_127;
}

}  // namespace

std::optional<Url> read(std::string_view text) {
  if (std::any_of(text.begin(), text.end(), unsafe_byte)) return std::nullopt;
  Url url;

  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text.front())) return std::nullopt;
  for (const char c : text.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    url.scheme.push_back(text::ascii_lower(c));
  }
  std::string_view after = text.substr(colon + 1);
  if (!after.starts_with("//")) return std::nullopt;
  after.remove_prefix(2);

  // The authority is cut off first, so an '@' or ':' in the path or query cannot be taken for a
  // user or port.
  const std::size_t end = std::min(after.find_first_of("/?#"), after.size());
  std::string_view authority = after.substr(0, end);
  url.rest = std::string(after.substr(end));

  // The last '@' ends the user part and the first ':' inside it starts the password: "u:p:q@h"
  // gives user "u", password "p:q" and host "h".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t split = userinfo.find(':');
    url.user = std::string(userinfo.substr(0, split));
    if (split != std::string_view::npos) url.password = std::string(userinfo.substr(split + 1));
    authority.remove_prefix(at + 1);
  }

  std::string_view host = authority;
  std::string_view port;
  bool has_port = false;
  // A bracketed literal holds colons of its own, so the port is looked for only after the ']':
  // "[::1]:80" gives host "[::1]" and port "80".
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view literal = authority.substr(1, close - 1);
    if (literal.find(':') == std::string_view::npos ||
        !std::all_of(literal.begin(), literal.end(), [](char c) { return is_hex(c) || c == ':' || c == '.'; })) {
      return std::nullopt;
    }
    host = authority.substr(0, close + 1);
    const std::string_view tail = authority.substr(close + 1);
    if (!tail.empty()) {
      if (tail.front() != ':') return std::nullopt;
      has_port = true;
      port = tail.substr(1);
    }
  } else {
    if (const std::size_t split = authority.find(':'); split != std::string_view::npos) {
      host = authority.substr(0, split);
      has_port = true;
      port = authority.substr(split + 1);
    }
    if (std::any_of(host.begin(), host.end(), bad_host_byte)) return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  url.host = std::string(host);
  if (has_port) {
    const auto number = read_port(port);
    if (!number) return std::nullopt;
    url.port = *number;
  }
  return url;
}

bool is_this_device(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  return text::equals_ascii_no_case(host, "localhost") || host == "[::1]" || is_loopback_v4(host);
}

std::optional<Refusal> credential_refusal(std::string_view text, PlainHttp plain) {
  const auto url = read(text);
  if (!url) return Refusal::unreadable;
  const bool allowed_http = plain == PlainHttp::on_this_device && url->scheme == "http" && is_this_device(url->host);
  // Plain HTTP with a user in the URL reports not_https, because the scheme is judged first.
  if (url->scheme != "https" && !allowed_http) return Refusal::not_https;
  if (url->has_credentials()) return Refusal::credentials;
  return std::nullopt;
}

}  // namespace base::url
