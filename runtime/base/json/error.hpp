#pragma once
// The one error type of the strict JSON reader and of every codec built on it.
#include <cstddef>
#include <cstdint>
#include <string>

namespace base::json {

enum class ErrorKind : std::uint8_t {
  syntax,               // malformed JSON text (bad token, missing colon, bad escape, ...)
  eof,                  // the input ended in the middle of a value
  invalid_utf8,         // a string's bytes are not well-formed UTF-8
  number_out_of_range,  // a number too large for a 64-bit float
  recursion_limit,      // too many open objects and arrays
  trailing_characters,  // something other than white space after the value
  trailing_comma,       // a comma right before a closing brace or bracket
  too_large,            // the input is over the size cap
  invalid_type,         // a value of the wrong JSON kind
  invalid_value,        // the right kind, but outside the field's range
  invalid_length,       // an array form with too few (or too many) elements
  unknown_variant,      // a variant name outside the enum
  unknown_field,        // a member a strict record does not know
  missing_field,        // a required field was not given
  duplicate_field,      // a field given twice
};

struct Error {
  ErrorKind kind = ErrorKind::syntax;
  std::string message;
  // 1-based position where the fault was found; 0 when read from an already parsed value.
  std::size_t line = 0;
  std::size_t column = 0;

  // The message followed by " at line L column C" when a position is known.
  [[nodiscard]] std::string to_string() const;
};

}  // namespace base::json
