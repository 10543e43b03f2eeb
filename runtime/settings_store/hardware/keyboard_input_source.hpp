#pragma once
// One keyboard input source: an XKB layout, optionally with one of its variants. Its text form is
// "layout" or "layout:variant".
#include <optional>
#include <string>
#include <string_view>

namespace settings_store::hardware {

struct KeyboardInputSource {
  std::string layout;
  std::optional<std::string> variant;

  // Accepts exactly the texts is_input_source_text accepts.
  static std::optional<KeyboardInputSource> parse(std::string_view text);
  // Splits at the first ':' without checking the names (for lists fixed in the program).
  static KeyboardInputSource from_text(std::string_view text);

  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const KeyboardInputSource&, const KeyboardInputSource&) = default;
};

}  // namespace settings_store::hardware
