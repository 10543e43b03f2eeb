#pragma once
// What the mail check sends: the login checks and the LOGIN line, built only in wiped storage.
#include <optional>
#include <string>
#include <string_view>

#include "base/secret_buffer.hpp"

namespace account_probe {

inline constexpr std::string_view kLoginControlCharacters = "login contains unsupported control characters";

// False for text holding a C0 control, DEL or a C1 control (U+0080 to U+009F).
[[nodiscard]] bool validate_login(std::string_view text);

// `<tag> LOGIN "<login>" "<secret>"\r\n` with both values as IMAP quoted strings; none when a
// value holds CR or LF.
[[nodiscard]] std::optional<base::SecretBuffer> login_command(std::string_view tag, const base::SecretBuffer& login,
                                                              const base::SecretBuffer& secret);

}  // namespace account_probe
