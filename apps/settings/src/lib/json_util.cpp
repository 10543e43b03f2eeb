/*
 * Writes a list of key/value pairs into an optional JSON object; a value that is not an object is
 * replaced first.
 */
#include "lib/json_util.hpp"

namespace util {

void merge_json_entries(std::optional<Json>& object, std::optional<std::vector<std::pair<std::string, Json>>> entries) {
  if (!entries) return;
  if (!object || !object->is_object()) object = Json::object();
  for (auto& [key, value] : *entries) (*object)[key] = std::move(value);
}

}  // namespace util
