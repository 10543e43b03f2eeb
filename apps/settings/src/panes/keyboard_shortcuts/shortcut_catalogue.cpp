/*
 * Holds the fixed table of rebindable shortcuts and hands it out as a view or as a copy. The
 * section lists its actions and the pane its recorders in row order. The code, not the row's
 * position, picks the chord, and the two differ after the gap: "shortcuts.move_group_left" is row
 * 13 counted from zero but has code 17. The pane puts codes below 5 on its system card, so
 * renumbering a row can change its card as well as its chord.
 */
#include "panes/keyboard_shortcuts/shortcut_catalogue.hpp"

#include <array>

namespace panes::keyboard_shortcuts {
namespace {

// Codes 13 to 16 are chords the desktop keeps to itself.
constexpr std::array<ShortcutEntry, 17> kShortcuts = {{
    {"shortcuts.search", "Open search", 0, "Search apps, documents, settings and actions"},
    {"shortcuts.overview", "Workspace overview", 1, "Show the infinite workspace map"},
    {"shortcuts.lock", "Lock the screen", 2, "Always handled before applications"},
    {"shortcuts.quick_settings", "Quick Settings", 3, "Open the shell control surface"},
    {"shortcuts.help", "Desktop help", 4,
     "F1 opens the desktop guide anywhere; Super+Shift+/ (Super+?) is the configurable shortcut for the same guide"},
    {"shortcuts.focus_previous_window", "Focus previous window", 5, "Move the viewport left along the current strip"},
    {"shortcuts.focus_next_window", "Focus next window", 6, "Move the viewport right along the current strip"},
    {"shortcuts.previous_tab", "Previous tab", 7, "Cycle tabs in the focused window group"},
    {"shortcuts.next_tab", "Next tab", 8, "Cycle tabs in the focused window group"},
    {"shortcuts.previous_strip", "Previous strip", 9, "Move the view to the strip above"},
    {"shortcuts.next_strip", "Next strip", 10, "Move the view to the strip below"},
    {"shortcuts.previous_workspace", "Previous workspace", 11, "Move the view to the workspace above"},
    {"shortcuts.next_workspace", "Next workspace", 12, "Move the view to the workspace below"},
    {"shortcuts.move_group_left", "Move group left", 17, "Reorder the focused window group"},
    {"shortcuts.move_group_right", "Move group right", 18, "Reorder the focused window group"},
    {"shortcuts.resize_narrower", "Make window narrower", 19, "Reduce the focused group's width"},
    {"shortcuts.resize_wider", "Make window wider", 20, "Increase the focused group's width"},
}};

}  // namespace

// The view stays valid for the whole run, since the table has static storage.
std::span<const ShortcutEntry> shortcut_catalogue() { return kShortcuts; }

// Copies the rows, while their texts still point at string literals.
std::vector<ShortcutEntry> shortcut_ids() { return {kShortcuts.begin(), kShortcuts.end()}; }

}  // namespace panes::keyboard_shortcuts
