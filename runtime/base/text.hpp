#pragma once
// Text helpers for bytes that come from outside (command output, files, peers): decode them
// lossily into valid UTF-8, clean them for a one-line display, and cut them without splitting
// characters. Every function accepts arbitrary bytes; the ones returning a std::string return
// valid UTF-8.
#include <cstddef>
#include <string>
#include <string_view>

namespace base::text {

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Valid UTF-8 with every ill-formed sequence replaced by U+FFFD, one replacement per maximal
// subpart (the practice of the Unicode standard and the WHATWG Encoding standard), so
// "\xE2\x82" becomes one U+FFFD and "\xC0\xAF" becomes two.
[[nodiscard]] std::string decode_utf8_lossy(std::string_view bytes);

// The number of Unicode scalar values (after lossy decoding).
[[nodiscard]] std::size_t char_count(std::string_view bytes);

// The text without control characters (Unicode category Cc: U+0000..U+001F, U+007F..U+009F),
// decoded lossily first. Tabs and line breaks are control characters too and are dropped.
[[nodiscard]] std::string drop_control(std::string_view bytes);

// At most `max_chars` Unicode scalar values from the start, decoded lossily first; never cuts a
// character in two.
[[nodiscard]] std::string truncate_chars(std::string_view bytes, std::size_t max_chars);

// The text without Unicode white space (the White_Space property: ASCII blanks and line
// breaks, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) at
// either end. A view into the input.
[[nodiscard]] std::string_view trim(std::string_view bytes);

}  // namespace base::text
