#pragma once
// The in-app search's whole-word containment (its trimming and case folding are base::text's).
// Texts are UTF-8.
#include <string>
#include <string_view>

namespace settings_app {

// Whether `word` occurs in `text` with neither neighbour being part of a word: each side is the
// start or end of the text, or a character that is neither an ASCII letter or digit nor a
// non-ASCII character other than white space. An empty word never occurs.
[[nodiscard]] bool contains_whole_word(std::string_view text, std::string_view word);

}  // namespace settings_app
