#pragma once
// The desktop's global shortcuts that can be rebound, in the one order the pane, the catalogue's
// Keyboard Shortcuts section and the settings action's key check all use.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace panes::keyboard_shortcuts {

struct ShortcutEntry {
  std::string_view id;  // also the preference key and the pane's control id
  std::string_view label;
  std::uint8_t code;  // selects the chord of the settings store's shortcut configuration
  std::string_view description;
};

[[nodiscard]] std::span<const ShortcutEntry> shortcut_catalogue();
[[nodiscard]] std::vector<ShortcutEntry> shortcut_ids();

}  // namespace panes::keyboard_shortcuts
