/*
 * Exercises listing, activating, removing, securing and loading identities against real folders in
 * a temporary directory, and the choice of that directory from the environment. Records are
 * written by hand as JSON, so the tests fix the on-disk format as well as the calls. Results are
 * checked both through the returned values and by looking at the files left behind. The refusal
 * tests also check that a rejected id leaves the disk as it was.
 */
#include "runtime_identity/unix.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <fstream>
#include <utility>

#include "base/interface_thread.hpp"

namespace runtime_identity::unix {
namespace unix_test {

namespace fs = std::filesystem;

// 64 hex digits, the length a record's key must have; each pair "aa" decodes to the byte 0xaa.
const std::string kKey(64, 'a');

struct IdentityDirFixture : ::testing::Test {
  fs::path root;
  fs::path dir;

  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "identity-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    // Only `root` exists after SetUp. `dir` appears with the first identity made in it, so a test
    // can also start from a missing identity directory.
    dir = root / "identities";
  }
  void TearDown() override { fs::remove_all(root); }

  // `parent` is usually `dir`; passing `root` puts a complete identity outside the listed
  // directory. The file key.bin is not the secret file that load_from_path reads, so these
  // identities serve for records and file modes, not for signing.
  void make_identity(const fs::path& parent, const std::string& id, int protection = 0) {
    fs::create_directories(parent / id);
    std::ofstream(parent / id / "identity.json")
        << R"({"label":"L )" << id << R"(","public_key":")" << kKey << R"(","threshold":2,"shares":3,"protection":)"
        << protection << "}";
    std::ofstream(parent / id / "key.bin") << "secret";
  }
};

TEST_F(IdentityDirFixture, ListReadsRecordsInIdOrderWithTheActiveMark) {
  // Made in reverse order, so the result shows sorting by id and not the order of creation.
  make_identity(dir, "b");
  make_identity(dir, "a");
  fs::create_directories(dir / "broken");
  std::ofstream(dir / "broken" / "identity.json") << "{not json";
  std::ofstream(dir / "active") << "b\n";
  auto list = list_identities(dir);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, "a");
  EXPECT_FALSE((*list)[0].active);
  EXPECT_TRUE((*list)[1].active);
  EXPECT_EQ((*list)[1].label, "L b");
  EXPECT_EQ((*list)[1].threshold, 2);
  EXPECT_EQ((*list)[1].shares, 3);
  EXPECT_EQ((*list)[1].public_key[0], 0xaa);
  EXPECT_TRUE(list_identities(root / "missing")->empty());
}

#ifdef ZORV_CHECK_INTERFACE_WAITS
// The identity folder is the person's, on whatever disk holds it: every call that lists it, made
// on the interface thread, ends the test build naming the listing.
TEST_F(IdentityDirFixture, ListingOnTheInterfaceThreadEndsTheProgramNamingIt) {
  // The checked thread is the test's own; the death test runs it in a child started afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The identity and its active mark are needed for the unmarked load at the end of each round to
  // succeed.
  make_identity(dir, "a");
  std::ofstream(dir / "active") << "a\n";
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"list", [&] { (void)list_identities(dir); }},
      {"load", [&] { (void)load(dir); }},
      {"resolve", [&] { (void)resolve_active_identity(dir); }},
  };
  for (const auto& [name, call] : cases) {
    SCOPED_TRACE(name);
    // The block runs in the child process, so the mark never applies to the parent, which can go
    // on to call load() itself.
    EXPECT_DEATH(
        {
          const base::interface_thread::Mark interface;
          call();
        },
        "the interface thread called runtime_identity::unix::list_identities");
    EXPECT_TRUE(load(dir)) << "unmarked, the same call reads";
  }
}
#endif

TEST_F(IdentityDirFixture, UnplainIdsAreRefusedBeforeAnyFileSystemAccess) {
  // The directory does not exist: an id that got as far as the listing would answer NotFound.
  const fs::path absent = root / "absent";
  // The explicit length keeps the NUL inside the last id; built from the literal alone it would be
  // just "a". "/etc" matters because joining an absolute path to a directory discards the
  // directory.
  const std::string ids[] = {"", ".", "..", "a/b", "../victim", "/etc", std::string("a\0b", 3)};
  for (const auto& id : ids) {
    for (auto* fn : {&set_active_identity, &remove_identity, &secure_identity}) {
      auto r = fn(absent, id);
      ASSERT_FALSE(r) << id;
      EXPECT_EQ(r.error().kind, IoError::Kind::InvalidInput) << id;
    }
  }
  // Setting the active identity creates the parent folder when it writes, so an id that slipped
  // through could have left this directory behind.
  EXPECT_FALSE(fs::exists(absent));
}

TEST_F(IdentityDirFixture, IdsOutsideTheListAreRefusedAndNothingChanges) {
  make_identity(dir, "mine");
  // A complete, readable identity: it is refused for where it lies, not for a bad record.
  make_identity(root, "victim");  // a sibling of the identity directory
  for (auto* fn : {&set_active_identity, &remove_identity, &secure_identity}) {
    auto r = fn(dir, "victim");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoError::Kind::NotFound);
    // This path does lead to the sibling's folder, yet the answer is InvalidInput, since the shape
    // of the id is judged before the list is consulted.
    EXPECT_EQ(fn(dir, "../victim").error().kind, IoError::Kind::InvalidInput);
  }
  EXPECT_TRUE(fs::exists(root / "victim" / "identity.json"));
  EXPECT_FALSE(fs::exists(dir / "active"));
}

TEST_F(IdentityDirFixture, SetActiveThenRemoveClearsTheMark) {
  make_identity(dir, "a");
  make_identity(dir, "b");
  ASSERT_TRUE(set_active_identity(dir, "a"));
  EXPECT_TRUE((*list_identities(dir))[0].active);
  ASSERT_TRUE(remove_identity(dir, "a"));
  EXPECT_FALSE(fs::exists(dir / "a"));
  // The file itself must go: left in place, it would make a later identity with the id "a" active
  // at once.
  EXPECT_FALSE(fs::exists(dir / "active"));
  auto list = list_identities(dir);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_FALSE((*list)[0].active);
}

TEST_F(IdentityDirFixture, SecureMakesFilesPrivateAndRecordsIt) {
  make_identity(dir, "a", 0);
  // Starting from 0777 ensures that the 0600 checked below comes from the call and not from the
  // umask.
  fs::permissions(dir / "a" / "key.bin", fs::perms::all, fs::perm_options::replace);
  ASSERT_TRUE(secure_identity(dir, "a"));
  struct stat st{};
  ASSERT_EQ(::stat((dir / "a" / "key.bin").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ((*list_identities(dir))[0].protection, Protection::PrivateFile);
}

// The active identity's label and key load whatever keeps its secret (protection 0 here has no
// file to read); without an active identity, or when the active one's record does not read,
// there is nothing to load.
TEST_F(IdentityDirFixture, LoadGivesTheActiveRecordOrNotFound) {
  // `dir` does not exist yet; that counts as an empty list, so the answer is the same as for a
  // directory without an active identity.
  auto none = load(dir);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, IoError::Kind::NotFound);

  make_identity(dir, "a");
  make_identity(dir, "b", 0);
  std::ofstream(dir / "active") << "b\n";
  auto active = load(dir);
  ASSERT_TRUE(active) << active.error().message;
  EXPECT_EQ(active->id, "b");
  EXPECT_EQ(active->label, "L b");
  EXPECT_EQ(active->public_key[0], 0xaa);
  // The last byte shows that all 64 digits were decoded.
  EXPECT_EQ(active->public_key[31], 0xaa);

  // The active file still names "b", but a five-character key makes its record unreadable and
  // drops it from the list. The readable "a" is not taken in its place.
  std::ofstream(dir / "b" / "identity.json", std::ios::trunc) << R"({"label":"L b","public_key":"short"})";
  auto unreadable = load(dir);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind, IoError::Kind::NotFound);
}

// The variables belong to the whole process, so each step unsets the one just tested to let the
// next in line decide. HOME stays changed afterwards.
TEST(IdentityDirFromEnvTest, ExplicitDirectoryWinsThenDataHome) {
  ::setenv("ZORV_IDENTITY_DIR", "/x/ids", 1);
  EXPECT_EQ(*identity_dir_from_env(), fs::path("/x/ids"));
  ::unsetenv("ZORV_IDENTITY_DIR");
  ::setenv("XDG_DATA_HOME", "/data", 1);
  EXPECT_EQ(*identity_dir_from_env(), fs::path("/data/zorv/identities"));
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(*identity_dir_from_env(), fs::path("/home/u/.local/share/zorv/identities"));
}

}  // namespace runtime_identity::unix

}  // namespace unix_test
