#pragma once
// A keyboard chord of a desktop shortcut: modifiers and one key. Its text form names the
// modifiers in a fixed order and then the key, joined by "+": "Super+Shift+/", "Ctrl+Page Up".
// That is also the text the toolkit's shortcut recorder writes.
#include <optional>
#include <string>
#include <string_view>

namespace settings_store::hardware {

struct KeyChord {
  bool super = false;
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  std::string key;  // canonical key name: "K", "/", "F5", "Page Up", "Space"

  // Reads a chord text. Modifier names are matched without regard to case ("super", "meta" and
  // "logo" are Super; "control" is Ctrl), each at most once; the key is a named key, F1 to F24
  // or one printable ASCII character (letters upper-cased). Anything else gives none.
  [[nodiscard]] static std::optional<KeyChord> parse(std::string_view text);
  // The canonical text: "Super+Ctrl+Alt+Shift+" as held, then the key.
  [[nodiscard]] std::string display() const;
  [[nodiscard]] bool has_modifier() const { return super || ctrl || alt || shift; }

  friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

}  // namespace settings_store::hardware
