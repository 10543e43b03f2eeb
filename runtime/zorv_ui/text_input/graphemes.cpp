/*
 * Moves and counts over UTF-8 text by grapheme clusters and by words, with all offsets in bytes. A
 * call that needs boundaries builds a Breaks over the text and takes a simpler path when ok() is
 * false: code points for clusters, the ends of the text for words. Breaks borrows an iterator
 * cached per thread, so two of the same kind must not be alive on one thread at once; the second
 * would point the shared iterator at its own text.
 */
#include "zorv_ui/text_input/graphemes.hpp"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <memory>
#include <utility>
#include <vector>

namespace zorv_ui::text_edit {
namespace {

struct BreakIteratorClose {
  void operator()(UBreakIterator* it) const { ubrk_close(it); }
};
using BreakIteratorPtr = std::unique_ptr<UBreakIterator, BreakIteratorClose>;

// Opening a break iterator loads rules; keep one per kind and thread.
UBreakIterator* cached_iterator(UBreakIteratorType type) {
  thread_local BreakIteratorPtr characters;
  thread_local BreakIteratorPtr words;
  BreakIteratorPtr& slot = type == UBRK_CHARACTER ? characters : words;
  if (!slot) {
    UErrorCode status = U_ZERO_ERROR;
    slot.reset(ubrk_open(type, "", nullptr, 0, &status));
    // A failed open leaves the slot empty, so the caller gets null and the next call tries again.
    if (U_FAILURE(status)) slot.reset();
  }
  return slot.get();
}

// A break iterator over the text for the length of one call. The UText reads the caller's bytes
// in place (no copy), which matters for secrets: nothing of them is left in a second buffer.
class Breaks {
 public:
  // A failure at any stage leaves m_it null, which is what ok() reports. m_text may be open even
  // then, so the destructor tests the two pointers separately.
  Breaks(std::string_view text, UBreakIteratorType type) : m_len(text.size()) {
    UErrorCode status = U_ZERO_ERROR;
    m_text = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
    if (U_FAILURE(status)) {
      m_text = nullptr;
      return;
    }
    m_it = cached_iterator(type);
    if (m_it == nullptr) return;
    ubrk_setUText(m_it, m_text, &status);
    if (U_FAILURE(status)) m_it = nullptr;
  }
  ~Breaks() {
    if (m_it != nullptr) {
      // Detach from the caller's bytes before they may go away.
      UErrorCode status = U_ZERO_ERROR;
      ubrk_setText(m_it, nullptr, 0, &status);
    }
    if (m_text != nullptr) utext_close(m_text);
  }
  Breaks(const Breaks&) = delete;
  Breaks& operator=(const Breaks&) = delete;

  // Must be true before the boundary methods are called, since they use m_it unchecked.
  [[nodiscard]] bool ok() const { return m_it != nullptr; }
  [[nodiscard]] std::size_t following(std::size_t offset) const {
    const std::int32_t b = ubrk_following(m_it, static_cast<std::int32_t>(offset));
    // No boundary after the offset means the end of the text; preceding answers 0 in the same way.
    return b == UBRK_DONE ? m_len : static_cast<std::size_t>(b);
  }
  [[nodiscard]] std::size_t preceding(std::size_t offset) const {
    const std::int32_t b = ubrk_preceding(m_it, static_cast<std::int32_t>(offset));
    return b == UBRK_DONE ? 0 : static_cast<std::size_t>(b);
  }
  [[nodiscard]] bool is_boundary(std::size_t offset) const {
    return ubrk_isBoundary(m_it, static_cast<std::int32_t>(offset)) != 0;
  }
  // Every boundary after the start, with whether the segment ending there is a word.
  [[nodiscard]] std::vector<std::pair<std::size_t, bool>> segments() const {
    std::vector<std::pair<std::size_t, bool>> out;
    ubrk_first(m_it);
    for (std::int32_t b = ubrk_next(m_it); b != UBRK_DONE; b = ubrk_next(m_it)) {
      // The rule status is below UBRK_WORD_NONE_LIMIT for spaces and punctuation. With a word
      // iterator, "ab cd" gives 2 (word), 3 (not a word) and 5 (word).
      out.emplace_back(static_cast<std::size_t>(b), ubrk_getRuleStatus(m_it) >= UBRK_WORD_NONE_LIMIT);
    }
    return out;
  }

 private:
  std::size_t m_len;
  UText* m_text = nullptr;
  UBreakIterator* m_it = nullptr;
};

// UTF-8 continuation bytes have the form 10xxxxxx: in the two bytes C3 A9 only A9 matches.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Without ICU (it failed to open) fall back to code points, which is still never inside a
// UTF-8 sequence.
std::size_t next_code_point(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return text.size();
  ++offset;
  while (offset < text.size() && is_continuation(text[offset])) ++offset;
  return offset;
}
std::size_t prev_code_point(std::string_view text, std::size_t offset) {
  if (offset == 0) return 0;
  offset = std::min(offset, text.size()) - 1;
  while (offset > 0 && is_continuation(text[offset])) --offset;
  return offset;
}

}  // namespace

std::size_t next_grapheme(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return text.size();
  Breaks breaks(text, UBRK_CHARACTER);
  if (!breaks.ok()) return next_code_point(text, offset);
  return breaks.following(offset);
}

std::size_t prev_grapheme(std::string_view text, std::size_t offset) {
  if (offset == 0) return 0;
  offset = std::min(offset, text.size());
  Breaks breaks(text, UBRK_CHARACTER);
  if (!breaks.ok()) return prev_code_point(text, offset);
  return breaks.preceding(offset);
}

std::size_t snap_to_grapheme(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return text.size();
  Breaks breaks(text, UBRK_CHARACTER);
  if (!breaks.ok()) {
    while (offset > 0 && is_continuation(text[offset])) --offset;
    return offset;
  }
  // An offset inside a cluster moves back to its start: in "e" followed by a combining accent (65
  // CC 81), offset 1 becomes 0.
  return breaks.is_boundary(offset) ? offset : breaks.preceding(offset);
}

std::size_t grapheme_count(std::string_view text) { return graphemes_before(text, text.size()); }

std::size_t graphemes_before(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t count = 0;
  Breaks breaks(text, UBRK_CHARACTER);
  if (!breaks.ok()) {
    for (std::size_t i = 0; i < offset; i = next_code_point(text, i)) ++count;
    return count;
  }
  // Counts the clusters that start before the offset, so one that the offset falls inside is
  // counted too.
  for (std::size_t i = 0; i < offset; i = breaks.following(i)) ++count;
  return count;
}

std::size_t next_word_end(std::string_view text, std::size_t offset) {
  Breaks breaks(text, UBRK_WORD);
  if (!breaks.ok()) return text.size();
  for (const auto& [end, is_word] : breaks.segments()) {
    // The end must lie strictly after the offset: in "ab cd", offset 1 gives 2, while offset 2
    // passes over the space and gives 5.
    if (end > offset && is_word) return end;
  }
  return text.size();
}

std::size_t prev_word_start(std::string_view text, std::size_t offset) {
  Breaks breaks(text, UBRK_WORD);
  if (!breaks.ok()) return 0;
  std::size_t answer = 0;
  std::size_t start = 0;
  for (const auto& [end, is_word] : breaks.segments()) {
    // A word starting exactly at the offset does not count, so repeated calls keep moving back: in
    // "ab cd", offset 5 gives 3 and offset 3 gives 0.
    if (start >= offset) break;
    if (is_word) answer = start;
    start = end;
  }
  return answer;
}

}  // namespace zorv_ui::text_edit
