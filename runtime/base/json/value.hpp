#pragma once
// The codecs of codec.hpp over an already parsed `nlohmann::ordered_json` value (records kept in
// the pretty-printed settings document).
//
// The value is turned into compact text and read by the same strict reader, so both paths apply
// exactly the same rules; errors then carry no line and column (there is no text to point into).
// Writing goes the other way: the compact writer decides every number's spelling and the text
// is parsed into a value, so a record reads back identically whichever path wrote it.
#include "base/json/codec.hpp"

#include <nlohmann/json.hpp>

namespace base::json {

// The compact text of a parsed value, as the reader expects it (invalid UTF-8 replaced).
std::string value_text(const nlohmann::ordered_json& value);
// The parsed value of text written by `Writer` (which is always valid JSON).
nlohmann::ordered_json parse_written(const std::string& text);

template <class T>
std::expected<T, Error> from_value(const nlohmann::ordered_json& value) {
  const std::string text = value_text(value);
  Reader r(text, /*from_value=*/true);
  T out{};
  if (!read(r, out) || !r.finish()) return std::unexpected(r.error());
  return out;
}

template <class T>
nlohmann::ordered_json to_value(const T& value) {
  return parse_written(to_text(value));
}

}  // namespace base::json
