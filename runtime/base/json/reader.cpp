/*
 * Parses strict JSON through one cursor, m_pos, which peek() moves past white space and the token
 * readers move past what they accept. A caller walks a container by consuming its opening byte,
 * calling enter(), looping on next_key() with expect_colon() or on next_element(), and closing
 * with end_object() or end_array(). Failures go through fail(), which keeps the first error, so a
 * false result can be passed straight up. skip_value() walks whole values with its own stack
 * instead of that protocol.
 */
#include "base/json/reader.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "base/text.hpp"

namespace base::json {
namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the well-formed UTF-8 sequence starting at s[0] (a byte >= 0x80), or 0.
std::size_t utf8_sequence(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // Checks the bounds before reading, so a sequence cut off by the end of the input gives 0; the
  // b(1) tests below rely on cont(1) having passed.
  const auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  const unsigned char lead = b(0);
  // Leads start at 0xC2 because 0xC0 and 0xC1 could only begin overlong forms of ASCII; stray
  // continuation bytes fall through to 0 as well.
  if (lead >= 0xC2 && lead <= 0xDF) return cont(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (lead == 0xE0 && b(1) < 0xA0) return 0;  // overlong
    if (lead == 0xED && b(1) > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (lead == 0xF0 && b(1) < 0x90) return 0;  // overlong
    if (lead == 0xF4 && b(1) > 0x8F) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

// Decimal exponent of the leading significant digit of a number token, used only to tell an
// underflow (read as zero) from an overflow (refused).
long leading_exponent(std::string_view token) {
  // The token has already passed the grammar in parse_number(). For 1e400 the result is 1 - 0 - 1
  // + 400 = 400; for 0.001e-400 the first significant digit has index 3, giving 1 - 3 - 1 - 400 =
  // -403.
  std::size_t i = (!token.empty() && token[0] == '-') ? 1 : 0;
  long integer_digits = 0;
  long first_significant = -1;
  long index = 0;
  const auto digit = [&] {
    if (first_significant < 0 && token[i] != '0') first_significant = index;
    ++index;
  };
  for (; i < token.size() && is_digit(token[i]); ++i, ++integer_digits) digit();
  if (i < token.size() && token[i] == '.') {
    for (++i; i < token.size() && is_digit(token[i]); ++i) digit();
  }
  long exponent = 0;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
    for (; i < token.size(); ++i) {
      // Growth stops once the exponent reaches 1000000, so a long run of exponent digits cannot
      // overflow the long.
      if (exponent < 1000000) exponent = exponent * 10 + (token[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  if (first_significant < 0) return 0;
  return integer_digits - first_significant - 1 + exponent;
}

}  // namespace

std::string Error::to_string() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

std::string format_double(double value) {
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  // to_chars writes 5.0 as 5, which would read back as an integer; the suffix keeps it a float.
  // Text such as 1e+30 already has an exponent and is left alone.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// Only a view of the input is kept, so the buffer must outlive the reader and any slice() taken
// from it.
Reader::Reader(std::string_view input, bool from_value) : m_input(input), m_from_value(from_value) {}

bool Reader::fail(ErrorKind kind, std::string message) {
  if (m_failed) return false;
  m_failed = true;
  m_error.kind = kind;
  m_error.message = std::move(message);
  if (!m_from_value) {
    const std::size_t pos = std::min(m_pos, m_input.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < pos; ++i) {
      if (m_input[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    m_error.line = line;
    m_error.column = pos - line_start + 1;
  }
  return false;
}

bool Reader::fail_eof_value() { return fail(ErrorKind::eof, "EOF while parsing a value"); }

int Reader::peek() {
  while (m_pos < m_input.size() && is_ws(m_input[m_pos])) ++m_pos;
  if (m_pos >= m_input.size()) return -1;
  // Going through unsigned char keeps bytes of 0x80 and above positive, so none can be mistaken
  // for the -1 that marks the end.
  return static_cast<unsigned char>(m_input[m_pos]);
}

bool Reader::parse_escape(std::string& out) {
  // m_pos is just past the backslash.
  if (m_pos >= m_input.size()) return fail(ErrorKind::eof, "EOF while parsing a string");
  const char c = m_input[m_pos++];
  switch (c) {
    case '"': out.push_back('"'); return true;
    case '\\': out.push_back('\\'); return true;
    case '/': out.push_back('/'); return true;
    case 'b': out.push_back('\b'); return true;
    case 'f': out.push_back('\f'); return true;
    case 'n': out.push_back('\n'); return true;
    case 'r': out.push_back('\r'); return true;
    case 't': out.push_back('\t'); return true;
    case 'u': break;
    default: --m_pos; return fail(ErrorKind::syntax, "invalid escape");
  }
  const auto read_hex4 = [&](std::uint32_t& value) {
    // Fewer than four bytes left counts as end of input, whatever they are. The cursor is never
    // beyond the end here, so the subtraction cannot wrap.
    if (m_input.size() - m_pos < 4) {
      m_pos = m_input.size();
      return fail(ErrorKind::eof, "EOF while parsing a string");
    }
    value = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = hex_value(m_input[m_pos]);
      if (h < 0) return fail(ErrorKind::syntax, "invalid escape");
      value = value * 16 + static_cast<std::uint32_t>(h);
      ++m_pos;
    }
    return true;
  };
  std::uint32_t cp = 0;
  if (!read_hex4(cp)) return false;
  if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(ErrorKind::syntax, "lone trailing surrogate in hex escape");
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (m_input.substr(m_pos, 2) != "\\u") {
      return fail(ErrorKind::syntax, "unexpected end of hex escape");
    }
    m_pos += 2;
    std::uint32_t low = 0;
    if (!read_hex4(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return fail(ErrorKind::syntax, "lone leading surrogate in hex escape");
    // Joins the two halves: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. The range
    // checks above keep the result between 0x10000 and 0x10FFFF.
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  base::text::append_utf8(out, static_cast<char32_t>(cp));
  return true;
}

bool Reader::parse_string(std::string& out) {
  out.clear();
  ++m_pos;  // the opening quote
  for (;;) {
    // Each turn copies one run of plain bytes in a single append, then handles what stopped it:
    // the closing quote, an escape, a control character or the end of input. After an error `out`
    // keeps the part decoded so far.
    const std::size_t start = m_pos;
    while (m_pos < m_input.size()) {
      const auto c = static_cast<unsigned char>(m_input[m_pos]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      if (c >= 0x80) {
        const std::size_t n = utf8_sequence(m_input.substr(m_pos));
        if (n == 0) return fail(ErrorKind::invalid_utf8, "invalid UTF-8 in string");
        m_pos += n;
      } else {
        ++m_pos;
      }
    }
    out.append(m_input.substr(start, m_pos - start));
    if (m_pos >= m_input.size()) return fail(ErrorKind::eof, "EOF while parsing a string");
    const char c = m_input[m_pos];
    if (c == '"') {
      ++m_pos;
      return true;
    }
    if (c == '\\') {
      ++m_pos;
      if (!parse_escape(out)) return false;
      continue;
    }
    return fail(ErrorKind::syntax, "control character (\\u0000-\\u001F) found while parsing a string");
  }
}

bool Reader::parse_number(Number& out) {
  const std::size_t start = m_pos;
  // Gives -1 past the end, which equals no character tested below, so the grammar checks need no
  // bounds tests of their own.
  const auto at = [&](std::size_t i) { return i < m_input.size() ? static_cast<unsigned char>(m_input[i]) : -1; };
  const bool negative = at(m_pos) == '-';
  if (negative) ++m_pos;
  if (at(m_pos) == '0') {
    ++m_pos;
    if (is_digit(at(m_pos))) return fail(ErrorKind::syntax, "invalid number");
  } else if (is_digit(at(m_pos))) {
    while (is_digit(at(m_pos))) ++m_pos;
  } else {
    return fail(ErrorKind::syntax, "invalid number");
  }
  bool floating = false;
  if (at(m_pos) == '.') {
    ++m_pos;
    if (!is_digit(at(m_pos))) return fail(ErrorKind::syntax, "invalid number");
    while (is_digit(at(m_pos))) ++m_pos;
    floating = true;
  }
  if (at(m_pos) == 'e' || at(m_pos) == 'E') {
    ++m_pos;
    if (at(m_pos) == '+' || at(m_pos) == '-') ++m_pos;
    if (!is_digit(at(m_pos))) return fail(ErrorKind::syntax, "invalid number");
    while (is_digit(at(m_pos))) ++m_pos;
    floating = true;
  }
  const std::string_view token = m_input.substr(start, m_pos - start);
  const char* first = token.data();
  const char* last = token.data() + token.size();
  if (!floating) {
    if (!negative) {
      std::uint64_t value = 0;
      // 18446744073709551615 still fits and stays an integer; one more is out of range here and is
      // read as a float below.
      if (std::from_chars(first, last, value).ec == std::errc{}) {
        out = {.kind = Number::Kind::unsigned_int, .u = value, .f = static_cast<double>(value)};
        return true;
      }
    } else if (token != "-0") {  // "-0" is the float negative zero
      std::int64_t value = 0;
      if (std::from_chars(first, last, value).ec == std::errc{}) {
        out = {.kind = Number::Kind::negative_int, .i = value, .f = static_cast<double>(value)};
        return true;
      }
    }
    // Integers beyond the 64-bit range fall through and are read as floats.
  }
  double value = 0.0;
  const auto result = std::from_chars(first, last, value);
  // from_chars gives the same error for both directions and leaves the value unchanged, so the
  // decimal exponent decides: 1e400 yields 400 and is refused, 1e-400 yields -400 and becomes zero
  // with its sign kept.
  if (result.ec == std::errc::result_out_of_range || (result.ec == std::errc{} && std::isinf(value))) {
    if (leading_exponent(token) >= 0) return fail(ErrorKind::number_out_of_range, "number out of range");
    value = negative ? -0.0 : 0.0;  // too small for a float: reads as zero
  } else if (result.ec != std::errc{}) {
    return fail(ErrorKind::syntax, "invalid number");
  }
  out = {.kind = Number::Kind::floating, .f = value};
  return true;
}

bool Reader::parse_literal(std::string_view word) {
  // Only the word itself is compared: truex is accepted as true, with the cursor left on the x for
  // the next read.
  if (m_input.substr(m_pos, word.size()) == word) {
    m_pos += word.size();
    return true;
  }
  // Point at the first byte that differs.
  std::size_t i = 0;
  while (m_pos + i < m_input.size() && i < word.size() && m_input[m_pos + i] == word[i]) ++i;
  m_pos += i;
  if (m_pos >= m_input.size()) return fail(ErrorKind::eof, "EOF while parsing a value");
  return fail(ErrorKind::syntax, "expected ident");
}

bool Reader::expect_key_then_colon(bool after_comma) {
  const int c = peek();
  if (c == '"') {
    // The key lands in m_scratch and is dropped, so duplicate members inside a skipped object go
    // unnoticed.
    if (!parse_string(m_scratch)) return false;
  } else if (c == '}' && after_comma) {
    return fail(ErrorKind::trailing_comma, "trailing comma");
  } else if (c == -1) {
    return fail(ErrorKind::eof, "EOF while parsing an object");
  } else {
    return fail(ErrorKind::syntax, "key must be a string");
  }
  return expect_colon();
}

bool Reader::skip_value() {
  // Open containers of the value being skipped: '{' or '['. Bounded by the input size.
  std::string stack;
  // The outer loop reads the start of one value; the inner loop runs once a value is complete. In
  // {"a":[1,2]} the stack grows to two entries, the comma after 1 leads back out for the 2, then
  // the bracket and the brace pop both and the empty stack ends the call.
  for (;;) {
    // A value is expected here.
    const int c = peek();
    switch (c) {
      case -1: return fail_eof_value();
      case '"':
        if (!parse_string(m_scratch)) return false;
        break;
      case '{':
        bump();
        // Empty containers count as complete values and never reach the stack, so a closing brace
        // where a key is expected can only follow a comma.
        if (peek() == '}') {
          bump();
          break;
        }
        stack.push_back('{');
        if (!expect_key_then_colon(false)) return false;
        continue;
      case '[':
        bump();
        if (peek() == ']') {
          bump();
          break;
        }
        stack.push_back('[');
        continue;
      case 't':
        if (!parse_literal("true")) return false;
        break;
      case 'f':
        if (!parse_literal("false")) return false;
        break;
      case 'n':
        if (!parse_literal("null")) return false;
        break;
      default: {
        if (c != '-' && !is_digit(c)) return fail(ErrorKind::syntax, "expected value");
        Number ignored;
        if (!parse_number(ignored)) return false;
        break;
      }
    }
    // A value was completed: close containers until another value is expected.
    for (;;) {
      if (stack.empty()) return true;
      const int d = peek();
      if (stack.back() == '{') {
        if (d == ',') {
          bump();
          if (!expect_key_then_colon(true)) return false;
          break;
        }
        if (d == '}') {
          bump();
          stack.pop_back();
          continue;
        }
        if (d == -1) return fail(ErrorKind::eof, "EOF while parsing an object");
        return fail(ErrorKind::syntax, "expected `,` or `}`");
      }
      if (d == ',') {
        bump();
        if (peek() == ']') return fail(ErrorKind::trailing_comma, "trailing comma");
        break;
      }
      if (d == ']') {
        bump();
        stack.pop_back();
        continue;
      }
      if (d == -1) return fail(ErrorKind::eof, "EOF while parsing a list");
      return fail(ErrorKind::syntax, "expected `,` or `]`");
    }
  }
}

bool Reader::finish() {
  if (m_failed) return false;
  if (peek() != -1) return fail(ErrorKind::trailing_characters, "trailing characters");
  return true;
}

bool Reader::enter() {
  // From a budget of 128, the 127th open container leaves 1 and passes, while the 128th reaches 0
  // and fails. end_object() or end_array() gives the unit back, so each successful call needs one
  // of them.
  if (--m_budget <= 0) return fail(ErrorKind::recursion_limit, "recursion limit exceeded");
  return true;
}

bool Reader::next_key(bool& first, bool& has_key, std::string& key) {
  int c = peek();
  if (c == '}') {
    has_key = false;
    return true;
  }
  // A comma is consumed only between members; with `first` still set it stays in place and fails
  // below as a bad key.
  if (c == ',' && !first) {
    bump();
    c = peek();
  } else if (c == -1) {
    return fail(ErrorKind::eof, "EOF while parsing an object");
  } else if (!first) {
    return fail(ErrorKind::syntax, "expected `,` or `}`");
  }
  first = false;
  if (c == '"') {
    has_key = true;
    return parse_string(key);
  }
  if (c == '}') return fail(ErrorKind::trailing_comma, "trailing comma");
  if (c == -1) return fail_eof_value();
  return fail(ErrorKind::syntax, "key must be a string");
}

bool Reader::expect_colon() {
  const int c = peek();
  if (c == ':') {
    bump();
    return true;
  }
  if (c == -1) return fail(ErrorKind::eof, "EOF while parsing an object");
  return fail(ErrorKind::syntax, "expected `:`");
}

bool Reader::end_object() {
  const int c = peek();
  if (c == '}') {
    bump();
    leave();
    return true;
  }
  if (c == ',') return fail(ErrorKind::trailing_comma, "trailing comma");
  if (c == -1) return fail(ErrorKind::eof, "EOF while parsing an object");
  return fail(ErrorKind::trailing_characters, "trailing characters");
}

// Follows the same steps as next_key(), but leaves the element unread: the caller must consume it
// before calling again.
bool Reader::next_element(bool& first, bool& has_element) {
  int c = peek();
  if (c == ']') {
    has_element = false;
    return true;
  }
  if (c == ',' && !first) {
    bump();
    c = peek();
  } else if (c == -1) {
    return fail(ErrorKind::eof, "EOF while parsing a list");
  } else if (!first) {
    return fail(ErrorKind::syntax, "expected `,` or `]`");
  }
  first = false;
  if (c == ']') return fail(ErrorKind::trailing_comma, "trailing comma");
  if (c == -1) return fail_eof_value();
  has_element = true;
  return true;
}

bool Reader::end_array() {
  int c = peek();
  if (c == ']') {
    bump();
    leave();
    return true;
  }
  // Reached when a caller stops before the list does, as with a fixed number of elements. The
  // comma is consumed so that the error points at the surplus element: the 3 when [1,2,3] is read
  // as two.
  if (c == ',') {
    bump();
    c = peek();
    if (c == ']') return fail(ErrorKind::trailing_comma, "trailing comma");
  }
  if (c == -1) return fail(ErrorKind::eof, "EOF while parsing a list");
  return fail(ErrorKind::trailing_characters, "trailing characters");
}

// Scalars are read in full, so a malformed one reports its own error and the position of a
// mismatch lies just after the value. Objects and arrays are named from their opening byte and not
// entered.
bool Reader::invalid_type(std::string_view expected) {
  std::string found;
  const int c = peek();
  switch (c) {
    case -1: return fail_eof_value();
    case '"':
      if (!parse_string(m_scratch)) return false;
      found = fmt::format("string \"{}\"", m_scratch);
      break;
    case '{': found = "map"; break;
    case '[': found = "sequence"; break;
    case 't':
      if (!parse_literal("true")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      if (!parse_literal("false")) return false;
      found = "boolean `false`";
      break;
    case 'n':
      if (!parse_literal("null")) return false;
      found = "null";
      break;
    default: {
      if (c != '-' && !is_digit(c)) return fail(ErrorKind::syntax, "expected value");
      Number n;
      if (!parse_number(n)) return false;
      if (n.kind == Number::Kind::unsigned_int) found = fmt::format("integer `{}`", n.u);
      else if (n.kind == Number::Kind::negative_int) found = fmt::format("integer `{}`", n.i);
      else found = fmt::format("floating point `{}`", format_double(n.f));
      break;
    }
  }
  return fail(ErrorKind::invalid_type, fmt::format("invalid type: {}, expected {}", found, expected));
}

}  // namespace base::json
