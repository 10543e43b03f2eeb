/*
 * Tests path lookup, JSON parsing, section merges and the on-disk behaviour of the settings
 * document. Most tests point XDG_CONFIG_HOME at a fresh TempConfig, write a starting text, make a
 * change through update_section or update_document, and then compare the exact bytes or the files
 * left in the directory. The last two tests fork a second process to check the lock file shared
 * between programs. Expected texts are spelled out in full, so a change to the print format or
 * member order breaks many of them.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <expected>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/testing/scoped_env.hpp"
#include "settings_store/document_store.hpp"
#include "settings_store/paths.hpp"
#include "settings_store/sections.hpp"
#include "settings_store/testing/temp_config.hpp"

namespace document_store_test {

namespace fs = std::filesystem;
using settings_store::Document;
using settings_store::testing::TempConfig;

using base::testing::ScopedEnv;

// Lists the set-aside copies of a broken document by their name prefix. It returns bare file
// names, so callers join them to the directory again, and the directory must exist or the iterator
// throws.
std::vector<std::string> aside_files(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    auto name = entry.path().filename().string();
    if (name.starts_with("settings.json.invalid-")) names.push_back(name);
  }
  return names;
}

TEST(SettingsPaths, ConfigDirComesFromXdgThenHome) {
  ScopedEnv xdg("XDG_CONFIG_HOME");
  ScopedEnv home("HOME");
  struct Case {
    const char* xdg;
    const char* home;
    std::optional<fs::path> expected;
  };
  // An empty or relative XDG_CONFIG_HOME counts as unset and falls back to HOME. An empty HOME
  // counts as unset too, which leaves no path at all.
  const Case cases[] = {
      {"/x/config", "/home/a", fs::path("/x/config/zorv/settings.json")},
      {nullptr, "/home/a", fs::path("/home/a/.config/zorv/settings.json")},
      {"", "/home/a", fs::path("/home/a/.config/zorv/settings.json")},
      {"relative/dir", "/home/a", fs::path("/home/a/.config/zorv/settings.json")},
      {nullptr, nullptr, std::nullopt},
      {nullptr, "", std::nullopt},
  };
  for (const auto& c : cases) {
    // A null entry means the variable is removed, which the table keeps apart from the empty
    // string.
    c.xdg ? ::setenv("XDG_CONFIG_HOME", c.xdg, 1) : ::unsetenv("XDG_CONFIG_HOME");
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    EXPECT_EQ(settings_store::settings_path(), c.expected)
        << (c.xdg ? c.xdg : "(unset)") << " / " << (c.home ? c.home : "(unset)");
  }
}

TEST(SettingsPaths, ConfigPathStaysInsideTheDesktopDirectory) {
  ScopedEnv xdg("XDG_CONFIG_HOME");
  ::setenv("XDG_CONFIG_HOME", "/c", 1);
  EXPECT_EQ(settings_store::config_path("state.json"), fs::path("/c/zorv/state.json"));
  EXPECT_EQ(settings_store::config_path("files/accounts.json"), fs::path("/c/zorv/files/accounts.json"));
  // These cover an empty name, an absolute one, a climb out at the start, a climb out after a real
  // folder, a harmless dot component and a trailing slash.
  for (const char* bad : {"", "/etc/passwd", "../x", "a/../../x", "a/./b", "dir/"}) {
    EXPECT_EQ(settings_store::config_path(bad), std::nullopt) << bad;
  }
}

TEST(DocumentStore, ParseRefusesTextThatIsNotJsonOrNestsTooDeep) {
  EXPECT_TRUE(settings_store::parse_document(R"({"a": [1, {"b": null}]})"));
  EXPECT_FALSE(settings_store::parse_document("{\"a\": \"\xff\"}"));  // not UTF-8
  EXPECT_FALSE(settings_store::parse_document("{\"a\": 1,}"));
  EXPECT_FALSE(settings_store::parse_document(""));
  // The explicit length of 3 keeps the NUL in the string; without it the text would be a plain
  // "{}" and would parse.
  EXPECT_FALSE(settings_store::parse_document(std::string("{}\0", 3)));
  // Balanced brackets make this well-formed JSON, so only the limit on nesting can refuse it.
  EXPECT_FALSE(settings_store::parse_document(std::string(100000, '[') + std::string(100000, ']')));
  // Brackets inside strings are text, not nesting.
  EXPECT_TRUE(settings_store::parse_document("{\"a\": \"" + std::string(100000, '[') + "\"}"));
}

TEST(DocumentStore, LaterOfTwoEqualNamesWinsAtTheFirstPosition) {
  // Member "a" takes the later value 3 but stays ahead of "b", where it first appeared.
  auto doc = settings_store::parse_document(R"({"a": 1, "b": 2, "a": 3})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(settings_store::print_document(*doc), "{\n  \"a\": 3,\n  \"b\": 2\n}");
}

TEST(SectionUpdate, MergesKeysKeepsOtherMembersAndTheirOrder) {
  TempConfig config;
  config.write_document(R"({"locale": {"currency": "EUR"}, "text_assistance": {"check_spelling": false, "auto_correct": true}, "x-other": [1, 2], "version": 7})");
  // Only auto_correct is named, so check_spelling must survive beside it. The stored version 7
  // becomes 1 without moving from the end, and the unknown "x-other" member passes through
  // untouched.
  ASSERT_TRUE(settings_store::update_section("text_assistance", Document{{"auto_correct", false}}));
  EXPECT_EQ(config.read_document(),
            "{\n"
            "  \"locale\": {\n    \"currency\": \"EUR\"\n  },\n"
            "  \"text_assistance\": {\n    \"check_spelling\": false,\n    \"auto_correct\": false\n  },\n"
            "  \"x-other\": [\n    1,\n    2\n  ],\n"
            "  \"version\": 1\n"
            "}");
  auto section = settings_store::load_section("text_assistance");
  ASSERT_TRUE(section);
  EXPECT_EQ((*section)["check_spelling"], false);
}

TEST(SectionUpdate, FirstWriteCreatesDirectoriesAndVersion) {
  TempConfig config;
  // TempConfig makes only the root, so the save itself has to create the zorv folder.
  ASSERT_TRUE(settings_store::update_section("continuity", Document{{"clipboard", true}}));
  EXPECT_EQ(config.read_document(), "{\n  \"version\": 1,\n  \"continuity\": {\n    \"clipboard\": true\n  }\n}");
}

TEST(SectionUpdate, SectionThatIsNotAnObjectIsReplaced) {
  TempConfig config;
  // The stored section is a string, which cannot take members, so the merge starts from an empty
  // object.
  config.write_document(R"({"continuity": "broken"})");
  ASSERT_TRUE(settings_store::update_section("continuity", Document{{"media", false}}));
  EXPECT_EQ(settings_store::load_section("continuity"), Document({{"media", false}}));
}

TEST(SectionUpdate, RefusesAValueThatIsNotAnObjectAndWritesNothing) {
  TempConfig config;
  auto result = settings_store::update_section("continuity", Document::array());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, settings_store::IoErrorKind::invalid_input);
  // The value is refused before the document is opened for change, so not even an empty file
  // appears.
  EXPECT_FALSE(fs::exists(config.document()));
}

TEST(SectionUpdate, NumberThatIsNotFiniteIsRefusedAndNothingIsWritten) {
  TempConfig config;
  const std::string stored = R"({"continuity": {"media": true}})";
  config.write_document(stored);
  // JSON has no way to write infinity or NaN. The second value hides the NaN in an array inside a
  // nested object, so a check of the top level alone would miss it.
  const Document values[] = {
      Document{{"ratio", std::numeric_limits<double>::infinity()}},
      Document{{"nested", {{"levels", {0.5, std::nan("")}}}}},
  };
  for (const auto& value : values) {
    auto result = settings_store::update_section("continuity", value);
    ASSERT_FALSE(result) << value.dump();
    EXPECT_EQ(result.error().kind, settings_store::IoErrorKind::invalid_input);
    EXPECT_NE(result.error().text().find("is not a finite number"), std::string::npos) << result.error().text();
    // Compared byte for byte: a save would have reprinted the text with indentation even if the
    // values were the same.
    EXPECT_EQ(config.read_document(), stored);
  }
}

TEST(SectionUpdate, WithoutConfigDirFailsWithNoConfigDir) {
  ScopedEnv xdg("XDG_CONFIG_HOME");
  ScopedEnv home("HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  // An empty object is a valid section value, so the failure can only come from the missing
  // directory.
  auto result = settings_store::update_section("continuity", Document::object());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "no config dir");
  EXPECT_EQ(settings_store::load_section("continuity"), std::nullopt);
}

TEST(DocumentStore, UnparseableDocumentIsKeptAsideBeforeBeingReplaced) {
  // A NUL ends the text for the JSON parser: what follows it would be lost at the next save.
  const std::string nul_inside = std::string("{\"audio\": {}}") + '\0' + "{\"display\": {}}";
  // In order: cut-off text, a bad UTF-8 sequence (0xc3 needs a continuation byte and 0x28 is not
  // one), two valid JSON values that are not objects, and text with a NUL in the middle.
  const std::string broken[] = {"{\"audio\": ", "{\"a\": \"\xc3\x28\"}", "[1, 2]", "\"text\"", nul_inside};
  for (const auto& text : broken) {
    TempConfig config;
    base::log::TestSink sink;
    config.write_document(text);
    ASSERT_TRUE(settings_store::update_section("continuity", Document{{"media", true}}));
    auto aside = aside_files(config.document().parent_path());
    ASSERT_EQ(aside.size(), 1u) << text;
    // The copy must match byte for byte, including the bad UTF-8 and everything after the NUL.
    EXPECT_EQ(TempConfig::read(config.document().parent_path() / aside[0]), text);
    EXPECT_TRUE(sink.contains("settings document could not be parsed; kept aside and replaced",
                              "settings_document_read"));
    // The new document starts from nothing: only the version and the section just written are in
    // it.
    EXPECT_EQ(config.read_document(), "{\n  \"version\": 1,\n  \"continuity\": {\n    \"media\": true\n  }\n}");
  }
}

// A change that writes nothing over text that does not parse leaves that text in place and keeps
// no copy of it: only the save that replaces it keeps it aside, once. The change is told what it
// starts from, so it never takes the empty object for a stored one.
TEST(DocumentStore, UnparseableDocumentIsKeptAsideOnlyByTheSaveThatReplacesIt) {
  TempConfig config;
  base::log::TestSink sink;
  config.write_document("{broken");
  const fs::path dir = config.document().parent_path();
  // Repeated so that a copy made on each failed attempt would show up as well.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Starts as the opposite of what is expected, so the check fails if the change is never
    // called.
    bool told_unreadable = false;
    const auto unchanged = settings_store::update_document(
        config.document(),
        [&](Document&, const settings_store::StoredDocument& stored) -> std::expected<void, settings_store::IoError> {
          told_unreadable = stored.unreadable;
          // An error returned from the change calls off the save.
          return std::unexpected(settings_store::IoError{settings_store::IoErrorKind::other, "unchanged"});
        });
    EXPECT_FALSE(unchanged);
    EXPECT_TRUE(told_unreadable);
  }
  EXPECT_TRUE(aside_files(dir).empty());
  EXPECT_EQ(config.read_document(), "{broken");
  EXPECT_FALSE(
      sink.contains("settings document could not be parsed; kept aside and replaced", "settings_document_read"));

  for (int save = 0; save < 2; ++save) {
    bool told_unreadable = true;
    ASSERT_TRUE(settings_store::update_document(config.document(),
                                                [&](Document& doc, const settings_store::StoredDocument& stored)
                                                    -> std::expected<void, settings_store::IoError> {
                                                  told_unreadable = stored.unreadable;
                                                  doc["continuity"] = Document{{"media", true}};
                                                  return {};
                                                }));
    // The first save meets the broken text; the second meets the valid document that the first one
    // wrote.
    EXPECT_EQ(told_unreadable, save == 0);
  }
  const auto aside = aside_files(dir);
  // Two saves but one copy, since only the first replaced broken text.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(TempConfig::read(dir / aside[0]), "{broken");
  const auto loaded = settings_store::load_at(config.document());
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*loaded)["continuity"]["media"], true);
}

// Blank text is an empty document: saved over without a copy or a warning, every time. Text that
// is JSON but not an object, or not JSON at all, is still kept aside.
TEST(DocumentStore, BlankDocumentIsEmptyAndOnlyBrokenTextIsKeptAside) {
  // "{}" is valid and needs no copy. "[]" parses but is not an object, so it is treated like
  // "garbage".
  const struct {
    std::string text;
    bool kept_aside;
  } cases[] = {
      {"", false}, {"  \n", false}, {"\t\r\n", false}, {"{}", false}, {"[]", true}, {"garbage", true},
  };
  const std::string saved = "{\n  \"version\": 1,\n  \"continuity\": {\n    \"media\": true\n  }\n}";
  for (const auto& c : cases) {
    TempConfig config;
    base::log::TestSink sink;
    config.write_document(c.text);
    for (int save = 0; save < 2; ++save) {
      if (save == 1) config.write_document(c.text);  // emptied again: the second save finds it so too
      ASSERT_TRUE(settings_store::update_section("continuity", Document{{"media", true}})) << c.text;
      EXPECT_EQ(config.read_document(), saved) << c.text;
    }
    const auto aside = aside_files(config.document().parent_path());
    if (c.kept_aside) {
      // Only the presence of a copy is checked, not the number, because the broken text is written
      // back before the second save.
      ASSERT_FALSE(aside.empty()) << c.text;
      EXPECT_EQ(TempConfig::read(config.document().parent_path() / aside[0]), c.text);
    } else {
      EXPECT_TRUE(aside.empty()) << c.text;
    }
    EXPECT_EQ(sink.contains("settings document could not be parsed; kept aside and replaced", "settings_document_read"),
              c.kept_aside)
        << c.text;
    const auto loaded = settings_store::load_at(config.document());
    ASSERT_TRUE(loaded) << c.text;
    EXPECT_EQ((*loaded)["continuity"]["media"], true);
  }
  // Read before any save, blank text is an empty document too.
  TempConfig config;
  // Here load_at is the first to see the text, so the result does not depend on an earlier save
  // having replaced it.
  config.write_document(" \n");
  const auto loaded = settings_store::load_at(config.document());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, Document::object());
}

TEST(DocumentStore, ReadErrorOtherThanMissingFailsAndWritesNothing) {
  TempConfig config;
  // The path exists but cannot be read as a file. Treating that like a missing document would
  // start from an empty one and try to save over it.
  fs::create_directories(config.document());  // a directory where the document should be
  auto result = settings_store::update_section("continuity", Document{{"media", true}});
  ASSERT_FALSE(result);
  EXPECT_TRUE(fs::is_directory(config.document()));
  EXPECT_TRUE(aside_files(config.document().parent_path()).empty());
}

TEST(DocumentStore, ReplaceKeepsModeAndLeavesNoTemporaryFiles) {
  TempConfig config;
  config.write_document("{}");
  // Set with chmod because, unlike a mode given at creation, it is not reduced by the umask.
  ASSERT_EQ(::chmod(config.document().c_str(), 0640), 0);
  ASSERT_TRUE(settings_store::update_section("continuity", Document{{"media", true}}));
  struct stat st {};
  ASSERT_EQ(::stat(config.document().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permission bits to compare.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  for (const auto& entry : fs::directory_iterator(config.document().parent_path())) {
    auto name = entry.path().filename().string();
    // The lock file is expected to stay behind after a save; any other name would be a leftover.
    EXPECT_TRUE(name == "settings.json" || name == "settings.json.lock") << name;
  }
}

TEST(DocumentStore, SymlinkedDocumentKeepsItsLinkAndTheTargetIsWritten) {
  TempConfig config;
  const fs::path target = config.root / "dotfiles" / "settings.json";
  config.write(target, R"({"mine": true})");
  fs::create_directories(config.document().parent_path());
  // A relative target is resolved from the link's own folder, so this leads from zorv back up to
  // dotfiles.
  fs::create_symlink("../dotfiles/settings.json", config.document());
  ASSERT_TRUE(settings_store::update_section("continuity", Document{{"media", true}}));
  // Renaming a new file over the link itself would leave a regular file here and the target out of
  // date.
  EXPECT_TRUE(fs::is_symlink(config.document()));
  auto doc = settings_store::load_at(target);
  ASSERT_TRUE(doc);
  // The old member survives only if the read followed the link as well as the write.
  EXPECT_EQ((*doc)["mine"], true);
  EXPECT_EQ((*doc)["continuity"]["media"], true);
}

TEST(DocumentStore, LoadAtTellsMissingFromUnparseable) {
  TempConfig config;
  auto missing = settings_store::load_at(config.document());
  ASSERT_FALSE(missing);
  // Callers can tell a first run from a damaged file by the kind alone.
  EXPECT_EQ(missing.error().kind, settings_store::IoErrorKind::not_found);
  config.write_document("nope");
  auto broken = settings_store::load_at(config.document());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, settings_store::IoErrorKind::invalid_data);
}

// Two processes each rewrite their own section many times at once; with the shared lock neither
// loses the other's last value. A writer kept from the lock past its limit by the other's run of
// writes is refused as busy and writes again, as a person would.
TEST(DocumentStore, ConcurrentWritersInTwoProcessesLoseNoUpdate) {
  TempConfig config;
  constexpr int kRounds = 200;
  // Returns an exit code rather than asserting, because a failed assertion in the child would not
  // reach the parent's test result. Only busy is retried; any other error ends the run with 1.
  auto writer = [&](const char* section) {
    for (int i = 1; i <= kRounds; ++i) {
      auto written = settings_store::update_section(section, Document{{"n", i}});
      while (!written && written.error().kind == settings_store::IoErrorKind::busy) {
        written = settings_store::update_section(section, Document{{"n", i}});
      }
      if (!written) return 1;
    }
    return 0;
  };
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child inherits XDG_CONFIG_HOME and so writes the same document. _exit skips destructors,
  // which matters because TempConfig's would delete the directory while the parent still uses it.
  if (child == 0) ::_exit(writer("first"));
  int own = writer("second");
  int status = 0;
  // The child must be finished before the document is read, or its last rounds could be absent.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(own, 0);
  auto doc = settings_store::load_at(config.document());
  ASSERT_TRUE(doc);
  // Whichever writer ends first leaves 200 in its section, and each later save by the other must
  // carry that value along. A save based on a stale read would put back a lower number.
  EXPECT_EQ((*doc)["first"]["n"], kRounds);
  EXPECT_EQ((*doc)["second"]["n"], kRounds);
}

// Another program holds the document's lock: one that is stopped keeps it, and a change gives
// up after the limit, says the file is in use and leaves it as it was; one that lets go within
// the limit only delays the change.
TEST(DocumentStore, AChangeWaitsForAnotherProgramsLockOnlyUpToTheLimit) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    bool stopped;  // else it lets go after 500 ms
  };
  for (const Case c : {Case{"stopped holder", true}, Case{"holder letting go", false}}) {
    SCOPED_TRACE(c.name);
    TempConfig config;
    // This first save creates the folder that the holder needs for its lock file, and gives the
    // later checks a value that must survive.
    ASSERT_TRUE(settings_store::update_section("kept", Document{{"n", 1}}));
    const auto bytes = [&] {
      std::ifstream in(config.document(), std::ios::binary);
      std::ostringstream out;
      out << in.rdbuf();
      return out.str();
    };
    const std::string before = bytes();
    // The holder sends one byte through this pipe once it has the lock.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
      // The lock is taken on a file beside the document. The name must match the one the store
      // locks, or the update would not wait at all.
      const std::string lock = config.document().string() + ".lock";
      const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      (void)::write(ready[1], "x", 1);
      if (!c.stopped) {
        ::usleep(500 * 1000);
        ::_exit(0);
      }
      // Staying alive keeps the descriptor open, and with it the lock. In the other case the exit
      // closes the descriptor and lets the lock go.
      for (;;) ::pause();
    }
    char got = 0;
    // Blocks until the lock is held; otherwise the update could get in first and the test would
    // prove nothing.
    ASSERT_EQ(::read(ready[0], &got, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    // A stopped process keeps its open files, so its flock stays in force although it cannot run.
    if (c.stopped) ::kill(holder, SIGSTOP);

    // A steady clock, so a change of the system time cannot distort the measured wait.
    const auto started = std::chrono::steady_clock::now();
    auto written = settings_store::update_section("asked", Document{{"n", 2}});
    const auto took = std::chrono::steady_clock::now() - started;
    ::kill(holder, SIGKILL);
    ::kill(holder, SIGCONT);
    (void)::waitpid(holder, nullptr, 0);

    // The holder has been killed and reaped by now, so an assertion that ends the test early
    // leaves no process behind.
    if (c.stopped) {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().kind, settings_store::IoErrorKind::busy);
      EXPECT_EQ(written.error().text(), "settings.json is in use by another program");
      // The bounds put the limit at about two seconds: giving up at once fails the lower one,
      // waiting without end the upper.
      EXPECT_GE(took, 1900ms);
      EXPECT_LT(took, 3s);
      EXPECT_EQ(bytes(), before);
    } else {
      ASSERT_TRUE(written) << written.error().text();
      // The holder lets go after about 500 ms, which leaves ample room for the save before this
      // bound.
      EXPECT_LT(took, 2s);
      auto doc = settings_store::load_at(config.document());
      ASSERT_TRUE(doc);
      EXPECT_EQ((*doc)["asked"]["n"], 2);
      // The delayed change still merged into the stored document instead of replacing it.
      EXPECT_EQ((*doc)["kept"]["n"], 1);
    }
  }
}

}  // namespace document_store_test
