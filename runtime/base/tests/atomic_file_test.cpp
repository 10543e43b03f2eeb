/*
 * Exercises the atomic file writers on real files in a temporary folder made for each test.
 * Content, permission bits, parent folders, links and clean-up are checked, often by comparing the
 * full list of names left behind, so a stray temporary file fails the test. Some tests change
 * process-wide state (the umask, a resource limit, a signal action) and must put it back for those
 * that follow.
 */
#include "base/atomic_file.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace atomic_file_test {

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "atomic-file-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer.
    dir = mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(dir); }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The explicit chmod sets the mode exactly, whatever the umask took away when the stream created
  // the file.
  static void put(const fs::path& path, const std::string& text, mode_t mode) {
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
  }
  static mode_t mode_of(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    // Drops the file-type bits, so a regular file's 0100640 compares as 0640.
    return st.st_mode & 07777;
  }
  // Every name in the folder tree, so stray temporary files show up.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      out.push_back(entry.path().lexically_relative(dir).string());
    }
    // Directory iteration has no fixed order; sorting lets tests compare with a literal list.
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir;
};

TEST_F(AtomicFile, ReplacesContentAndLeavesNoTemporaryFile) {
  const auto path = dir / "settings.json";
  ASSERT_TRUE(atomic_file::write(path, "first"));
  ASSERT_TRUE(atomic_file::write(path, "second, longer"));
  ASSERT_TRUE(atomic_file::write(path, ""));
  EXPECT_EQ(read(path), "");
  // The explicit length of 7 keeps the embedded zero byte and the "ary" after it; a plain literal
  // would end at "bin".
  ASSERT_TRUE(atomic_file::write(path, std::string("bin\0ary", 7)));
  EXPECT_EQ(read(path), std::string("bin\0ary", 7));
  EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
}

TEST_F(AtomicFile, AppliesTheRequestedMode) {
  struct Case {
    const char* name;
    std::optional<mode_t> existing;  // mode of a file already there
    std::function<atomic_file::Result(const fs::path&)> write;
    mode_t expected;
  };
  // A known umask makes the last case predictable, since 0666 less 022 is 0644, and gives the
  // exact 0666 case something to ignore.
  const mode_t old_umask = ::umask(022);
  const std::vector<Case> cases = {
      {"private file, new", std::nullopt,
       [](const fs::path& p) { return atomic_file::write_creating_parent_with_mode(p, "x", 0600); },
       0600},
      {"private file replaces an open one", 0644,
       [](const fs::path& p) { return atomic_file::write_creating_parent_with_mode(p, "x", 0600); },
       0600},
      {"exact mode ignores umask", std::nullopt,
       [](const fs::path& p) { return atomic_file::write_creating_parent_with_mode(p, "x", 0666); },
       0666},
      {"exact mode tightens an existing file", 0644,
       [](const fs::path& p) { return atomic_file::write_with_mode(p, "x", 0600); }, 0600},
      {"exact mode, new file", std::nullopt,
       [](const fs::path& p) { return atomic_file::write_with_mode(p, "x", 0640); }, 0640},
      {"keeping mode of existing file", 0640,
       [](const fs::path& p) { return atomic_file::write_keeping_mode(p, "x", 0600); }, 0640},
      {"keeping mode, new file gets default", std::nullopt,
       [](const fs::path& p) { return atomic_file::write_keeping_mode(p, "x", 0604); }, 0604},
      {"plain write keeps existing mode", 0600,
       [](const fs::path& p) { return atomic_file::write(p, "x"); }, 0600},
      {"plain write of new file follows umask", std::nullopt,
       [](const fs::path& p) { return atomic_file::write(p, "x"); }, 0644},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh name for each case keeps one case's file from counting as the next one's existing
    // file.
    const auto path = dir / ("file" + std::to_string(i++));
    if (c.existing) put(path, "old", *c.existing);
    ASSERT_TRUE(c.write(path));
    EXPECT_EQ(read(path), "x");
    EXPECT_EQ(mode_of(path), c.expected);
  }
  ::umask(old_umask);
}

TEST_F(AtomicFile, CreatesMissingParentsPrivately) {
  const auto path = dir / "a" / "b" / "mutation-journal.json";
  ASSERT_TRUE(atomic_file::write_creating_parent_with_mode(path, "{}", 0600));
  EXPECT_EQ(read(path), "{}");
  // The 0600 asked for applies to the file alone; folders need the execute bit to be entered,
  // hence 0700 at both created levels.
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(dir / "a" / "b"), 0700u);
}

TEST_F(AtomicFile, OnlyTheCreatingWriteMakesParents) {
  const std::vector<std::pair<const char*, std::function<atomic_file::Result(const fs::path&)>>> writes = {
      {"plain", [](const fs::path& p) { return atomic_file::write(p, "x"); }},
      {"exact mode", [](const fs::path& p) { return atomic_file::write_with_mode(p, "x", 0600); }},
      {"keeping mode", [](const fs::path& p) { return atomic_file::write_keeping_mode(p, "x", 0600); }},
  };
  for (const auto& [name, write] : writes) {
    SCOPED_TRACE(name);
    auto result = write(dir / "missing" / "f");
    ASSERT_FALSE(result);
    // The error must carry the errno and name the missing folder, and the failed write must not
    // have created that folder.
    EXPECT_EQ(result.error().code(), ENOENT);
    EXPECT_NE(result.error().text().find((dir / "missing").string()), std::string::npos)
        << result.error().text();
    EXPECT_FALSE(fs::exists(dir / "missing"));
  }
}

TEST_F(AtomicFile, TemporaryFilesOfDeadWritersAreRemovedAtTheNextWrite) {
  // A child that exits at once and is then reaped leaves a process id that no longer belongs to a
  // running process.
  const pid_t dead = ::fork();
  ASSERT_GE(dead, 0);
  // _exit keeps the child from running the test program's exit handlers or flushing its copied
  // output buffers.
  if (dead == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const std::string dead_temp = ".settings.json.tmp-" + std::to_string(dead) + "-0-1f";
  // This name carries the test's own process id, a writer still alive, so the file must survive.
  const std::string live_temp = ".settings.json.tmp-" + std::to_string(::getpid()) + "-7-2e";
  // The writer is dead but the target is another file, which a write to settings.json must leave
  // alone.
  const std::string other_file = ".notes.json.tmp-" + std::to_string(dead) + "-0-1f";
  for (const auto& name : {dead_temp, live_temp, other_file}) put(dir / name, "half", 0600);

  ASSERT_TRUE(atomic_file::write(dir / "settings.json", "{}"));
  EXPECT_EQ(names(), (std::vector<std::string>{other_file, live_temp, "settings.json"}));
}

// The write has to follow an absolute link and then a relative one to the real file, replace the
// content there and keep its 0640 mode, with both links untouched.
TEST_F(AtomicFile, SymbolicLinksStayLinksAndTheirTargetIsReplaced) {
  fs::create_directory(dir / "real");
  const auto target = dir / "real" / "config.toml";
  put(target, "old", 0640);
  fs::create_symlink("real/config.toml", dir / "hop");  // relative link
  fs::create_symlink(dir / "hop", dir / "config.toml");  // absolute link to a link
  ASSERT_TRUE(atomic_file::write(dir / "config.toml", "new"));
  EXPECT_TRUE(fs::is_symlink(dir / "config.toml"));
  EXPECT_TRUE(fs::is_symlink(dir / "hop"));
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_EQ(names(), (std::vector<std::string>{"config.toml", "hop", "real", "real/config.toml"}));
}

TEST_F(AtomicFile, FailedWriteKeepsOldContentAndRemovesTemporaryFile) {
  const auto path = dir / "home-peers.json";
  put(path, "old content", 0600);
  // A file-size limit makes the write itself fail part-way, as a full disk would.
  struct sigaction ignore {};
  // Going past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default; with the signal
  // ignored, the write fails with EFBIG instead.
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_action {};
  ::sigaction(SIGXFSZ, &ignore, &old_action);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // Only the soft limit is lowered, so it can be raised again. The 64 KiB text is sixteen times
  // this limit.
  small.rlim_cur = 4096;
  ::setrlimit(RLIMIT_FSIZE, &small);

  auto result = atomic_file::write_creating_parent_with_mode(path, std::string(64 * 1024, 'n'), 0600);

  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);
  // Checked only after the limit and the signal action are restored, since a failed ASSERT leaves
  // the test at once.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), EFBIG);
  EXPECT_EQ(read(path), "old content");
  EXPECT_EQ(names(), std::vector<std::string>{"home-peers.json"});
}

TEST_F(AtomicFile, FailedRenameRemovesTemporaryFile) {
  fs::create_directory(dir / "occupied");
  fs::create_directory(dir / "occupied" / "child");  // a non-empty folder cannot be replaced
  // A file cannot take the place of this folder, so the write must fail and leave just the two
  // folders behind.
  auto result = atomic_file::write(dir / "occupied", "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(names(), (std::vector<std::string>{"occupied", "occupied/child"}));
}

}  // namespace atomic_file_test
