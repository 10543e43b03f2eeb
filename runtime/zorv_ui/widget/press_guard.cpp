/*
 * Lets buttons with the same key share one first-shown time through a table of weak pointers, so
 * the table itself keeps no button's state alive.
 */
#include "zorv_ui/widget/press_guard.hpp"

#include <unordered_map>

namespace zorv_ui::widget {
namespace {

// Every guarded button alive, by key; widgets live on the interface thread only.
template <typename T>
std::unordered_map<std::string, std::weak_ptr<T>>& alive() {
  static std::unordered_map<std::string, std::weak_ptr<T>> table;
  return table;
}

}  // namespace

PressGuard::PressGuard(const std::string& key) {
  auto& table = alive<Shown>();
  // Dropping dead entries first keeps the table from growing with each key ever used.
  std::erase_if(table, [](const auto& entry) { return entry.second.expired(); });
  if (auto twin = table[key].lock()) {
    m_shown = std::move(twin);
    return;
  }
  m_shown = std::make_shared<Shown>();
  table[key] = m_shown;
}

void PressGuard::shown(ui_clock::Clock::time_point at) {
  if (!m_shown->since) m_shown->since = at;
}

bool PressGuard::accepts(ui_clock::Clock::time_point at) const {
  // False until shown has been called; exactly 500 ms is accepted.
  return m_shown->since && at - *m_shown->since >= kSettle;
}

}  // namespace zorv_ui::widget
