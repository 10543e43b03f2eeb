#pragma once
// Reading a URL a person typed or a file holds, and the one rule for an address that is handed a
// credential. The reader is stricter than a general URL library on purpose: text that two parsers
// could read differently (a backslash, a blank, a percent sign in the host, a missing "//") is
// refused rather than guessed at, so the rule below judges the same host the request later reaches.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base::url {

struct Url {
  std::string scheme;  // lower-cased
  // Present whenever the authority holds an '@', even with nothing before it: "https://@host" has
  // an empty user.
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::string host;  // as written; an IPv6 literal keeps its brackets
  std::optional<std::uint16_t> port;
  std::string rest;  // path, query and fragment, as written

  [[nodiscard]] bool has_credentials() const { return user.has_value() || password.has_value(); }
};

// The parts of an absolute "scheme://authority[/...]" URL; none for anything else.
[[nodiscard]] std::optional<Url> read(std::string_view text);

// An address on this device: "localhost", 127.0.0.0/8 and [::1], any case, one trailing dot allowed.
[[nodiscard]] bool is_this_device(std::string_view host);

// Why an address may not be handed a credential, in the order a caller reports it.
enum class Refusal : std::uint8_t {
  unreadable,   // not an absolute URL with a host
  not_https,    // another scheme, or plain HTTP where the caller does not allow it
  credentials,  // a user or password inside the URL
};

// Whether a caller lets plain HTTP through when it stays on this device.
enum class PlainHttp : std::uint8_t { refused, on_this_device };

// HTTPS (or, when allowed, HTTP to this device) and no credentials in the URL; none when it may
// be used.
[[nodiscard]] std::optional<Refusal> credential_refusal(std::string_view text, PlainHttp plain = PlainHttp::refused);

}  // namespace base::url
