/*
 * Reads environment variables through three layered lookups, each filtering the previous one's
 * result.
 */
#include "base/environment.hpp"

#include <cstdlib>
#include <utility>

namespace base::environment {

std::optional<std::string> value(std::string_view name) {
  // The view may lack a terminating null, which getenv needs, hence the copy.
  const char* raw = std::getenv(std::string(name).c_str());
  if (raw == nullptr) return std::nullopt;
  return std::string(raw);
}

std::optional<std::string> non_empty_value(std::string_view name) {
  auto text = value(name);
  if (text && text->empty()) return std::nullopt;
  return text;
}

std::optional<std::filesystem::path> absolute_path(std::string_view name) {
  auto text = non_empty_value(name);
  if (!text) return std::nullopt;
  std::filesystem::path path(std::move(*text));
  // Checks only the text: "/srv/x" passes even if missing, "~/x" yields none.
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace base::environment
