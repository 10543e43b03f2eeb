#pragma once
// Small text rules shared by the in-app search: trimming, ASCII-only case folding and whole-word
// containment. Texts are UTF-8.
#include <string>
#include <string_view>

namespace settings_app {

// Removes Unicode White_Space (tabs, line breaks, spaces, no-break and ideographic spaces, ...)
// from both ends. Malformed UTF-8 is left in place.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// A to Z become a to z (or the other way round); every other byte, including every byte of a
// non-ASCII character, is kept as it is.
[[nodiscard]] std::string ascii_lower(std::string_view text);
[[nodiscard]] std::string ascii_upper(std::string_view text);

// Whether `word` occurs in `text` with neither neighbour being part of a word: each side is the
// start or end of the text, or a character that is neither an ASCII letter or digit nor a
// non-ASCII character other than white space. An empty word never occurs.
[[nodiscard]] bool contains_whole_word(std::string_view text, std::string_view word);

}  // namespace settings_app
