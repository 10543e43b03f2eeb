/*
 * Checks the reading of desktop entries from text, from folders and through the cache. The parse
 * tests feed literal file texts, the scan test builds its own folder tree under the temporary
 * directory, and the cache test runs on whatever the machine has installed, comparing results with
 * each other rather than with fixed values.
 */
#include <gtest/gtest.h>

#include <set>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "desktop_entry/desktop_entry.hpp"

namespace desktop_entry_test {

namespace fs = std::filesystem;
using desktop_entry::parse;

TEST(DesktopEntryParse, ReadsNameTypesAndGraphicalProgram) {
  // In the file's text the name is "Text\sEditor" and one type is "a\;b". The repeated text/plain
  // must appear once, the types come back sorted, and the Name and Exec of the action group must
  // not replace those of the main group.
  const auto entry = parse(
      "# comment\n[Desktop Entry]\nType=Application\nName=Text\\sEditor\nName[de]=Texteditor\n"
      "Exec=editor %U\nMimeType=text/plain;x-scheme-handler/note;text/plain;a\\;b;\nX-Flatpak=org.ex.Editor\n"
      "[Desktop Action new]\nName=New window\nExec=other\n",
      "editor");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name, "Text Editor");
  EXPECT_EQ(entry->app_id, "org.ex.Editor");
  EXPECT_TRUE(entry->graphical);
  EXPECT_EQ(entry->mime_types, (std::vector<std::string>{"a;b", "text/plain", "x-scheme-handler/note"}));
}

TEST(DesktopEntryParse, RefusesWhatIsNoVisibleApplication) {
  struct Case {
    const char* text;
    bool present;
    bool graphical;
  };
  // The first four are refused: wrong type, no name, hidden, and keys outside any group. The next
  // two are entries but not graphical, being a terminal program and one without Exec. The last
  // shows that "\r\n" line ends are accepted.
  const Case cases[] = {
      {"[Desktop Entry]\nType=Link\nName=x\nURL=y\n", false, false},
      {"[Desktop Entry]\nType=Application\nExec=x\n", false, false},
      {"[Desktop Entry]\nType=Application\nName=x\nExec=x\nHidden=true\n", false, false},
      {"Name=x\nType=Application\n", false, false},
      {"[Desktop Entry]\nType=Application\nName=x\nExec=x\nTerminal=true\n", true, false},
      {"[Desktop Entry]\nType=Application\nName=x\n", true, false},
      {"[Desktop Entry]\r\nType=Application\r\nName=x\r\nExec=x\r\n", true, true},
  };
  for (const auto& c : cases) {
    const auto entry = parse(c.text, "id");
    EXPECT_EQ(entry.has_value(), c.present) << c.text;
    if (entry) {
      EXPECT_EQ(entry->graphical, c.graphical) << c.text;
    }
  }
}

TEST(DesktopEntryScan, EarlierFolderShadowsLaterOneAndSubfoldersJoinTheId) {
  // The process id keeps runs at the same time out of each other's folders.
  const fs::path root = fs::temp_directory_path() / ("desktop-entry-" + std::to_string(::getpid()));
  const fs::path user = root / "user", system = root / "system";
  fs::create_directories(user);
  fs::create_directories(system / "vendor");
  const auto write = [](const fs::path& p, const std::string& text) { std::ofstream(p) << text; };
  write(user / "a.desktop", "[Desktop Entry]\nType=Application\nName=User A\nExec=a\n");
  write(user / "gone.desktop", "[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\n");
  write(system / "a.desktop", "[Desktop Entry]\nType=Application\nName=System A\nExec=a\n");
  write(system / "gone.desktop", "[Desktop Entry]\nType=Application\nName=Gone\nExec=g\n");
  write(system / "vendor" / "b.desktop", "[Desktop Entry]\nType=Application\nName=B\nExec=b\n");
  write(system / "notes.txt", "[Desktop Entry]\nType=Application\nName=N\nExec=n\n");
  // The third folder is never created; scan has to pass over it without failing.
  const std::vector<fs::path> dirs{user, system, root / "missing"};
  const auto entries = desktop_entry::scan(dirs);
  // Of six files two remain: the user's hidden "gone" also hides the system's, the system's "a"
  // loses to the user's, and notes.txt has the wrong suffix.
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[0].id, "a");
  EXPECT_EQ(entries[0].name, "User A");
  EXPECT_EQ(entries[1].id, "vendor-b");
  fs::remove_all(root);
}

TEST(DesktopEntryNames, ReadableNameFromId) {
  EXPECT_EQ(desktop_entry::display_name_for_id("org.example.text-editor"), "Text editor");
  EXPECT_EQ(desktop_entry::display_name_for_id("mail_client"), "Mail client");
  EXPECT_EQ(desktop_entry::display_name_for_id(""), "");
}

TEST(DesktopEntryCache, ThisMachinesFoldersScanLikeAnUncachedScanAndStayCached) {
  // Whatever this machine has installed: the cache answers exactly what a scan of the same
  // folders finds, every entry named, ids unique, and a second call gives the same list.
  const auto dirs = desktop_entry::search_dirs();
  const auto cached = desktop_entry::cache::cached_scan();
  // Holds only while no application is installed or removed between the two scans.
  EXPECT_EQ(cached, desktop_entry::scan(dirs));
  std::set<std::string> ids;
  for (const auto& entry : cached) {
    EXPECT_FALSE(entry.name.empty()) << entry.id;
    EXPECT_TRUE(ids.insert(entry.id).second) << entry.id;
  }
  EXPECT_EQ(desktop_entry::cache::cached_scan(), cached);
}

}  // namespace desktop_entry_test
