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
// either end. A view into the input. Ill-formed bytes are never white space and stay.
[[nodiscard]] std::string_view trim(std::string_view bytes);

// True when the text is empty or nothing but Unicode white space (see `trim`).
[[nodiscard]] bool is_blank(std::string_view bytes);

// The length in bytes of the Unicode white space character the text starts with (see `trim`);
// 0 when it starts with anything else, an ill-formed byte included, or is empty. For readers that
// split words at white space.
[[nodiscard]] std::size_t white_space_length(std::string_view bytes);

// Sets of ASCII white space for the byte-wise trims. Which one a reader uses is part of what it
// accepts, so each names what it is for.
//
// The six bytes of C's isspace: what a typed value or a line of a text file is trimmed of.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";
// Blanks and line ends: what a command pads its printed values with.
inline constexpr std::string_view kBlanksAndLineEnds = " \t\r\n";
// Blanks and a carriage return: one line of output that may come with a CRLF ending, where a line
// feed would be part of the value.
inline constexpr std::string_view kBlanksAndCr = " \t\r";
// Blanks alone.
inline constexpr std::string_view kBlanks = " \t";

// The text without any byte of `spaces` at either end (or only at the front, or only at the
// back). A view into the input; bytes of UTF-8 characters are never in these sets, so no
// character is cut.
[[nodiscard]] std::string_view trim_ascii(std::string_view bytes, std::string_view spaces = kAsciiSpace);
[[nodiscard]] std::string_view trim_ascii_front(std::string_view bytes, std::string_view spaces = kAsciiSpace);
[[nodiscard]] std::string_view trim_ascii_back(std::string_view bytes, std::string_view spaces = kAsciiSpace);

// A line, key or value of a key file (desktop entries, mimeapps.list): blanks off both ends and
// the carriage return of a CRLF ending; a line feed or form feed stays part of the value.
[[nodiscard]] std::string_view trim_key_file(std::string_view bytes);

// True when the text is empty or made only of bytes of `spaces`.
[[nodiscard]] bool is_blank_ascii(std::string_view bytes, std::string_view spaces = kAsciiSpace);

// A to Z become a to z (or the other way round); every other byte, including every byte of a
// non-ASCII character, is kept as it is, so the result does not depend on the C locale.
[[nodiscard]] char ascii_lower(char c);
[[nodiscard]] char ascii_upper(char c);
[[nodiscard]] std::string ascii_lower(std::string_view bytes);
[[nodiscard]] std::string ascii_upper(std::string_view bytes);

// Comparisons where A to Z match a to z and every other byte must match itself: protocol words,
// URI schemes, host names and key names, which are ASCII by definition. Unlike std::tolower the
// answer does not depend on the C locale, so a byte of a UTF-8 character never matches a letter.
[[nodiscard]] bool equals_ascii_no_case(std::string_view a, std::string_view b);
[[nodiscard]] bool starts_with_ascii_no_case(std::string_view bytes, std::string_view prefix);

// Appends one Unicode scalar value as UTF-8. A surrogate or a value past U+10FFFF is not a
// character and is written as U+FFFD, so the output stays well-formed.
void append_utf8(std::string& out, char32_t code_point);
[[nodiscard]] std::string utf8_of(char32_t code_point);

}  // namespace base::text
