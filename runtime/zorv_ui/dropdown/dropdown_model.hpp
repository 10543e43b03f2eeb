#pragma once
// The state machine behind a dropdown: a list of option texts, the chosen one, and while the
// list is open the highlighted one. Keys and pointer clicks become one of a few outcomes, so the
// widget only draws and dispatches.
//
//   closed --(activate, Enter, Space, Down, Up)--> open (highlight = chosen)
//   open --(Up/Down/Home/End/typed letter)--> open, highlight moves
//   open --(Enter, Space, click on an option)--> closed, that option chosen
//   open --(Escape, Tab, click outside, activate)--> closed, choice unchanged
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "zorv_ui/widget/types.hpp"

namespace zorv_ui::dropdown {

enum class Outcome : std::uint8_t { none, opened, moved, chosen, closed };

class DropdownModel {
 public:
  explicit DropdownModel(std::vector<std::string> options = {}, std::optional<std::size_t> chosen = std::nullopt);

  [[nodiscard]] const std::vector<std::string>& options() const { return m_options; }
  [[nodiscard]] std::optional<std::size_t> chosen() const { return m_chosen; }
  [[nodiscard]] const std::string* chosen_text() const;
  [[nodiscard]] bool is_open() const { return m_open; }
  [[nodiscard]] std::optional<std::size_t> highlighted() const { return m_open ? m_highlight : std::nullopt; }

  // Chooses by text (a bound value changed elsewhere); none when no option has that text.
  bool choose_text(const std::string& text);
  bool choose(std::optional<std::size_t> index);
  void set_options(std::vector<std::string> options);

  Outcome toggle();  // the plain activation: a click on the box, or the activate action
  Outcome open();
  Outcome close();
  Outcome handle_key(widget::NamedKey key, const std::string& typed = {});
  // A click while open: on option `index`, or outside the list (none).
  Outcome click(std::optional<std::size_t> index);
  // Hovering an option highlights it.
  Outcome hover(std::size_t index);

 private:
  Outcome move_highlight(std::ptrdiff_t delta);
  Outcome type_ahead(const std::string& typed);

  std::vector<std::string> m_options;
  std::optional<std::size_t> m_chosen;
  bool m_open = false;
  std::optional<std::size_t> m_highlight;
};

}  // namespace zorv_ui::dropdown
