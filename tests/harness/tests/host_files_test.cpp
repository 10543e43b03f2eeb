// The record of the host's files notices every change a test could make to them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "harness/host_files.hpp"

namespace host_files_test {

namespace fs = std::filesystem;

// Builds a small folder of files under /tmp for each case, snapshots the watched paths, applies
// one change and snapshots them again. A case passes when the list of differences is non-empty
// exactly where the case expects the change to be noticed. Each case gets a new folder, so no
// change carries over into the next.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A sparse file with one byte far from the start, like a login record of a high user id.
void write_sparse(const fs::path& path, char byte) {
  // Truncating first drops the byte of an earlier call, so a second write leaves a file of the
  // same shape with only its last byte different.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // Writing at offset 8 << 20 (8388608) of an empty file leaves a hole before it and makes the
  // size 8388609. With 'a' and then 'b' the size stays equal, so only the content at the very end
  // tells the two apart.
  ASSERT_EQ(::pwrite(fd, &byte, 1, 8 << 20), 1);
  ::close(fd);
}

TEST(HostFiles, EveryChangeToAWatchedFileOrFolderIsNamed) {
  struct Case {
    std::string label;
    std::function<void(const fs::path&)> change;
    bool noticed;
  };
  const std::vector<Case> cases = {
      {"the same bytes written again", [](const fs::path& d) { write(d / "passwd", "root:x:0:0::/root:/bin/sh\n"); },
       false},
      {"one byte changed", [](const fs::path& d) { write(d / "passwd", "root:x:0:0::/root:/bin/sH\n"); }, true},
      {"the file removed", [](const fs::path& d) { fs::remove(d / "passwd"); }, true},
      {"emptied", [](const fs::path& d) { write(d / "passwd", ""); }, true},
      {"a byte far into a sparse file", [](const fs::path& d) { write_sparse(d / "lastlog", 'b'); }, true},
      {"a file added in a watched folder", [](const fs::path& d) { write(d / "config/new.json", "{}"); }, true},
      {"a file changed in a watched folder", [](const fs::path& d) { write(d / "config/settings.json", "{\"a\":2}"); },
       true},
      {"a link led elsewhere",
       [](const fs::path& d) {
         // create_symlink fails when the name already exists, so the old link has to go first.
         fs::remove(d / "localtime");
         fs::create_symlink(d / "zone-b", d / "localtime");
       },
       true},
      {"the zone a link leads to changed", [](const fs::path& d) { write(d / "zone-a", "TZif-other"); }, true},
  };
  for (const auto& c : cases) {
    // mkdtemp fills in the X's in place, so the template is a writable array, set up afresh on
    // each pass.
    char tmpl[] = "/tmp/zorv-host-files-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    write(dir / "passwd", "root:x:0:0::/root:/bin/sh\n");
    write_sparse(dir / "lastlog", 'a');
    fs::create_directories(dir / "config");
    write(dir / "config/settings.json", "{\"a\":1}");
    write(dir / "zone-a", "TZif-a");
    write(dir / "zone-b", "TZif-b");
    fs::create_symlink(dir / "zone-a", dir / "localtime");
    // The last path is never created, so a snapshot has to accept a watched path that does not
    // exist. The zone files are not listed themselves: a change to zone-a can be noticed only by
    // following localtime.
    const std::vector<fs::path> watched = {dir / "passwd", dir / "lastlog", dir / "config", dir / "localtime",
                                           dir / "missing"};
    const auto before = harness::snapshot(watched);
    c.change(dir);
    const auto changes = harness::differences(before, harness::snapshot(watched));
    EXPECT_EQ(!changes.empty(), c.noticed) << c.label << ": " << (changes.empty() ? "" : changes.front());
    fs::remove_all(dir);
  }
}

}  // namespace host_files_test
