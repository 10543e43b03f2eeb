/*
 * Turns the ".desktop" files of the application folders into a list of DesktopEntry values.
 * search_dirs gives the folders by rank, scan walks them in that order, derives an id from each
 * path with entry_id and hands the file's text to parse, which either yields an entry or refuses
 * it. cached_scan joins the two and keeps the last list in state shared by all threads behind a
 * mutex. Both scan and cached_scan touch the disk, so they first call refuse_wait.
 */
#include "desktop_entry/desktop_entry.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>

#include "base/environment.hpp"
#include "base/interface_thread.hpp"
#include "base/small_file.hpp"
#include "base/text.hpp"

namespace desktop_entry {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMainGroup = "[Desktop Entry]";
constexpr std::string_view kSuffix = ".desktop";
// Folders deeper than this below "applications" are not searched (and loops end).
constexpr int kMaxDepth = 4;
// Counts everything met below one search folder, subfolders and other files included, not just
// ".desktop" files.
constexpr std::size_t kMaxEntriesPerDir = 8192;

// The value with the escapes of the format undone; a "\;" stays as it is for the list splitter.
std::string unescape(std::string_view v, bool keep_semicolon_escape) {
  std::string out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    // A lone backslash at the very end has nothing to escape and is kept as text.
    if (v[i] != '\\' || i + 1 == v.size()) {
      out.push_back(v[i]);
      continue;
    }
    const char next = v[++i];
    switch (next) {
      case 's': out.push_back(' '); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case '\\': out.push_back('\\'); break;
      case ';':
        // With the flag set, "a\;b" comes out unchanged, so split_list can still tell this
        // semicolon from a separator; without it the result is "a;b".
        if (keep_semicolon_escape) out.push_back('\\');
        out.push_back(';');
        break;
      default:
        // An unknown escape such as "\x" keeps both characters.
        out.push_back('\\');
        out.push_back(next);
    }
  }
  return out;
}

// Splits in two passes: unescape first, leaving "\;" marked, then a cut at each bare semicolon.
// "a\;b;;c" gives "a;b" and "c", since empty items are dropped.
std::vector<std::string> split_list(std::string_view raw) {
  const std::string v = unescape(raw, true);
  std::vector<std::string> out;
  std::string item;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size() && v[i + 1] == ';') {
      item.push_back(';');
      ++i;
    } else if (v[i] == ';') {
      if (!item.empty()) out.push_back(std::move(item));
      // The item may just have been moved from, which leaves its content unspecified; clearing
      // makes it a known empty string again.
      item.clear();
    } else {
      item.push_back(v[i]);
    }
  }
  // The last item needs no closing semicolon.
  if (!item.empty()) out.push_back(std::move(item));
  return out;
}

// Only the exact lower-case word counts; "True" or "1" reads as false.
bool is_true(std::string_view v) { return v == "true"; }

// The desktop-file id of a file below `root`.
std::optional<std::string> entry_id(const fs::path& root, const fs::path& file) {
  std::error_code ec;
  const fs::path rel = fs::relative(file, root, ec);
  if (ec || rel.empty()) return std::nullopt;
  std::string id = rel.generic_string();
  // A file named just ".desktop" would leave an empty id, so the name must be longer than the
  // suffix.
  if (id.size() <= kSuffix.size() || !id.ends_with(kSuffix)) return std::nullopt;
  id.resize(id.size() - kSuffix.size());
  // "vendor/b" becomes "vendor-b".
  std::replace(id.begin(), id.end(), '/', '-');
  return id;
}

}  // namespace

// Reads line by line and judges only at the end, because keys may come in any order. A key given
// twice in the main group takes its last value.
std::optional<DesktopEntry> parse(std::string_view text, std::string id) {
  DesktopEntry entry;
  entry.id = std::move(id);
  bool in_main = false;
  bool seen_main = false;
  std::optional<std::string> type;
  std::optional<std::string> exec;
  bool terminal = false;
  bool hidden = false;
  std::optional<std::string> zorv_id;
  std::optional<std::string> flatpak_id;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = base::text::trim_key_file(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // The main group must come first; a second one is ignored.
      in_main = line == kMainGroup && !seen_main;
      seen_main = seen_main || in_main;
      continue;
    }
    // Drops keys before the first group and those of other groups, such as the Name of a "[Desktop
    // Action new]".
    if (!in_main) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = base::text::trim_key_file(line.substr(0, eq));
    const std::string_view value = base::text::trim_key_file(line.substr(eq + 1));
    // Keys are compared whole, so a translated "Name[de]" matches nothing here and cannot replace
    // the plain Name.
    if (key == "Type") type = unescape(value, false);
    else if (key == "Name") entry.name = unescape(value, false);
    else if (key == "Exec") exec = unescape(value, false);
    else if (key == "Terminal") terminal = is_true(value);
    else if (key == "Hidden") hidden = is_true(value);
    else if (key == "NoDisplay") entry.no_display = is_true(value);
    else if (key == "MimeType") entry.mime_types = split_list(value);
    else if (key == "X-Zorv-AppId") zorv_id = unescape(value, false);
    else if (key == "X-Flatpak") flatpak_id = unescape(value, false);
  }
  // A missing Type also fails the comparison, as an empty optional never equals a string. Hidden
  // refuses the entry, while NoDisplay only sets a flag on it.
  if (!seen_main || type != "Application" || hidden || entry.name.empty()) return std::nullopt;
  entry.graphical = exec.has_value() && !base::text::trim_key_file(*exec).empty() && !terminal;
  // X-Zorv-AppId wins over X-Flatpak; an empty value counts as not declared.
  if (zorv_id && !zorv_id->empty()) entry.app_id = std::move(zorv_id);
  else if (flatpak_id && !flatpak_id->empty()) entry.app_id = std::move(flatpak_id);
  // std::unique only removes neighbours that are equal, so the sort has to come first.
  std::sort(entry.mime_types.begin(), entry.mime_types.end());
  entry.mime_types.erase(std::unique(entry.mime_types.begin(), entry.mime_types.end()), entry.mime_types.end());
  return entry;
}

std::vector<fs::path> search_dirs() {
  std::vector<fs::path> dirs;
  if (auto data_home = base::environment::non_empty_value("XDG_DATA_HOME")) {
    dirs.push_back(fs::path(*data_home) / "applications");
  } else if (auto home = base::environment::non_empty_value("HOME")) {
    dirs.push_back(fs::path(*home) / ".local/share/applications");
  }
  // Holds the string that the views below point into, so it must outlive the loop.
  const std::string data_dirs = base::environment::non_empty_value("XDG_DATA_DIRS").value_or("/usr/local/share:/usr/share");
  std::string_view rest = data_dirs;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    // Relative entries are meaningless here and would depend on the working directory.
    if (!dir.empty() && dir.front() == '/') dirs.push_back(fs::path(dir) / "applications");
  }
  return dirs;
}

// The map does three jobs: it sorts by id, lets the first folder claim an id, and remembers
// refused ids as empty values that are left out at the end.
std::vector<DesktopEntry> scan(std::span<const fs::path> dirs) {
  base::interface_thread::refuse_wait("desktop_entry::scan (lists the application folders)");
  std::map<std::string, std::optional<DesktopEntry>> by_id;
  for (const fs::path& dir : dirs) {
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    // A folder that is missing or cannot be opened is passed over, and the search goes on with the
    // next.
    if (ec) continue;
    std::size_t seen = 0;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
      // A failed increment ends the walk of this folder only; entries found so far are kept.
      if (ec || ++seen > kMaxEntriesPerDir) break;
      // Direct children have depth 0, so files up to four subfolders down are still read, but a
      // folder met at depth 4 is not entered.
      if (it.depth() >= kMaxDepth) it.disable_recursion_pending();
      std::error_code type_ec;
      if (!it->is_regular_file(type_ec)) continue;
      auto id = entry_id(dir, it->path());
      // Checked before reading, so a shadowed file costs no read.
      if (!id || by_id.contains(*id)) continue;
      // A hidden or broken entry still shadows the same id further down the search path.
      auto text = base::read_small_file(it->path(), kMaxEntryBytes);
      by_id.emplace(*id, text ? parse(*text, *id) : std::nullopt);
    }
  }
  std::vector<DesktopEntry> out;
  for (auto& [id, entry] : by_id) {
    if (entry) out.push_back(std::move(*entry));
  }
  return out;
}

std::string display_name_for_id(std::string_view id) {
  std::string_view last = id;
  // An id that ends in a dot has no last part and is used whole.
  if (const std::size_t dot = id.rfind('.'); dot != std::string_view::npos && dot + 1 < id.size()) {
    last = id.substr(dot + 1);
  }
  std::string name(last);
  std::replace(name.begin(), name.end(), '-', ' ');
  std::replace(name.begin(), name.end(), '_', ' ');
  if (!name.empty()) name[0] = base::text::ascii_upper(name[0]);
  return name;
}

namespace cache {

std::vector<DesktopEntry> cached_scan() {
  base::interface_thread::refuse_wait("desktop_entry::cache::cached_scan (asks the application folders)");
  struct Cached {
    std::vector<fs::path> dirs;
    std::vector<fs::file_time_type> stamps;
    std::vector<DesktopEntry> entries;
    bool filled = false;
  };
  // Never destroyed: a worker may still be scanning while the program exits.
  static auto& mutex = *new std::mutex;
  static auto& cached = *new Cached;
  const auto dirs = search_dirs();
  std::vector<fs::file_time_type> stamps;
  for (const auto& dir : dirs) {
    std::error_code ec;
    // A folder that cannot be asked yields the fixed error value of last_write_time, so a missing
    // folder compares equal until it appears. Stamps are taken before the scan: a folder changed
    // meanwhile then differs at the next call and is scanned again.
    stamps.push_back(fs::last_write_time(dir, ec));
  }
  // Held during the scan too, so callers arriving together wait for one result instead of each
  // walking the folders.
  const std::lock_guard lock(mutex);
  if (!cached.filled || cached.dirs != dirs || cached.stamps != stamps) {
    cached = Cached{dirs, std::move(stamps), scan(dirs), true};
  }
  // The copy is made before the lock is released, so a later refill cannot disturb it.
  return cached.entries;
}

}  // namespace cache

}  // namespace desktop_entry
