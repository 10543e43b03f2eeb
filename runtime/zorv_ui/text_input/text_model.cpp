/*
 * Holds the text, caret and anchor of a single-line editor and carries out its edits, moves and
 * undo. Incoming text is cleaned first, and then insertions, deletions and cuts take one path: the
 * range is worked out, remember() records the state before the change, and replace_range() alters
 * the store and moves the caret. That order matters, because the snapshot and the test for a
 * continuing run both need the old caret. Caret moves and selection changes end such a run.
 * Concealed text goes through the same edits without snapshots.
 */
#include "zorv_ui/text_input/text_model.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "zorv_ui/text_input/graphemes.hpp"

namespace zorv_ui::text_edit {
namespace {

constexpr std::size_t kHistoryLimit = 100;
constexpr std::string_view kBullet = "\xE2\x80\xA2";  // U+2022

// Temporary copies of typed secret text are wiped before their memory is given back.
void wipe(std::string& s) {
  std::fill(s.begin(), s.end(), '\0');
  s.clear();
}

}  // namespace

// Breaks and tabs become blanks before drop_control runs, since they are control characters
// themselves and words on either side would otherwise be joined. "a\r\nb" gives "a b": the \r is
// skipped and the \n becomes the single blank.
std::string clean_single_line(std::string_view typed) {
  std::string decoded = base::text::decode_utf8_lossy(typed);
  std::string blanks;
  // The result is never longer than the decoded text, so this one reservation keeps the string
  // from growing midway and leaving an unwiped copy in a freed block.
  blanks.reserve(decoded.size());
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const char c = decoded[i];
    if (c == '\r' && i + 1 < decoded.size() && decoded[i + 1] == '\n') continue;  // CRLF is one break
    blanks.push_back(c == '\n' || c == '\r' || c == '\t' ? ' ' : c);
  }
  wipe(decoded);
  std::string out = base::text::drop_control(blanks);
  wipe(blanks);
  return out;
}

TextEditModel::TextEditModel(std::string_view initial) : m_store(clean_single_line(initial)) {
  m_caret = m_anchor = size();
}

// Unlike the plain constructor, this takes the existing contents as they are, without passing them
// through clean_single_line.
TextEditModel::TextEditModel(base::SecretBuffer buffer) : m_store(std::move(buffer)) {
  m_caret = m_anchor = size();
}

// A concealed text has no words to the person looking at it: stopping at its blanks would show
// where they are, so word moves go to the ends.
std::size_t TextEditModel::word_start_before(std::string_view text, std::size_t offset) const {
  return concealed() ? 0 : prev_word_start(text, offset);
}

std::size_t TextEditModel::word_end_after(std::string_view text, std::size_t offset) const {
  return concealed() ? text.size() : next_word_end(text, offset);
}

// Turning concealment off does not bring history back, and a model over secret storage stays
// concealed whatever is passed here.
void TextEditModel::set_concealed(bool concealed) {
  m_concealed = concealed;
  if (concealed) clear_history();
}

std::size_t TextEditModel::size() const {
  if (const auto* s = std::get_if<std::string>(&m_store)) return s->size();
  return std::get<base::SecretBuffer>(m_store).len();
}

std::optional<std::string> TextEditModel::plain_text() const {
  if (const auto* s = std::get_if<std::string>(&m_store)) return *s;
  return std::nullopt;
}

std::string TextEditModel::masked_text() const {
  const std::size_t n = with_text([](std::string_view t) { return grapheme_count(t); });
  std::string out;
  out.reserve(n * kBullet.size());
  for (std::size_t i = 0; i < n; ++i) out += kBullet;
  return out;
}

// Counts the caret stops before the byte offset and multiplies by the three bytes of a bullet. In
// "héy", offset 3 lies after two characters, so it maps to 6 in the masked text.
std::size_t TextEditModel::masked_offset(std::size_t offset) const {
  return kBullet.size() * with_text([&](std::string_view t) { return graphemes_before(t, offset); });
}

// The comparison uses the cleaned text, so a value that differs only in what cleaning removes
// counts as unchanged and leaves caret, selection, revision and undo history alone.
bool TextEditModel::reset_text(std::string_view text) {
  std::string cleaned = clean_single_line(text);
  const bool same = with_text([&](std::string_view t) { return t == cleaned; });
  if (same) {
    if (has_secret_storage()) wipe(cleaned);
    return false;
  }
  if (auto* s = std::get_if<std::string>(&m_store)) {
    *s = std::move(cleaned);
  } else {
    std::get<base::SecretBuffer>(m_store).set(cleaned);
    wipe(cleaned);
  }
  m_caret = m_anchor = size();
  ++m_revision;
  clear_history();
  return true;
}

// Expects start <= end <= size(). The caret lands behind the new text and the selection collapses:
// replacing [1, 3) of "abcd" with "xyz" gives "axyzd" and caret 4. Undo is left to the caller,
// which must call remember() beforehand.
void TextEditModel::replace_range(std::size_t start, std::size_t end, std::string_view text) {
  if (auto* s = std::get_if<std::string>(&m_store)) {
    s->replace(start, end - start, text);
  } else {
    auto& secret = std::get<base::SecretBuffer>(m_store);
    secret.erase(start, end - start);
    secret.insert(start, text);
  }
  m_caret = m_anchor = start + text.size();
  ++m_revision;
}

bool TextEditModel::insert(std::string_view typed) {
  std::string cleaned = clean_single_line(typed);
  // Input that cleans to nothing still deletes a selection; without one there is no change and no
  // undo step.
  if (cleaned.empty() && !has_selection()) return false;
  const auto [start, end] = selection_range();
  // Up to four bytes, enough for any single UTF-8 code point, count as typing and may join a run.
  // Longer input, or input replacing a selection, gets its own undo step.
  remember(has_selection() || cleaned.size() > 4 ? EditKind::other : EditKind::typing);
  replace_range(start, end, cleaned);
  m_last_edit_end = m_caret;
  if (has_secret_storage()) wipe(cleaned);
  return true;
}

bool TextEditModel::backspace(bool word) {
  std::size_t start = 0;
  std::size_t end = 0;
  if (has_selection()) {
    std::tie(start, end) = selection_range();
  } else {
    // Returning before remember() keeps a key press that deletes nothing from adding an undo step
    // or clearing redo.
    if (m_caret == 0) return false;
    end = m_caret;
    start = with_text([&](std::string_view t) { return word ? word_start_before(t, end) : prev_grapheme(t, end); });
  }
  remember(EditKind::deleting);
  replace_range(start, end, {});
  m_last_edit_end = m_caret;
  return true;
}

bool TextEditModel::delete_forward(bool word) {
  std::size_t start = 0;
  std::size_t end = 0;
  if (has_selection()) {
    std::tie(start, end) = selection_range();
  } else {
    if (m_caret >= size()) return false;
    start = m_caret;
    end = with_text([&](std::string_view t) { return word ? word_end_after(t, start) : next_grapheme(t, start); });
  }
  remember(EditKind::deleting);
  replace_range(start, end, {});
  // The caret stays put when deleting forward, so repeated presses match this position and form
  // one undo step. Backspace records the same kind, so a mixture of both at one spot joins too.
  m_last_edit_end = m_caret;
  return true;
}

void TextEditModel::move_left(bool extend, bool word) {
  m_last_edit = EditKind::other;
  // A plain move collapses the selection to its near edge instead of stepping: with [2, 5)
  // selected, left goes to 2 and right to 5. Word moves start from the caret even when there is a
  // selection.
  if (has_selection() && !extend && !word) {
    m_caret = m_anchor = selection_range().first;
    return;
  }
  const std::size_t to =
      with_text([&](std::string_view t) { return word ? word_start_before(t, m_caret) : prev_grapheme(t, m_caret); });
  set_caret(to, extend);
}

void TextEditModel::move_right(bool extend, bool word) {
  m_last_edit = EditKind::other;
  if (has_selection() && !extend && !word) {
    m_caret = m_anchor = selection_range().second;
    return;
  }
  const std::size_t to =
      with_text([&](std::string_view t) { return word ? word_end_after(t, m_caret) : next_grapheme(t, m_caret); });
  set_caret(to, extend);
}

void TextEditModel::move_home(bool extend) { set_caret(0, extend); }
void TextEditModel::move_end(bool extend) { set_caret(size(), extend); }

void TextEditModel::select_all() {
  m_anchor = 0;
  m_caret = size();
  m_last_edit = EditKind::other;
}

void TextEditModel::select_word() {
  if (concealed()) {
    select_all();
    return;
  }
  with_text([&](std::string_view t) {
    // The end is found first and the start is searched back from it, so both bounds belong to the
    // same word even if the caret stood before it.
    const std::size_t end = next_word_end(t, m_caret);
    m_anchor = prev_word_start(t, end);
    m_caret = end;
  });
  m_last_edit = EditKind::other;
}

void TextEditModel::set_caret(std::size_t offset, bool extend) {
  m_caret = with_text([&](std::string_view t) { return snap_to_grapheme(t, offset); });
  if (!extend) m_anchor = m_caret;
  m_last_edit = EditKind::other;
}

std::optional<std::string> TextEditModel::copy_selection() const {
  if (concealed() || !has_selection()) return std::nullopt;
  const auto [start, end] = selection_range();
  // Reading the plain string is valid here because concealed() is true for secret storage, which
  // has already returned.
  return std::get<std::string>(m_store).substr(start, end - start);
}

std::optional<std::string> TextEditModel::cut_selection() {
  auto copied = copy_selection();
  if (!copied) return std::nullopt;
  const auto [start, end] = selection_range();
  remember(EditKind::other);
  replace_range(start, end, {});
  return copied;
}

// Requires plain storage: std::get throws on a secret buffer, so callers check concealed() first.
TextEditModel::Snapshot TextEditModel::snapshot() const {
  return {std::get<std::string>(m_store), m_caret, m_anchor};
}

void TextEditModel::restore(const Snapshot& s) {
  std::get<std::string>(m_store) = s.text;
  m_caret = s.caret;
  m_anchor = s.anchor;
  ++m_revision;
  m_last_edit = EditKind::other;
}

void TextEditModel::remember(EditKind kind) {
  if (concealed()) return;
  // Done even when the edit joins a run, because redo states no longer follow from the changed
  // text.
  m_redo.clear();
  // A run of typing (or of deleting) at one spot is one step to undo.
  const bool continues = kind != EditKind::other && kind == m_last_edit && m_caret == m_last_edit_end &&
                         !has_selection() && !m_undo.empty();
  m_last_edit = kind;
  if (continues) return;
  // Typing "a", "b", "c" stores only the empty text before "a"; the next two find the caret at
  // m_last_edit_end and return above, so one undo removes all three.
  m_undo.push_back(snapshot());
  if (m_undo.size() > kHistoryLimit) m_undo.erase(m_undo.begin());
}

bool TextEditModel::undo() {
  if (concealed() || m_undo.empty()) return false;
  // The current state moves to the redo stack before restore() overwrites it. Undo and redo only
  // shift one entry between the stacks, so together they stay within the limit set in remember().
  m_redo.push_back(snapshot());
  restore(m_undo.back());
  m_undo.pop_back();
  return true;
}

bool TextEditModel::redo() {
  if (concealed() || m_redo.empty()) return false;
  m_undo.push_back(snapshot());
  restore(m_redo.back());
  m_redo.pop_back();
  return true;
}

void TextEditModel::clear_history() {
  m_undo.clear();
  m_redo.clear();
  m_last_edit = EditKind::other;
}

}  // namespace zorv_ui::text_edit
