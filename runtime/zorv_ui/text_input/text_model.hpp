#pragma once
// The editing model behind a one-line text field: the text, the caret and the selection
// anchor, the edits a keyboard makes, and undo. Offsets are bytes into UTF-8 text and always
// sit on caret stops (grapheme cluster boundaries).
//
// The text lives either in a plain string or in a `base::SecretBuffer` the field edits in
// place. A concealed model (secret storage, or a password field) never lets its text out as a
// copy: `copy_selection` and `cut_selection` answer none, and no undo history is kept, so a
// typed password never sits in a snapshot.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/secret_buffer.hpp"

namespace zorv_ui::text_edit {

class TextEditModel {
 public:
  // A plain model holding `initial` (cleaned like typed text), caret at the end.
  explicit TextEditModel(std::string_view initial = {});
  // A model editing the secret in place; the caret starts at its end.
  explicit TextEditModel(base::SecretBuffer buffer);

  [[nodiscard]] bool has_secret_storage() const { return std::holds_alternative<base::SecretBuffer>(m_store); }
  // A password field over plain storage; concealing drops any history kept so far.
  void set_concealed(bool concealed);
  [[nodiscard]] bool concealed() const { return m_concealed || has_secret_storage(); }

  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] bool empty() const { return size() == 0; }
  [[nodiscard]] std::size_t caret() const { return m_caret; }
  [[nodiscard]] std::size_t anchor() const { return m_anchor; }
  [[nodiscard]] bool has_selection() const { return m_caret != m_anchor; }
  // [start, end) of the selection (empty at the caret when nothing is selected).
  [[nodiscard]] std::pair<std::size_t, std::size_t> selection_range() const {
    return {std::min(m_caret, m_anchor), std::max(m_caret, m_anchor)};
  }
  // Raised by every change of the text (not by caret moves).
  [[nodiscard]] std::uint64_t revision() const { return m_revision; }

  // The text of plain storage; none for secret storage. Whether it may be shown is the field's
  // decision (a concealed plain model still hands it to its own value cell).
  [[nodiscard]] std::optional<std::string> plain_text() const;
  // One bullet per caret stop, and the caret and selection translated into it.
  [[nodiscard]] std::string masked_text() const;
  [[nodiscard]] std::size_t masked_offset(std::size_t offset) const;

  // Calls fn(std::string_view) with the text; the view lives only inside the call.
  template <typename Fn>
  decltype(auto) with_text(Fn&& fn) const {
    if (const auto* s = std::get_if<std::string>(&m_store)) return fn(std::string_view(*s));
    return std::get<base::SecretBuffer>(m_store).with_text(std::forward<Fn>(fn));
  }

  // Replaces the whole text from outside (the bound value changed elsewhere): caret to the end,
  // selection and history dropped. False when the text was already that.
  bool reset_text(std::string_view text);

  // Typing or pasting: replaces the selection with the cleaned text (line breaks and tabs become
  // blanks, other control characters and ill-formed bytes are dropped or replaced).
  bool insert(std::string_view typed);
  bool paste(std::string_view clipboard) { return insert(clipboard); }
  // Deletes the selection, else the caret stop (or word) before / after the caret.
  bool backspace(bool word = false);
  bool delete_forward(bool word = false);

  void move_left(bool extend, bool word = false);
  void move_right(bool extend, bool word = false);
  void move_home(bool extend);
  void move_end(bool extend);
  void select_all();
  // Selects the word at or after the caret (all of a concealed text).
  void select_word();
  // Places the caret at the caret stop at or before `offset`; `extend` keeps the anchor.
  void set_caret(std::size_t offset, bool extend);

  // The selected text; none when nothing is selected or the model is concealed.
  [[nodiscard]] std::optional<std::string> copy_selection() const;
  // As copy_selection, then deletes it; a concealed model answers none and keeps its text.
  std::optional<std::string> cut_selection();

  bool undo();
  bool redo();
  [[nodiscard]] bool can_undo() const { return !m_undo.empty(); }
  [[nodiscard]] bool can_redo() const { return !m_redo.empty(); }
  [[nodiscard]] std::size_t history_size() const { return m_undo.size() + m_redo.size(); }

 private:
  enum class EditKind : std::uint8_t { typing, deleting, other };
  struct Snapshot {
    std::string text;
    std::size_t caret = 0;
    std::size_t anchor = 0;
  };

  void replace_range(std::size_t start, std::size_t end, std::string_view text);
  [[nodiscard]] std::size_t word_start_before(std::string_view text, std::size_t offset) const;
  [[nodiscard]] std::size_t word_end_after(std::string_view text, std::size_t offset) const;
  void remember(EditKind kind);
  [[nodiscard]] Snapshot snapshot() const;
  void restore(const Snapshot& s);
  void clear_history();

  std::variant<std::string, base::SecretBuffer> m_store;
  bool m_concealed = false;
  std::size_t m_caret = 0;
  std::size_t m_anchor = 0;
  std::uint64_t m_revision = 0;
  std::vector<Snapshot> m_undo;
  std::vector<Snapshot> m_redo;
  EditKind m_last_edit = EditKind::other;
  std::size_t m_last_edit_end = 0;
};

// Typed or pasted text made fit for a one-line field.
[[nodiscard]] std::string clean_single_line(std::string_view typed);

}  // namespace zorv_ui::text_edit
