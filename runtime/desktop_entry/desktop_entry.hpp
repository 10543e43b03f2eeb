#pragma once
// Installed applications as the desktop knows them: the ".desktop" entries under the user's and
// the system's "applications" folders. Only what Settings needs is read: the id, the name, the
// declared media types and link schemes, and whether the entry starts a graphical program.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace desktop_entry {

struct DesktopEntry {
  // The desktop-file id: the path below the "applications" folder without ".desktop", with "/"
  // turned into "-".
  std::string id;
  // The application's own id when the entry declares one (X-Zorv-AppId or X-Flatpak).
  std::optional<std::string> app_id;
  std::string name;
  std::vector<std::string> mime_types;  // "MimeType" entries, schemes as "x-scheme-handler/<s>"
  bool graphical = false;               // an Exec line and not a terminal program
  bool no_display = false;              // kept out of menus (helpers, handlers)

  friend bool operator==(const DesktopEntry&, const DesktopEntry&) = default;
};

// Longest entry file read; larger files are not application entries worth trusting.
inline constexpr std::uintmax_t kMaxEntryBytes = 256 * 1024;

// The entry from the text of a ".desktop" file; none when the text has no "[Desktop Entry]"
// group, is not of type Application, has no name, or is hidden.
[[nodiscard]] std::optional<DesktopEntry> parse(std::string_view text, std::string id);

// The folders searched, most important first: $XDG_DATA_HOME (or ~/.local/share), then each
// of $XDG_DATA_DIRS (or /usr/local/share:/usr/share), each followed by "/applications".
[[nodiscard]] std::vector<std::filesystem::path> search_dirs();

// Every visible application entry of the folders, sorted by id; where two folders hold the same
// id the earlier folder wins. Unreadable folders and files are skipped. Lists folders of the
// person's, which may hang: never on the interface thread.
[[nodiscard]] std::vector<DesktopEntry> scan(std::span<const std::filesystem::path> dirs);

// A readable name made from an application id: its last dot-separated part with "-" and "_" as
// blanks and the first letter raised ("org.example.text-editor" -> "Text editor").
[[nodiscard]] std::string display_name_for_id(std::string_view id);

namespace cache {
// The scan of `search_dirs()`, kept while no searched folder changed its modification time. Asks
// the folders each time: never on the interface thread.
[[nodiscard]] std::vector<DesktopEntry> cached_scan();
}  // namespace cache

}  // namespace desktop_entry
