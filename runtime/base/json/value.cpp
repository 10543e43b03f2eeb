#include "base/json/value.hpp"

namespace base::json {

std::string value_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

nlohmann::ordered_json parse_written(const std::string& text) {
  // The writer only produces well-formed JSON; should that ever fail, null is the value.
  auto value = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return nullptr;
  return value;
}

}  // namespace base::json
