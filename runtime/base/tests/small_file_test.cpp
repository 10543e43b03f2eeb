/*
 * Checks that a file is read whole when it fits the limit, and that a failed read gives both a
 * kind and an errno code. Ordinary files come from a table of cases in a temporary folder made
 * afresh for each test; a pipe reached through /proc stands for sources that give no size in
 * advance.
 */
#include "base/small_file.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Kind = base::FileReadError::Kind;

namespace small_file_test {

class SmallFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // A std::string rather than a literal, because mkdtemp writes the chosen name over the X's.
    std::string pattern = (fs::temp_directory_path() / "small-file-XXXXXX").string();
    dir = mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path put(const std::string& name, const std::string& text) const {
    // Binary mode keeps the bytes unchanged, and the temporary stream closes at the end of the
    // statement, so the file is complete before its path is returned.
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
  }

  fs::path dir;
};

TEST_F(SmallFile, ReadsUpToTheLimitAndNamesEachFailure) {
  const std::string ten = "0123456789";
  struct Case {
    const char* what;
    fs::path path;
    std::size_t limit;
    std::optional<std::string> text;
    Kind kind;
    int code;
  };
  // The rows create their files in order: "ten" / "below" gives ENOTDIR because the first row has
  // already made "ten" a regular file. In rows that expect text, the kind and code are not looked
  // at.
  const std::vector<Case> cases = {
      {"exactly at the limit", put("ten", ten), 10, ten, Kind::other, 0},
      {"one byte past the limit", put("eleven", ten + "x"), 10, std::nullopt, Kind::too_large, EFBIG},
      {"empty file", put("empty", ""), 0, std::string(), Kind::other, 0},
      {"no limit", put("unbounded", ten), static_cast<std::size_t>(-1), ten, Kind::other, 0},
      {"bytes kept as they are", put("binary", std::string("a\0\r\n\xFF", 5)), 64, std::string("a\0\r\n\xFF", 5),
       Kind::other, 0},
      {"missing file", dir / "absent", 10, std::nullopt, Kind::missing, ENOENT},
      {"missing folder", dir / "ten" / "below", 10, std::nullopt, Kind::missing, ENOTDIR},
      {"a folder", dir, 10, std::nullopt, Kind::other, EISDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = base::read_small_file(c.path, c.limit);
    if (c.text) {
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(*read, *c.text);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().kind, c.kind);
      EXPECT_EQ(read.error().code, c.code);
    }
  }
}

// A pipe reports no size, like the files of /proc: the reader reads it to its end or to the limit.
TEST_F(SmallFile, ReadsWhatReportsNoSize) {
  for (const std::size_t limit : {std::size_t{200000}, std::size_t{1000}}) {
    SCOPED_TRACE(limit);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Written before anything reads, so it must fit the pipe's buffer, 65536 bytes by default on
    // Linux, or the write would block. The write end is closed before the read, as the reader
    // would otherwise wait for an end that never comes.
    const std::string text(50000, 'p');
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fds[1]);
    const auto read = base::read_small_file(fs::path("/proc/self/fd") / std::to_string(fds[0]), limit);
    ::close(fds[0]);
    if (limit > text.size()) {
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(*read, text);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().kind, Kind::too_large);
    }
  }
}

}  // namespace small_file_test
