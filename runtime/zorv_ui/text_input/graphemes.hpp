#pragma once
// Caret stops in UTF-8 text. The caret moves by user-perceived character (grapheme cluster), so
// one arrow press steps over a whole emoji sequence or a letter with its combining marks, and
// Backspace never leaves half a character behind. Word stops serve Ctrl+arrow and Ctrl+Backspace.
// Every function takes arbitrary bytes and answers byte offsets within them.
#include <cstddef>
#include <string_view>

namespace zorv_ui::text_edit {

// The next caret stop after `offset` (the text's length at the end).
[[nodiscard]] std::size_t next_grapheme(std::string_view text, std::size_t offset);
// The previous caret stop before `offset` (0 at the start).
[[nodiscard]] std::size_t prev_grapheme(std::string_view text, std::size_t offset);
// `offset` itself when it is a caret stop, otherwise the stop before it.
[[nodiscard]] std::size_t snap_to_grapheme(std::string_view text, std::size_t offset);
[[nodiscard]] std::size_t grapheme_count(std::string_view text);
// The number of caret stops before `offset`.
[[nodiscard]] std::size_t graphemes_before(std::string_view text, std::size_t offset);

// The end of the word at or after `offset`, skipping blanks and punctuation first.
[[nodiscard]] std::size_t next_word_end(std::string_view text, std::size_t offset);
// The start of the word before `offset`, skipping blanks and punctuation first.
[[nodiscard]] std::size_t prev_word_start(std::string_view text, std::size_t offset);

}  // namespace zorv_ui::text_edit
