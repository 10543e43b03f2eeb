/*
 * Turns chord texts into `KeyChord` values and back. `parse` splits the text at '+', takes each
 * part but the last as a modifier and the last as the key, and gives up at the first part it does
 * not know. Keys are stored in one canonical spelling, so chords typed differently compare equal
 * and `display` writes them alike: "shift+control+k" becomes "Ctrl+Shift+K".
 */
#include "settings_store/hardware/key_chord.hpp"

#include <array>
#include <vector>

#include "base/text.hpp"

namespace settings_store::hardware {
namespace {

using base::text::equals_ascii_no_case;

// Longer than any chord a person records; keeps a hostile text from costing anything.
constexpr std::size_t kMaxChordText = 64;
constexpr int kMaxFunctionKey = 24;

constexpr std::array<std::string_view, 16> kNamedKeys = {
    "Space", "Tab",  "Enter", "Escape", "Backspace", "Delete", "Insert",  "Home",
    "End",   "Left", "Right", "Up",     "Down",      "Page Up", "Page Down", "Print"};

// Tries named keys, then function keys, then single characters. A lone "F" is too short for the
// function-key branch and stays the letter.
std::optional<std::string> canonical_key(std::string_view key) {
  for (auto named : kNamedKeys) {
    if (equals_ascii_no_case(key, named)) return std::string(named);
  }
  if (key.size() >= 2 && key.size() <= 3 && (key[0] == 'F' || key[0] == 'f')) {
    int n = 0;
    for (char c : key.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    // A leading zero is refused, so "F5" is read but "F05" is not.
    if (key[1] == '0' || n < 1 || n > kMaxFunctionKey) return std::nullopt;
    return "F" + std::to_string(n);
  }
  if (key.size() == 1) {
    const char c = key[0];
    // Bytes of 0x80 and above fail this test whether `char` is signed or not. The space is left
    // out because its name is "Space".
    if (c > ' ' && c < 0x7F) return std::string(1, base::text::ascii_upper(c));
  }
  return std::nullopt;
}

// Splits at '+', keeping a '+' that is the key itself ("Ctrl++").
std::vector<std::string_view> split_parts(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // `<=` lets a text ending in a separator yield an empty last part: "Ctrl+" gives "Ctrl" and "",
  // which `canonical_key` refuses.
  while (start <= text.size()) {
    const std::size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    // In "Ctrl++" the first '+' ends "Ctrl"; the second sits at the start of the last part and is
    // the key.
    if (plus == start && plus + 1 == text.size()) {  // a trailing "+" key
      parts.push_back(text.substr(plus, 1));
      break;
    }
    parts.push_back(text.substr(start, plus - start));
    start = plus + 1;
  }
  return parts;
}

bool set_modifier(KeyChord& chord, std::string_view name) {
  bool* flag = nullptr;
  if (equals_ascii_no_case(name, "super") || equals_ascii_no_case(name, "meta") || equals_ascii_no_case(name, "logo")) {
    flag = &chord.super;
  } else if (equals_ascii_no_case(name, "ctrl") || equals_ascii_no_case(name, "control")) {
    flag = &chord.ctrl;
  } else if (equals_ascii_no_case(name, "alt")) {
    flag = &chord.alt;
  } else if (equals_ascii_no_case(name, "shift")) {
    flag = &chord.shift;
  }
  // A flag already set means a repeated modifier, also under another name: "Meta+Super+K" is
  // refused.
  if (flag == nullptr || *flag) return false;
  *flag = true;
  return true;
}

}  // namespace

std::optional<KeyChord> KeyChord::parse(std::string_view text) {
  if (text.empty() || text.size() > kMaxChordText) return std::nullopt;
  const auto parts = split_parts(text);
  KeyChord chord;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!set_modifier(chord, parts[i])) return std::nullopt;
  }
  // `split_parts` returns at least one part, so `back` is valid here.
  auto key = canonical_key(parts.back());
  if (!key) return std::nullopt;
  chord.key = std::move(*key);
  return chord;
}

std::string KeyChord::display() const {
  std::string out;
  if (super) out += "Super+";
  if (ctrl) out += "Ctrl+";
  if (alt) out += "Alt+";
  if (shift) out += "Shift+";
  return out + key;
}

}  // namespace settings_store::hardware
