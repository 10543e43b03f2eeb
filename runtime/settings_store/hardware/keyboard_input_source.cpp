/*
 * Converts input sources between text and a layout with an optional variant, checked in `parse`
 * and unchecked in `from_text`.
 */
#include "settings_store/hardware/keyboard_input_source.hpp"

#include "settings_store/hardware/rich_input.hpp"

namespace settings_store::hardware {

std::optional<KeyboardInputSource> KeyboardInputSource::parse(std::string_view text) {
  if (!is_input_source_text(text)) return std::nullopt;
  return from_text(text);
}

KeyboardInputSource KeyboardInputSource::from_text(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return {std::string(text), std::nullopt};
  // "us:" gives an empty variant rather than none, so `to_string` still returns "us:". `parse`
  // refuses that text beforehand.
  return {std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

std::string KeyboardInputSource::to_string() const { return variant ? layout + ":" + *variant : layout; }

}  // namespace settings_store::hardware
