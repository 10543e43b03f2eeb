/*
 * Appends JSON tokens to one growing string, which the caller builds up in document order; no call
 * checks that the tokens fit together. Numbers go through std::to_chars, which ignores the locale,
 * so equal values give equal bytes. Strings are copied in runs, with escapes and UTF-8 repair
 * applied only where a byte needs them.
 */
#include "base/json/writer.hpp"


#include <charconv>
#include <cmath>

namespace base::json {
namespace {

// Length of the well-formed UTF-8 sequence at the start of `s` (first byte >= 0x80), or 0.
std::size_t utf8_length(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // The bounds test comes first, so a sequence cut off by the end of the view fails without
  // reading past it.
  const auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  const unsigned char lead = b(0);
  // C0 and C1 are left out because they could only start overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) return cont(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    // E0 followed by less than A0 is overlong, and ED followed by more than 9F encodes a
    // surrogate.
    if ((lead == 0xE0 && b(1) < 0xA0) || (lead == 0xED && b(1) > 0x9F)) return 0;
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    // F0 below 90 is overlong; F4 above 8F lies past U+10FFFF.
    if ((lead == 0xF0 && b(1) < 0x90) || (lead == 0xF4 && b(1) > 0x8F)) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

void Writer::u64(std::uint64_t value) {
  // The largest value has 20 digits, so the conversion cannot run out of room.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  m_out.append(buffer, result.ptr);
}

void Writer::i64(std::int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  m_out.append(buffer, result.ptr);
}

void Writer::f64(double value) {
  if (!std::isfinite(value)) {
    m_out += "null";
    return;
  }
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  m_out += text;
  // Keep integral floats recognisable as floats ("1.0", not "1") for readers that care.
  if (text.find_first_of(".e") == std::string_view::npos) m_out += ".0";
}

void Writer::string(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  m_out.push_back('"');
  std::size_t i = 0;
  while (i < value.size()) {
    std::size_t run = i;
    while (run < value.size()) {
      const auto c = static_cast<unsigned char>(value[run]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++run;
    }
    m_out.append(value.substr(i, run - i));
    i = run;
    if (i >= value.size()) break;
    const auto c = static_cast<unsigned char>(value[i]);
    if (c >= 0x80) {
      const std::size_t n = utf8_length(value.substr(i));
      if (n == 0) {
        m_out += "\xEF\xBF\xBD";
        // Only one byte is consumed, so the next is judged afresh: E2 82 followed by x gives two
        // replacement characters and then x.
        ++i;
      } else {
        m_out.append(value.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': m_out += "\\\""; break;
      case '\\': m_out += "\\\\"; break;
      case '\b': m_out += "\\b"; break;
      case '\t': m_out += "\\t"; break;
      case '\n': m_out += "\\n"; break;
      case '\f': m_out += "\\f"; break;
      case '\r': m_out += "\\r"; break;
      default:
        m_out += "\\u00";
        m_out.push_back(kHex[c >> 4]);
        m_out.push_back(kHex[c & 0xF]);
        break;
    }
    ++i;
  }
  m_out.push_back('"');
}

}  // namespace base::json
