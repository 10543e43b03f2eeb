#include "base/text.hpp"

#include <algorithm>
#include <optional>

namespace base::text {

namespace {

constexpr char32_t kReplacementChar = 0xFFFD;

// One step of decoding: the scalar value (U+FFFD for an ill-formed maximal subpart) and how
// many bytes it took.
struct Step {
  char32_t value;
  std::size_t length;
  bool valid;
};

bool in(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

Step decode_one(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};

  std::size_t need = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  char32_t value = 0;
  if (in(lead, 0xC2, 0xDF)) {
    need = 1;
    value = lead & 0x1F;
  } else if (in(lead, 0xE0, 0xEF)) {
    need = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;  // no overlongs
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (in(lead, 0xF0, 0xF4)) {
    need = 3;
    value = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;  // no overlongs
    if (lead == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return {kReplacementChar, 1, false};  // a stray continuation byte or an impossible lead
  }

  // The maximal subpart ends at the first byte that cannot continue the sequence; that byte is
  // not consumed and starts the next step.
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return {kReplacementChar, k, false};
    const unsigned char b = byte(k);
    const bool ok = k == 1 ? in(b, lo, hi) : in(b, 0x80, 0xBF);
    if (!ok) return {kReplacementChar, k, false};
    value = (value << 6) | (b & 0x3F);
  }
  return {value, need + 1, true};
}

// Calls fn(scalar, bytes_of_input) for every step of lossy decoding; stops when fn returns false.
template <typename Fn>
void for_each_char(std::string_view s, Fn&& fn) {
  for (std::size_t i = 0; i < s.size();) {
    const Step step = decode_one(s, i);
    if (!fn(step, s.substr(i, step.length))) return;
    i += step.length;
  }
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The valid character that ends at `end`, if the bytes before `end` form one.
std::optional<Step> last_char(std::string_view s, std::size_t end) {
  std::size_t start = end;
  while (start > 0 && end - start < 4) {
    --start;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
  }
  if (start == end) return std::nullopt;
  const Step step = decode_one(s, start);
  if (!step.valid || start + step.length != end) return std::nullopt;
  return step;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  bool valid = true;
  for_each_char(bytes, [&](const Step& step, std::string_view) { return valid = step.valid; });
  return valid;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for_each_char(bytes, [&](const Step& step, std::string_view raw) {
    if (step.valid) {
      out.append(raw);
    } else {
      out.append(kReplacement);
    }
    return true;
  });
  return out;
}

std::size_t char_count(std::string_view bytes) {
  std::size_t count = 0;
  for_each_char(bytes, [&](const Step&, std::string_view) {
    ++count;
    return true;
  });
  return count;
}

std::string drop_control(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for_each_char(bytes, [&](const Step& step, std::string_view raw) {
    if (!step.valid) {
      out.append(kReplacement);
    } else if (!is_control(step.value)) {
      out.append(raw);
    }
    return true;
  });
  return out;
}

std::string truncate_chars(std::string_view bytes, std::size_t max_chars) {
  std::string out;
  std::size_t count = 0;
  for_each_char(bytes, [&](const Step& step, std::string_view raw) {
    if (count == max_chars) return false;
    ++count;
    if (step.valid) {
      out.append(raw);
    } else {
      out.append(kReplacement);
    }
    return true;
  });
  return out;
}

std::string_view trim(std::string_view bytes) {
  std::size_t begin = 0;
  while (begin < bytes.size()) {
    const Step step = decode_one(bytes, begin);
    if (!step.valid || !is_white_space(step.value)) break;
    begin += step.length;
  }
  std::size_t end = bytes.size();
  while (end > begin) {
    const auto step = last_char(bytes, end);
    if (!step || step->length > end - begin || !is_white_space(step->value)) break;
    end -= step->length;
  }
  return bytes.substr(begin, end - begin);
}

bool is_blank(std::string_view bytes) { return trim(bytes).empty(); }

std::size_t white_space_length(std::string_view bytes) {
  if (bytes.empty()) return 0;
  const Step step = decode_one(bytes, 0);
  return step.valid && is_white_space(step.value) ? step.length : 0;
}

std::string_view trim_ascii_front(std::string_view bytes, std::string_view spaces) {
  const auto first = bytes.find_first_not_of(spaces);
  return first == std::string_view::npos ? std::string_view() : bytes.substr(first);
}

std::string_view trim_ascii_back(std::string_view bytes, std::string_view spaces) {
  const auto last = bytes.find_last_not_of(spaces);
  return last == std::string_view::npos ? std::string_view() : bytes.substr(0, last + 1);
}

std::string_view trim_ascii(std::string_view bytes, std::string_view spaces) {
  return trim_ascii_back(trim_ascii_front(bytes, spaces), spaces);
}

std::string_view trim_key_file(std::string_view bytes) {
  return trim_ascii_back(trim_ascii_front(bytes, kBlanks), kBlanksAndCr);
}

bool is_blank_ascii(std::string_view bytes, std::string_view spaces) {
  return bytes.find_first_not_of(spaces) == std::string_view::npos;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view bytes) {
  std::string out(bytes);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string ascii_upper(std::string_view bytes) {
  std::string out(bytes);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool equals_ascii_no_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool starts_with_ascii_no_case(std::string_view bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && equals_ascii_no_case(bytes.substr(0, prefix.size()), prefix);
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementChar;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string utf8_of(char32_t cp) {
  std::string out;
  append_utf8(out, cp);
  return out;
}

}  // namespace base::text
