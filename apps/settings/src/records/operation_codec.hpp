#pragma once
// What every operation payload type shares when it reads itself from bytes or text.
#include "base/json/codec.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

namespace records {

// Payloads come from other programs: capped at 1 MiB and read strictly. The byte and the text
// path are one path: both check that strings are UTF-8.
template <class T>
std::expected<T, base::json::Error> read_payload(std::string_view bytes) {
  return base::json::from_text<T>(bytes, base::json::kMaxPayloadBytes);
}

inline std::string_view payload_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace records
