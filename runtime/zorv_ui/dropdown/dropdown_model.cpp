/*
 * Keeps the state of an option list without drawing it: the choice, whether the list is open, the
 * highlight and the typed search. Input calls change that state and return an Outcome that tells
 * the caller what happened. The highlight and the search last only while the list is open, and
 * both keys and clicks close it before they change the choice.
 */
#include "zorv_ui/dropdown/dropdown_model.hpp"

#include <algorithm>
#include <cctype>

#include "base/text.hpp"

namespace zorv_ui::dropdown {
namespace {

// Underscore and space compare equal, so typing "dark b" finds "Dark_Blue".
char folded(char c) { return c == '_' ? ' ' : base::text::ascii_lower(c); }

bool starts_with_folded(std::string_view text, std::size_t at, std::string_view search) {
  // `at` must not exceed the text's size, or the unsigned subtraction wraps around.
  if (text.size() - at < search.size()) return false;
  for (std::size_t i = 0; i < search.size(); ++i) {
    if (folded(text[at + i]) != folded(search[i])) return false;
  }
  return true;
}

// Bytes with the high bit set count as word characters, so no word starts inside a multi-byte
// UTF-8 character. The cast is needed because isalnum is undefined for negative values.
bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || (c & 0x80) != 0; }

}  // namespace

// For "New York", "new" is a prefix, "yo" a word match at index 4, and "ork" none, since a letter
// precedes it.
Match match(std::string_view option, std::string_view search) {
  if (search.empty()) return Match::none;
  if (starts_with_folded(option, 0, search)) return Match::prefix;
  for (std::size_t at = 1; at < option.size(); ++at) {
    if (word_char(option[at]) && !word_char(option[at - 1]) && starts_with_folded(option, at, search)) {
      return Match::word;
    }
  }
  return Match::none;
}

DropdownModel::DropdownModel(std::vector<std::string> options, std::optional<std::size_t> chosen)
    : m_options(std::move(options)) {
  choose(chosen);
}

// The pointer refers into the option list, so replacing the options invalidates it.
const std::string* DropdownModel::chosen_text() const {
  return m_chosen ? &m_options[*m_chosen] : nullptr;
}

// An index past the end clears the choice, which keeps `m_chosen` either empty or valid. Returns
// true only when the choice changed.
bool DropdownModel::choose(std::optional<std::size_t> index) {
  if (index && *index >= m_options.size()) index.reset();
  if (index == m_chosen) return false;
  m_chosen = index;
  return true;
}

// Among duplicates the first wins; an unknown text clears the choice.
bool DropdownModel::choose_text(const std::string& text) {
  const auto it = std::find(m_options.begin(), m_options.end(), text);
  if (it == m_options.end()) return choose(std::nullopt);
  return choose(static_cast<std::size_t>(it - m_options.begin()));
}

void DropdownModel::set_options(std::vector<std::string> options) {
  // Copied before the list is replaced, because the choice is carried over by text: "b" chosen at
  // 1 in {a, b} becomes 0 in {b, c}.
  const std::string previous = m_chosen ? m_options[*m_chosen] : std::string();
  const bool had_choice = m_chosen.has_value();
  m_options = std::move(options);
  m_chosen.reset();
  if (had_choice) choose_text(previous);
  if (m_open) close();
}

Outcome DropdownModel::toggle() { return m_open ? close() : open(); }

Outcome DropdownModel::open() {
  // An empty list never opens, so the code that runs while open can rely on at least one option.
  if (m_open || m_options.empty()) return Outcome::none;
  m_open = true;
  m_highlight = m_chosen.value_or(0);
  reset_search();
  return Outcome::opened;
}

Outcome DropdownModel::close() {
  if (!m_open) return Outcome::none;
  m_open = false;
  m_highlight.reset();
  reset_search();
  return Outcome::closed;
}

void DropdownModel::reset_search() {
  m_search.clear();
  m_search_state = SearchState::idle;
  m_restarted = false;
}

Outcome DropdownModel::highlight(std::size_t index) {
  if (m_highlight == index) return Outcome::none;
  m_highlight = index;
  return Outcome::moved;
}

Outcome DropdownModel::move_highlight(std::ptrdiff_t delta) {
  const auto last = static_cast<std::ptrdiff_t>(m_options.size()) - 1;
  // After a search that found nothing the keys start again from the entry in force.
  if (!m_highlight) return highlight(std::min(m_chosen.value_or(0), m_options.size() - 1));
  const auto from = static_cast<std::ptrdiff_t>(*m_highlight);
  // With 5 options and the highlight at 3, a delta of 5 gives 8, clamped to 4.
  return highlight(static_cast<std::size_t>(std::clamp(from + delta, std::ptrdiff_t{0}, last)));
}

Outcome DropdownModel::type(std::string_view text, Clock::time_point now) {
  if (!m_open || text.empty()) return Outcome::none;
  const bool paused = !m_search.empty() && now - m_typed_at > kSearchPause;
  if (paused) reset_search();
  // A space only ever continues a search: on its own it is the key that chooses.
  if (m_search.empty() && text.find_first_not_of(' ') == std::string_view::npos) return Outcome::none;
  // Set after the reset, which clears it, and then kept while the same search grows.
  m_restarted = m_restarted || paused;
  m_search.append(text);
  m_typed_at = now;
  std::optional<std::size_t> word;
  for (std::size_t i = 0; i < m_options.size(); ++i) {
    const Match found = match(m_options[i], m_search);
    // A prefix beats an earlier word match: "york" picks "York" even when "New York" comes first.
    if (found == Match::prefix) {
      word = i;
      break;
    }
    if (found == Match::word && !word) word = i;
  }
  m_search_state = word ? SearchState::matching : SearchState::no_match;
  if (word) return highlight(*word);
  // Nothing found highlights nothing: Enter then changes nothing, rather than applying the last
  // entry found on the way to a text that names another.
  if (!m_highlight) return Outcome::none;
  m_highlight.reset();
  return Outcome::moved;
}

Outcome DropdownModel::handle_key(widget::NamedKey key) {
  using widget::NamedKey;
  if (!m_open) {
    switch (key) {
      case NamedKey::enter:
      case NamedKey::space:
      case NamedKey::down:
      case NamedKey::up:
        return open();
      default:
        return Outcome::none;
    }
  }
  switch (key) {
    case NamedKey::up:
      reset_search();
      return move_highlight(-1);
    case NamedKey::down:
      reset_search();
      return move_highlight(1);
    case NamedKey::home:
    case NamedKey::page_up:
      reset_search();
      return move_highlight(-static_cast<std::ptrdiff_t>(m_options.size()));
    case NamedKey::end:
    case NamedKey::page_down:
      reset_search();
      return move_highlight(static_cast<std::ptrdiff_t>(m_options.size()));
    case NamedKey::space:
      // Typed into a search that finds entries; the text that follows the key adds it.
      if (m_search_state == SearchState::matching) return Outcome::none;
      [[fallthrough]];
    case NamedKey::enter: {
      // Copied first because closing clears the highlight.
      const auto pick = m_highlight;
      close();
      // Picking the entry already chosen reports closed, not chosen.
      return pick && choose(pick) ? Outcome::chosen : Outcome::closed;
    }
    case NamedKey::backspace:
      reset_search();
      return Outcome::none;
    case NamedKey::escape:
      // The first Escape drops the search, the next closes the list.
      if (!m_search.empty()) {
        reset_search();
        return Outcome::none;
      }
      return close();
    case NamedKey::tab:
      return close();
    default:
      return Outcome::none;
  }
}

Outcome DropdownModel::click(std::optional<std::size_t> index) {
  if (!m_open) return Outcome::none;
  close();
  if (index && *index < m_options.size() && choose(index)) return Outcome::chosen;
  return Outcome::closed;
}

// Unlike the arrow keys, hovering keeps the search, so typing can continue it.
Outcome DropdownModel::hover(std::size_t index) {
  if (!m_open || index >= m_options.size()) return Outcome::none;
  return highlight(index);
}

}  // namespace zorv_ui::dropdown
