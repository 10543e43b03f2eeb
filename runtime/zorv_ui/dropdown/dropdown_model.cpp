#include "zorv_ui/dropdown/dropdown_model.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace zorv_ui::dropdown {
namespace {


}  // namespace

DropdownModel::DropdownModel(std::vector<std::string> options, std::optional<std::size_t> chosen)
    : m_options(std::move(options)) {
  choose(chosen);
}

const std::string* DropdownModel::chosen_text() const {
  return m_chosen ? &m_options[*m_chosen] : nullptr;
}

bool DropdownModel::choose(std::optional<std::size_t> index) {
  if (index && *index >= m_options.size()) index.reset();
  if (index == m_chosen) return false;
  m_chosen = index;
  return true;
}

bool DropdownModel::choose_text(const std::string& text) {
  const auto it = std::find(m_options.begin(), m_options.end(), text);
  if (it == m_options.end()) return choose(std::nullopt);
  return choose(static_cast<std::size_t>(it - m_options.begin()));
}

void DropdownModel::set_options(std::vector<std::string> options) {
  const std::string previous = m_chosen ? m_options[*m_chosen] : std::string();
  const bool had_choice = m_chosen.has_value();
  m_options = std::move(options);
  m_chosen.reset();
  if (had_choice) choose_text(previous);
  if (m_open) close();
}

Outcome DropdownModel::toggle() { return m_open ? close() : open(); }

Outcome DropdownModel::open() {
  if (m_open || m_options.empty()) return Outcome::none;
  m_open = true;
  m_highlight = m_chosen.value_or(0);
  return Outcome::opened;
}

Outcome DropdownModel::close() {
  if (!m_open) return Outcome::none;
  m_open = false;
  m_highlight.reset();
  return Outcome::closed;
}

Outcome DropdownModel::move_highlight(std::ptrdiff_t delta) {
  const auto last = static_cast<std::ptrdiff_t>(m_options.size()) - 1;
  const auto from = static_cast<std::ptrdiff_t>(m_highlight.value_or(0));
  const auto to = std::clamp(from + delta, std::ptrdiff_t{0}, last);
  if (m_highlight && static_cast<std::ptrdiff_t>(*m_highlight) == to) return Outcome::none;
  m_highlight = static_cast<std::size_t>(to);
  return Outcome::moved;
}

Outcome DropdownModel::type_ahead(const std::string& typed) {
  if (typed.empty() || m_options.empty()) return Outcome::none;
  const char wanted = base::text::ascii_lower(typed.front());
  const std::size_t n = m_options.size();
  const std::size_t start = m_highlight.value_or(n - 1);
  for (std::size_t i = 1; i <= n; ++i) {
    const std::size_t at = (start + i) % n;
    if (!m_options[at].empty() && base::text::ascii_lower(m_options[at].front()) == wanted) {
      if (m_highlight == at) return Outcome::none;
      m_highlight = at;
      return Outcome::moved;
    }
  }
  return Outcome::none;
}

Outcome DropdownModel::handle_key(widget::NamedKey key, const std::string& typed) {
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
      return move_highlight(-1);
    case NamedKey::down:
      return move_highlight(1);
    case NamedKey::home:
    case NamedKey::page_up:
      return move_highlight(-static_cast<std::ptrdiff_t>(m_options.size()));
    case NamedKey::end:
    case NamedKey::page_down:
      return move_highlight(static_cast<std::ptrdiff_t>(m_options.size()));
    case NamedKey::enter:
    case NamedKey::space: {
      const auto pick = m_highlight;
      close();
      return choose(pick) ? Outcome::chosen : Outcome::closed;
    }
    case NamedKey::escape:
    case NamedKey::tab:
      return close();
    case NamedKey::none:
      return type_ahead(typed);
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

Outcome DropdownModel::hover(std::size_t index) {
  if (!m_open || index >= m_options.size() || m_highlight == index) return Outcome::none;
  m_highlight = index;
  return Outcome::moved;
}

}  // namespace zorv_ui::dropdown
