#pragma once
// The state machine behind a dropdown: a list of option texts, the chosen one, and while the
// list is open the highlighted one and the text typed to find an entry. Keys, typed text and
// pointer clicks become one of a few outcomes, so the widget only draws and dispatches.
//
//   closed --(activate, Enter, Space, Down, Up)--> open (highlight = chosen)
//   open --(Up/Down/Home/End)--> open, highlight moves
//   open --(typed text)--> open, highlight on the first entry the search finds; none when it finds
//                          nothing, so Enter cannot apply an entry the typed text never found
//   open --(Enter, Space with no search finding entries, click on an option)--> closed, the
//                          highlighted option chosen (none highlighted: choice unchanged)
//   open --(Escape with no search under way, Tab, click outside, activate)--> closed, choice unchanged
//
// The search is a state of its own, which the open list shows: idle (nothing typed), matching
// (the typed text found an entry) or no match. Typing after a pause starts a new search, and the
// state says so.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorv_ui/widget/types.hpp"

namespace zorv_ui::dropdown {

enum class Outcome : std::uint8_t { none, opened, moved, chosen, closed };

enum class SearchState : std::uint8_t { idle, matching, no_match };

class DropdownModel {
 public:
  using Clock = std::chrono::steady_clock;
  // Typing after this long starts a new search instead of adding to the last one.
  static constexpr std::chrono::milliseconds kSearchPause{1000};

  explicit DropdownModel(std::vector<std::string> options = {}, std::optional<std::size_t> chosen = std::nullopt);

  [[nodiscard]] const std::vector<std::string>& options() const { return m_options; }
  [[nodiscard]] std::optional<std::size_t> chosen() const { return m_chosen; }
  [[nodiscard]] const std::string* chosen_text() const;
  [[nodiscard]] bool is_open() const { return m_open; }
  [[nodiscard]] std::optional<std::size_t> highlighted() const { return m_open ? m_highlight : std::nullopt; }
  // What was typed since the list opened (or since the search was last reset).
  [[nodiscard]] const std::string& search() const { return m_search; }
  [[nodiscard]] SearchState search_state() const { return m_search_state; }
  // The search under way began after a pause that ended an earlier one in the same open list.
  [[nodiscard]] bool search_restarted() const { return m_restarted; }

  // Chooses by text (a bound value changed elsewhere); none when no option has that text.
  bool choose_text(const std::string& text);
  bool choose(std::optional<std::size_t> index);
  void set_options(std::vector<std::string> options);

  Outcome toggle();  // the plain activation: a click on the box, or the activate action
  Outcome open();
  Outcome close();
  Outcome handle_key(widget::NamedKey key);
  // Text typed while the list is open, at `now`: added to the search under way, which moves the
  // highlight to the first entry it finds, or clears it when it finds none.
  Outcome type(std::string_view text, Clock::time_point now);
  // A click while open: on option `index`, or outside the list (none).
  Outcome click(std::optional<std::size_t> index);
  // Hovering an option highlights it.
  Outcome hover(std::size_t index);

 private:
  Outcome move_highlight(std::ptrdiff_t delta);
  Outcome highlight(std::size_t index);
  void reset_search();

  std::vector<std::string> m_options;
  std::optional<std::size_t> m_chosen;
  bool m_open = false;
  std::optional<std::size_t> m_highlight;
  std::string m_search;
  SearchState m_search_state = SearchState::idle;
  bool m_restarted = false;
  Clock::time_point m_typed_at{};
};

// Where `search` is found in `option`: at its start, at the start of one of its words, or not
// at all. Case and the underscore standing for a space in identifiers do not matter, so
// "new york" finds "America/New_York".
enum class Match : std::uint8_t { none, word, prefix };
[[nodiscard]] Match match(std::string_view option, std::string_view search);

}  // namespace zorv_ui::dropdown
