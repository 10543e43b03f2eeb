#pragma once
// Small helpers over JSON values with insertion-ordered objects.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace util {

using Json = nlohmann::ordered_json;

// The text of a JSON string; none for an absent value or any other kind (numbers and booleans
// are never turned into text).
template <class J>
[[nodiscard]] std::optional<std::string_view> json_str(const J* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return std::string_view(value->template get_ref<const std::string&>());
}
template <class J>
[[nodiscard]] std::optional<std::string_view> json_str(const std::optional<J>& value) {
  return json_str(value ? &*value : static_cast<const J*>(nullptr));
}

// Inserts the entries in order; a key already present takes the new value where it stands. An
// absent object is created when there are entries to merge (even an empty list); an absent list
// changes nothing. The list is consumed.
void merge_json_entries(std::optional<Json>& object, std::optional<std::vector<std::pair<std::string, Json>>> entries);

}  // namespace util
