#include "pane_support/query_text.hpp"

#include <cstdint>
#include <optional>

namespace settings_app {
namespace {

// A decoded character and the number of bytes it took.
struct Decoded {
  char32_t code_point;
  std::size_t length;
};

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The character that starts at `pos`, or nothing when the bytes there are not well-formed.
std::optional<Decoded> decode_at(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    return Decoded{lead, 1};
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (pos + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[pos + i]);
    if (!is_continuation(byte)) return std::nullopt;
    value = (value << 6) | (byte & 0x3F);
  }
  return Decoded{value, length};
}

// The character that ends just before `end`, or nothing when the bytes there are not well-formed.
std::optional<Decoded> decode_before(std::string_view text, std::size_t end) {
  std::size_t start = end;
  while (start > 0 && end - start < 4) {
    --start;
    if (!is_continuation(static_cast<unsigned char>(text[start]))) {
      auto decoded = decode_at(text, start);
      if (decoded && start + decoded->length == end) return decoded;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool is_ascii_alnum(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

// Non-ASCII letters count as part of a word, so "vpnñ" does not hold the word "vpn"; we do not
// carry the Unicode tables to tell letters from symbols there, and erring this way only makes a
// whole-word match a little stricter.
bool is_word_character(std::optional<Decoded> c) {
  if (!c) return true;
  if (c->code_point < 0x80) return is_ascii_alnum(c->code_point);
  return !is_white_space(c->code_point);
}

}  // namespace

bool contains_whole_word(std::string_view text, std::string_view word) {
  if (word.empty()) return false;
  for (auto pos = text.find(word); pos != std::string_view::npos; pos = text.find(word, pos + 1)) {
    const auto end = pos + word.size();
    const bool open_before = pos == 0 || !is_word_character(decode_before(text, pos));
    const bool open_after = end == text.size() || !is_word_character(decode_at(text, end));
    if (open_before && open_after) return true;
  }
  return false;
}

}  // namespace settings_app
