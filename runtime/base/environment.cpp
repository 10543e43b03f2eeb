#include "base/environment.hpp"

#include <cstdlib>

namespace base::environment {

std::optional<std::string> value(std::string_view name) {
  const char* raw = std::getenv(std::string(name).c_str());
  if (raw == nullptr) return std::nullopt;
  return std::string(raw);
}

std::optional<std::string> non_empty_value(std::string_view name) {
  auto text = value(name);
  if (text && text->empty()) return std::nullopt;
  return text;
}

}  // namespace base::environment
