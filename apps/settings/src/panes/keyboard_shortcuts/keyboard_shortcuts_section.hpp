#pragma once
// The Keyboard Shortcuts section "settings.section:keyboard_shortcuts": the Vim-navigation toggle
// and one action per rebindable shortcut, each writing its preference through "settings.action".
// The toggle's current value is the document's, else the saved Vim flag.
#include <string>
#include <string_view>

#include "actions/published_preferences.hpp"
#include "actions/sections.hpp"

namespace actions {

inline constexpr std::string_view kKeyboardShortcutsSectionId = "settings.section:keyboard_shortcuts";
inline constexpr std::string_view kVimModeAction = "vim-mode";

// "shortcuts.resize_wider" gives "resize-wider": the key without "shortcuts.", "_" as "-".
[[nodiscard]] std::string shortcut_action_id(std::string_view key);

// The section without "open", over the saved Vim flag.
[[nodiscard]] Resource keyboard_shortcuts_section(const SectionContext& context);
[[nodiscard]] Resource keyboard_shortcuts_section_with(const collab_doc::Document* document, bool saved_vim_mode);

// The preferences the pane publishes (its registration's rows): a chord per shortcut of the
// pane's catalogue under its id, and the Vim-navigation switch.
[[nodiscard]] std::vector<PublishedRow> keyboard_shortcuts_published_rows();

}  // namespace actions
