#pragma once
// Strict JSON pull reader (RFC 8259) for payloads and records that come from outside.
//
// Why not a general-purpose JSON library: payloads must be read by rules such libraries do not
// offer: "-0" is a float, a byte order mark is not white space, a duplicate member is an error,
// integers keep their exact 64-bit value and their kind (unsigned, signed, float), strings are
// UTF-8 checked on the byte path, and positions are reported as line and column.
//
// The reader is a cursor over the whole input. Callers drive it token by token (the codec in
// codec.hpp does); the first error is kept and every later call fails, so callers can simply
// return false up the stack and pick the error up at the top.
#include "base/json/error.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base::json {

// A JSON number as read, classified the way the codecs need it.
struct Number {
  enum class Kind : std::uint8_t { unsigned_int, negative_int, floating };
  Kind kind = Kind::unsigned_int;
  std::uint64_t u = 0;  // kind == unsigned_int
  std::int64_t i = 0;   // kind == negative_int (always < 0)
  double f = 0.0;       // kind == floating; also every other kind converted to the nearest float
};

// Objects and arrays a reader may have open at once: the 128th is refused.
inline constexpr int kDepthBudget = 128;

class Reader {
 public:
  // `from_value` marks input that is the writer's text of an already parsed JSON value: errors
  // then carry no position, and an array form with surplus elements is reported by its length.
  explicit Reader(std::string_view input, bool from_value = false);

  // ---- errors -------------------------------------------------------------------------------
  // Records the first error (with the current position) and returns false.
  bool fail(ErrorKind kind, std::string message);
  [[nodiscard]] bool failed() const { return m_failed; }
  [[nodiscard]] const Error& error() const { return m_error; }
  [[nodiscard]] bool from_value() const { return m_from_value; }

  // ---- tokens -------------------------------------------------------------------------------
  // Skips white space and returns the next byte without consuming it; -1 at the end.
  int peek();
  void bump() { ++m_pos; }
  // At a double quote: reads the string with its escapes decoded into `out`.
  bool parse_string(std::string& out);
  // At a minus sign or digit: reads one number.
  bool parse_number(Number& out);
  // Reads the literal `word` (true, false, null) whose first byte is next.
  bool parse_literal(std::string_view word);
  // Reads and discards one well-formed value of any depth without recursion; its nesting is not
  // counted against the depth budget.
  bool skip_value();
  // Only white space may remain.
  bool finish();

  // ---- containers (the opening brace or bracket already consumed) ----------------------------
  // Takes one from the depth budget; fails when that exhausts it.
  bool enter();
  void leave() { ++m_budget; }
  // Reads the next member key of an object; `has_key` is false at the closing brace (not
  // consumed). `first` is true for the first call on an object and updated by the call.
  bool next_key(bool& first, bool& has_key, std::string& key);
  bool expect_colon();
  // At the end of an object or array: consumes the closing byte and gives the depth back.
  bool end_object();
  bool next_element(bool& first, bool& has_element);
  bool end_array();

  // ---- mismatches ----------------------------------------------------------------------------
  // Reads the next value far enough to describe it and fails with
  // "invalid type: <what was found>, expected <expected>".
  bool invalid_type(std::string_view expected);

  // Cursor save and restore, for readers that must look ahead (internally tagged enums).
  [[nodiscard]] std::size_t offset() const { return m_pos; }
  [[nodiscard]] std::string_view slice(std::size_t from, std::size_t to) const {
    return m_input.substr(from, to - from);
  }
  void rewind(std::size_t offset) { m_pos = offset; }

 private:
  bool fail_eof_value();
  bool expect_key_then_colon(bool after_comma);
  bool parse_escape(std::string& out);

  std::string_view m_input;
  std::size_t m_pos = 0;
  int m_budget = kDepthBudget;
  bool m_from_value = false;
  bool m_failed = false;
  Error m_error;
  std::string m_scratch;
};

// Formats a float the way the writer does (shortest text that reads back to the same value,
// always with a decimal point or exponent); used in error texts as well.
std::string format_double(double value);

}  // namespace base::json
