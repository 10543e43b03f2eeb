/*
 * Runs the storage scan and the cache cleanup against real files and links in a temporary folder.
 * Scan results are compared with sizes read back from the same disk, cleanup results with what is
 * left afterwards. Cleanup takes two calls: preview_cache_cleanup records the entries with their
 * types, and apply_cleanup is given that record. The later tests change the tree or the record
 * between the two calls to check which items are refused.
 */
#include "desktop_policy/storage.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace desktop_policy::storage;

// Gives each test its own temporary folder. SetUp only names the data and cache folders under it;
// they appear when a test writes into them, so an untouched root is a missing one.
class Tree : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zorv-storage-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so it needs the writable string, and dir can
    // be taken from it only afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    data = dir / "data";
    cache = dir / "cache";
    roots = StorageRoots::discover(data, cache);
  }
  void TearDown() override {
    std::error_code ec;
    // remove_all deletes links without following them, and the error_code form keeps a failed
    // removal from throwing out of the teardown.
    fs::remove_all(dir, ec);
  }

  // A file of `bytes` bytes, written out so it has blocks on disk.
  static void file(const fs::path& p, std::size_t bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
  }
  // Takes the space on disk, not the length: st_blocks counts units of 512 bytes whatever the file
  // system's block size. With 4096-byte blocks a plain 9000-byte file takes three of them, so
  // st_blocks is 24 and the result 12288. lstat measures a link itself, not its target.
  static std::uint64_t allocated(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
  }
  fs::path apps() const { return data / "zorv" / "apps"; }
  fs::path app_data() const { return data / "zorv" / "app-data"; }
  fs::path synced() const { return data / "zorv" / "synced"; }
  fs::path cache_root() const { return cache / "zorv"; }

  // The first item of that name, of whatever kind, or null. The pointer refers into the snapshot,
  // which must outlive it. In the scan test "editor" occurs under two kinds, so item order
  // decides.
  static const StorageItem* find(const StorageSnapshot& s, std::string_view name) {
    for (const auto& i : s.items) {
      if (i.name == name) return &i;
    }
    return nullptr;
  }

  fs::path dir, data, cache;
  StorageRoots roots;
};

TEST_F(Tree, RootsFollowTheBaseFoldersAndAnUnknownBaseGivesNoRoots) {
  ASSERT_EQ(roots.roots.size(), 4U);
  EXPECT_EQ(roots.roots[0].path, apps());
  EXPECT_EQ(roots.roots[1].path, app_data());
  EXPECT_EQ(roots.roots[2].path, cache_root());
  EXPECT_EQ(roots.roots[3].path, synced());
  EXPECT_EQ(roots.cache_root, cache_root());
  const auto no_cache = StorageRoots::discover(data, std::nullopt);
  EXPECT_EQ(no_cache.cache_root, std::nullopt);
  EXPECT_EQ(no_cache.roots.size(), 3U);
}

TEST_F(Tree, ScanSumsAllocatedBytesPerKindCountingAHardLinkOnceAndFollowingNoLink) {
  file(apps() / "editor" / "bin" / "editor", 20000);
  file(apps() / "editor" / "share" / "icon.png", 3000);
  file(app_data() / "editor" / "state.json", 9000);
  // A second name for the same file, in another item: counted once in the whole scan.
  fs::create_hard_link(app_data() / "editor" / "state.json", app_data() / "notes-state.json");
  file(dir / "outside" / "big.bin", 200000);
  fs::create_directory_symlink(dir / "outside", app_data() / "linked-folder");
  fs::create_directories(cache_root());
  fs::create_symlink(dir / "outside" / "big.bin", cache_root() / "linked-file");
  file(cache_root() / "thumbnails" / "a.png", 5000);
  file(synced() / "Documents" / "report.pdf", 12000);

  const auto snapshot = scan_storage(roots);
  EXPECT_TRUE(snapshot.unmeasured.empty());
  // Only the two files' blocks are added, so the expected size leaves out any blocks held by the
  // folders bin and share.
  const std::uint64_t editor = allocated(apps() / "editor" / "bin" / "editor") + allocated(apps() / "editor" / "share" / "icon.png");
  ASSERT_NE(find(snapshot, "editor"), nullptr);
  EXPECT_EQ(snapshot.items[0].kind, StorageKind::InstalledApps);
  EXPECT_EQ(snapshot.items[0].bytes, editor);
  EXPECT_EQ(find(snapshot, "linked-folder")->bytes, 0U);
  EXPECT_EQ(find(snapshot, "linked-file")->bytes, 0U);
  const std::uint64_t state = allocated(app_data() / "editor" / "state.json");
  // Either name may carry the shared file's bytes and the other zero, so only their sum is
  // checked.
  EXPECT_EQ(find(snapshot, "notes-state.json")->bytes + snapshot.items[1].bytes, state);

  const auto totals = snapshot.totals();
  EXPECT_EQ(totals.at(StorageKind::InstalledApps), editor);
  EXPECT_EQ(totals.at(StorageKind::AppData), state);
  EXPECT_EQ(totals.at(StorageKind::Cache), allocated(cache_root() / "thumbnails" / "a.png"));
  EXPECT_EQ(totals.at(StorageKind::SyncedFiles), allocated(synced() / "Documents" / "report.pdf"));
}

TEST_F(Tree, AnUnreadableRootIsNotMeasuredAndAMissingOneMeasuresZero) {
  // A root that exists but is no folder cannot be listed (permissions do not stop root).
  file(app_data(), 100);
  file(apps() / "tool" / "bin", 4000);
  const auto snapshot = scan_storage(roots);
  EXPECT_EQ(snapshot.unmeasured, std::vector<StorageKind>{StorageKind::AppData});
  EXPECT_FALSE(snapshot.measured(StorageKind::AppData));
  EXPECT_TRUE(snapshot.measured(StorageKind::Cache));
  const auto totals = snapshot.totals();
  // A missing root counts as measured yet has no entry in the totals, so measured() tells zero
  // from unknown, not a lookup here.
  EXPECT_EQ(totals.count(StorageKind::Cache), 0U);
  EXPECT_EQ(totals.count(StorageKind::SyncedFiles), 0U);
  EXPECT_GT(totals.at(StorageKind::InstalledApps), 0U);
}

TEST_F(Tree, PreviewListsTheCacheEntriesWithTheirSizesAndTotal) {
  file(cache_root() / "browser" / "cache.db", 7000);
  file(cache_root() / "thumbs.bin", 3000);
  fs::create_symlink(dir / "elsewhere", cache_root() / "dangling");
  const auto preview = preview_cache_cleanup(cache_root());
  ASSERT_TRUE(preview) << preview.error();
  ASSERT_EQ(preview->items.size(), 3U);
  // The indexes expect name order (browser, dangling, thumbs.bin), which differs from the order of
  // creation.
  EXPECT_EQ(preview->items[0].path, cache_root() / "browser");
  EXPECT_EQ(preview->items[0].type, EntryType::directory);
  EXPECT_EQ(preview->items[0].bytes, allocated(cache_root() / "browser" / "cache.db"));
  EXPECT_EQ(preview->items[1].type, EntryType::link);
  EXPECT_EQ(preview->items[2].type, EntryType::file);
  // The link at index 1 is left out of the sum, so it must add no bytes to the total.
  EXPECT_EQ(preview->total_bytes, preview->items[0].bytes + preview->items[2].bytes);

  // No cache folder means nothing to clean, which is an empty preview; a path that is no folder is
  // an error.
  const auto missing = preview_cache_cleanup(dir / "no-such-cache");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->items.empty());
  file(dir / "not-a-folder", 10);
  EXPECT_FALSE(preview_cache_cleanup(dir / "not-a-folder"));
}

TEST_F(Tree, CleanupRemovesExactlyThePreviewedItems) {
  file(cache_root() / "browser" / "deep" / "x" / "cache.db", 7000);
  file(cache_root() / "thumbs.bin", 3000);
  file(app_data() / "editor" / "state.json", 100);
  const auto preview = preview_cache_cleanup(cache_root());
  ASSERT_TRUE(preview);
  // Made after the preview: not listed, so it stays.
  file(cache_root() / "new.bin", 10);
  ASSERT_TRUE(apply_cleanup(*preview));
  EXPECT_FALSE(fs::exists(cache_root() / "browser"));
  EXPECT_FALSE(fs::exists(cache_root() / "thumbs.bin"));
  EXPECT_TRUE(fs::exists(cache_root() / "new.bin"));
  EXPECT_TRUE(fs::exists(app_data() / "editor" / "state.json"));
  // Already gone counts as done.
  EXPECT_TRUE(apply_cleanup(*preview));
}

// A stale or altered preview: nothing outside the cache goes, and each refused item is named.
TEST_F(Tree, CleanupNeverReachesOutsideTheCache) {
  const fs::path outside = dir / "outside";
  file(outside / "keep.txt", 100);
  // Sits behind the link that later replaces "swapped"; its survival shows that the link was not
  // followed.
  file(outside / "inner" / "keep2.txt", 100);
  fs::create_directories(cache_root());
  fs::create_directory_symlink(outside, cache_root() / "link-to-outside");
  file(cache_root() / "swapped" / "old.bin", 100);
  file(cache_root() / "plain.bin", 100);
  auto preview = preview_cache_cleanup(cache_root());
  ASSERT_TRUE(preview);

  // After the preview the folder "swapped" is replaced by a link to the outside folder.
  fs::remove_all(cache_root() / "swapped");
  fs::create_directory_symlink(outside / "inner", cache_root() / "swapped");
  // And the preview is altered to name paths outside the root.
  preview->items.push_back(CacheItem{.path = outside / "keep.txt", .bytes = 1, .type = EntryType::file});
  // Starts with the cache root's own path but leaves it through the ".." step, so comparing
  // leading text would not be enough.
  preview->items.push_back(CacheItem{.path = cache_root() / ".." / "outside", .bytes = 1, .type = EntryType::directory});
  preview->items.push_back(CacheItem{.path = cache_root() / "link-to-outside" / "keep.txt", .bytes = 1, .type = EntryType::file});

  const auto cleaned = apply_cleanup(*preview);
  ASSERT_FALSE(cleaned);
  const std::string text = cleaned.error().to_string();
  // Six items go in: three from the preview and three added. The swapped folder and the added ones
  // are refused, which makes 4; the other two are removed, so a refusal does not stop the rest.
  EXPECT_NE(text.find("4 cache items were not removed"), std::string::npos) << text;
  EXPECT_NE(text.find("swapped (became a link)"), std::string::npos) << text;
  EXPECT_NE(text.find((outside / "keep.txt").string() + " (outside the cache)"), std::string::npos) << text;

  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_TRUE(fs::exists(outside / "inner" / "keep2.txt"));
  // The link that was a link at preview time goes itself; its target stays.
  EXPECT_FALSE(fs::exists(fs::symlink_status(cache_root() / "link-to-outside")));
  EXPECT_FALSE(fs::exists(cache_root() / "plain.bin"));
  EXPECT_TRUE(fs::is_symlink(cache_root() / "swapped"));
}

TEST_F(Tree, ATypeChangeSincePreviewIsSkipped) {
  file(cache_root() / "item", 100);
  const auto preview = preview_cache_cleanup(cache_root());
  ASSERT_TRUE(preview);
  // The file has to go first, since a folder cannot be made under a name a file still holds.
  fs::remove(cache_root() / "item");
  file(cache_root() / "item" / "inside.bin", 100);
  const auto cleaned = apply_cleanup(*preview);
  ASSERT_FALSE(cleaned);
  EXPECT_NE(cleaned.error().to_string().find("1 cache item was not removed"), std::string::npos);
  EXPECT_NE(cleaned.error().to_string().find("(changed type)"), std::string::npos);
  EXPECT_TRUE(fs::exists(cache_root() / "item" / "inside.bin"));
}

}  // namespace
