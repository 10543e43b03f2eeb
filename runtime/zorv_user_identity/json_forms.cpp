/*
 * Reads keys and signatures of fixed size from JSON and refuses any other length with an error
 * that names the length found. Keys are stored element by element, so a failed read can leave the
 * output partly overwritten; a signature is gathered in a temporary first and copied only once its
 * length is right.
 */
#include "zorv_user_identity/json_forms.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

namespace zorv_user_identity::json_forms {

namespace json = base::json;

namespace {
constexpr std::string_view kKeyExpected = "an array of length 32";

// Counts what is left of an array after `read` elements, to name the length found.
bool refuse_long_array(json::Reader& r, bool& first, std::size_t read, std::string_view expected) {
  std::size_t count = read;
  bool has = false;
  while (r.next_element(first, has) && has) {
    if (!r.skip_value()) return false;
    ++count;
  }
  // The loop ends the same way at the closing bracket and on a reader error; this keeps the
  // earlier error from being replaced by a length error.
  if (r.failed()) return false;
  return r.fail(json::ErrorKind::invalid_length, fmt::format("invalid length {}, expected {}", count, expected));
}
}  // namespace

bool read_key(json::Reader& r, std::array<std::uint8_t, 32>& out) {
  if (!json::detail::open(r, '[', kKeyExpected)) return false;
  bool first = true;
  bool has = false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!r.next_element(first, has)) return false;
    // Here i equals the number of elements read: an array of 3 ends at i = 3.
    if (!has) return r.fail(json::ErrorKind::invalid_length, fmt::format("invalid length {}, expected {}", i, kKeyExpected));
    if (!json::read(r, out[i])) return false;
  }
  // A 33rd step is needed to see whether the array ends. For 35 elements, this one is skipped,
  // counting resumes at 33 and the error says 35.
  if (!r.next_element(first, has)) return false;
  if (has) {
    if (!r.skip_value()) return false;
    return refuse_long_array(r, first, out.size() + 1, kKeyExpected);
  }
  return r.end_array();
}

bool read_signature(json::Reader& r, std::array<std::uint8_t, 64>& out) {
  std::string bytes;
  std::size_t count = 0;
  const int c = r.peek();
  if (c == '"') {
    if (!r.parse_string(bytes)) return false;
    count = bytes.size();
  } else if (c == '[') {
    // Read the elements as bytes whatever their number; the count is judged below so that the
    // error names it.
    if (!json::detail::open(r, '[', "a byte array")) return false;
    bool first = true;
    bool has = false;
    while (r.next_element(first, has) && has) {
      std::uint8_t b = 0;
      if (!json::read(r, b)) return false;
      // Storing stops at 64 bytes while counting goes on, so an array of 70 keeps 64 bytes but is
      // reported as 70.
      if (count < out.size()) bytes.push_back(static_cast<char>(b));
      ++count;
    }
    if (r.failed() || !r.end_array()) return false;
  } else if (c == -1) {
    return r.fail(json::ErrorKind::eof, "EOF while parsing a value");
  } else {
    return r.invalid_type("a byte array");
  }
  if (count != out.size()) {
    return r.fail(json::ErrorKind::invalid_length, fmt::format("expected 64-byte signature, got {}", count));
  }
  // Both forms have left exactly 64 bytes by now, so the index stays in range.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(bytes[i]);
  return true;
}

}  // namespace zorv_user_identity::json_forms
