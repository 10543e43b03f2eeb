/*
 * Reads and overwrites strings in an in-memory map; a missing key answers nullopt, which keeps it
 * distinct from a stored empty string.
 */
#include "zorv_ui/persist/persist.hpp"

namespace zorv_ui::persist {

std::optional<std::string> Store::get(std::string_view key) const {
  if (auto it = m_values.find(key); it != m_values.end()) return it->second;
  return std::nullopt;
}

void Store::set(std::string key, std::string value) { m_values[std::move(key)] = std::move(value); }

std::unique_ptr<Store> open(std::string_view app_id) { return std::make_unique<Store>(std::string(app_id)); }

}  // namespace zorv_ui::persist
