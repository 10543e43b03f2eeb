// The Storage pane's view over chosen states.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "panes/storage/tests/storage_fakes.hpp"
#include "zorv_ui/draw/frame.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/theme/theme.hpp"

namespace storage_view_test {

namespace t = zorv_ui::testing;
using namespace panes::storage;
using desktop_policy::storage::CacheItem;
using desktop_policy::storage::CleanupPreview;
using desktop_policy::storage::StorageItem;
using desktop_policy::storage::StorageKind;
using desktop_policy::storage::StorageSnapshot;
using runtime_fs::storage::SyncedFileState;
using storage_test::synced_with;
using storage_test::World;

// A pane drawn in a window with a state the test picks. The constructor lets the pane's own
// loading finish, then puts the chosen state over its results, so tests read the drawn tree
// without caring about workers.
struct Shown {
  std::shared_ptr<World> world = std::make_shared<World>();
  // Not owned: it points into the pane the harness holds and is valid only as long as the harness
  // is.
  StoragePane* pane = nullptr;
  std::unique_ptr<t::Harness> harness;

  Shown(StorageSnapshot snapshot, std::optional<CleanupPreview> preview,
        std::optional<runtime_fs::storage::SyncedStorageSnapshot> synced, bool evicting = false) {
    // Has to be in scope when the pane is loaded, so that its jobs go to the world's spawner and
    // wait there for run_jobs(). A pane loaded without it starts workers of its own, whose results
    // could arrive after the state was set.
    const settings_app::WorkPlace::Building building(
        std::make_shared<settings_app::WorkPlace>(local_state::new_status(), world->spawner()));
    // The pane's own scan and reading come in first, so that the state set below is what is drawn.
    world->snapshots.push_back(synced_with({}));
    auto owned = StoragePane::load(storage_test::sources_for(world));
    // Taken before the move below, which leaves the local pointer empty.
    pane = owned.get();
    harness = std::make_unique<t::Harness>(std::move(owned), zorv_ui::Size{900, 1800});
    world->run_jobs();
    harness->sync();
    pane->set_state_for_test(std::move(snapshot), std::move(preview), std::move(synced), evicting);
    // A second pass, since the first one drew the loaded results; the layout then follows the tree
    // built from the chosen state.
    harness->sync();
    harness->layout();
  }
  ~Shown() {
    // The pane goes first, then the jobs still held. Those jobs hold fakes that hold the world, so
    // leaving them would keep the world alive through itself.
    harness.reset();
    world->drop_jobs();
  }
  bool shows(std::string_view text) { return t::contains_text(harness->root(), text); }
  bool has(std::string_view id) { return t::find_by_control_id(harness->root(), id) != nullptr; }
  // With STORAGE_RENDER_DIR set, the pane is drawn there for a person to look at.
  void render(std::string_view name) {
    const char* dir = std::getenv("STORAGE_RENDER_DIR");
    // Ordinary runs draw no picture. When one is wanted, the result of the write is dropped, so a
    // folder that cannot be written does not fail the test.
    if (!dir) return;
    auto surface = harness->render(zorv_ui::theme::Theme::dark());
    (void)zorv_ui::draw::write_png(surface.get(), std::string(dir) + "/" + std::string(name) + ".png");
  }
};

// One item of each kind, so each kind's total is simply the size of its single item: 182'000'000
// bytes reads as "182.0 MB" under installed apps.
StorageSnapshot sample_snapshot() {
  return StorageSnapshot{.items = {{"Zorv Notes", 182'000'000, StorageKind::InstalledApps},
                                   {"Zorv Mail", 96'000'000, StorageKind::AppData},
                                   {"thumbnails", 412'000'000, StorageKind::Cache},
                                   {"Documents", 30'000'000, StorageKind::SyncedFiles}},
                         .unmeasured = {}};
}

// The total is written out by hand and has to stay the sum of the items, 412'000'000 + 8'000'000,
// which the button shows as "Remove 420.0 MB".
CleanupPreview sample_preview() {
  return CleanupPreview{.root = "/cache/zorv",
                        .items = {{"/cache/zorv/thumbnails", 412'000'000, {}}, {"/cache/zorv/browser", 8'000'000, {}}},
                        .total_bytes = 420'000'000};
}

TEST(StoragePaneView, ShowsEveryCardWithItsNumbersAndButtons) {
  Shown shown(sample_snapshot(), sample_preview(),
              synced_with({{"Documents/report.pdf", 4'000'000}, {"Notes/todo.md", 0}}));
  shown.render("storage");
  for (auto text : {"Storage use", "Installed apps", "182.0 MB", "App data", "96.0 MB", "Cache", "Synced files",
                    "Synced storage", "On this device", "On other devices only", "5.0 MB", "Safe to free", "4.0 MB",
                    "Documents/report.pdf", "Largest items", "Zorv Notes", "412.0 MB \u00b7 Cache",
                    "Cache cleanup preview", "thumbnails", "browser", "Storage tools", "Disks", "Backups",
                    "Partitions, formatting, drive health, and removable media",
                    "Backup history, schedules, retention, and restore"}) {
    EXPECT_TRUE(shown.shows(text)) << text;
  }
  // It has 0 bytes to free, so it is not listed and adds nothing to the 4.0 MB that the report
  // alone makes up.
  EXPECT_FALSE(shown.shows("Notes/todo.md"));
  for (auto id : {widget_id::kFree, widget_id::kClean, widget_id::kDisks, widget_id::kBackups}) {
    EXPECT_TRUE(shown.has(id)) << id;
  }
  EXPECT_TRUE(shown.shows("Free 4.0 MB"));
  EXPECT_TRUE(shown.shows("Remove 420.0 MB"));
  EXPECT_TRUE(shown.shows("Open Disks"));
}

// The empty files come in between the others, so a limit of eight counted before skipping them
// would reach only file-4. The sizes rise from 1000 to 9000 and yet file-9, the largest, is the
// one left out: the list keeps the order given and does not sort by size.
TEST(StoragePaneView, EightFreeableFilesAreListedAndFilesWithNothingFreeableSkipped) {
  std::vector<SyncedFileState> files;
  for (int i = 1; i <= 9; ++i) {
    files.push_back({"zero-" + std::to_string(i), 0});
    files.push_back({"file-" + std::to_string(i), static_cast<std::uint64_t>(i) * 1000});
  }
  Shown shown({}, std::nullopt, synced_with(files));
  for (int i = 1; i <= 8; ++i) EXPECT_TRUE(shown.shows("file-" + std::to_string(i))) << i;
  EXPECT_FALSE(shown.shows("file-9"));
  EXPECT_FALSE(shown.shows("zero-1"));
}

// The first case still has 100 bytes to free, which shows that a running free takes precedence
// over the offer of another. The other two differ only in the online flag, the second argument of
// synced_with, and so in the reason given.
TEST(StoragePaneView, TheSyncedCardSaysWhyNothingCanBeFreed) {
  struct Case {
    const char* name;
    runtime_fs::storage::SyncedStorageSnapshot synced;
    bool evicting;
    std::string_view line;
  };
  const Case cases[] = {
      {"evicting with bytes left", synced_with({{"a", 100}}), true, "Verifying remote copies and freeing local space\u2026"},
      {"online, nothing freeable", synced_with({{"a", 0}}, true), false,
       "Nothing is safely reclaimable. Dirty, pinned, shared, and unverified content stays local."},
      {"offline, nothing freeable", synced_with({{"a", 0}}, false), false,
       "You are offline. Local synced content stays available and cannot be reclaimed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Shown shown({}, std::nullopt, c.synced, c.evicting);
    shown.render(std::string("storage-") + c.name);
    EXPECT_TRUE(shown.shows(c.line));
    EXPECT_FALSE(shown.has(widget_id::kFree));
  }
}

// A part not read claims no value: its rows say "Not read" (or "Measuring…" while the scan runs),
// nothing is offered to free or remove, and its card says what could not be read with its Refresh.
TEST(StoragePaneView, APartNotReadClaimsNoValueAndOffersItsRefresh) {
  namespace t = zorv_ui::testing;
  // Built by hand instead of through Shown, whose set state would replace the failures this test
  // is about.
  auto world = std::make_shared<World>();
  world->snapshots.push_back(std::unexpected(std::string("could not connect to /run/zorv/fs-storage.sock")));
  // There is a cache to be found, so its absence from the drawn pane further down comes from the
  // failed scan and not from an empty preview.
  world->preview = CleanupPreview{.root = {}, .items = {{"/cache/zorv/thumbnails", 10, {}}}, .total_bytes = 10};
  const settings_app::WorkPlace::Building building(
      std::make_shared<settings_app::WorkPlace>(local_state::new_status(), world->spawner()));
  auto sources = storage_test::sources_for(world);
  // The scan has no error value to return, so it fails by throwing; the exception's text ends up
  // in the card's line.
  sources.scan = [](const desktop_policy::storage::StorageRoots&) -> StorageSnapshot {
    throw std::runtime_error("the cache folder went away");
  };
  t::Harness harness(StoragePane::load(std::move(sources)), zorv_ui::Size{900, 1800});
  const auto shows = [&](std::string_view text) { return t::contains_text(harness.root(), text); };
  // The jobs are still held here, so this pass draws both parts as under way.
  harness.sync();
  harness.layout();
  EXPECT_TRUE(shows(text::kMeasuring));
  EXPECT_TRUE(shows(settings_app::kPartChecking)) << "the synced part says it is being read";

  world->run_jobs();
  harness.sync();
  harness.layout();
  EXPECT_TRUE(shows("Storage use could not be read: the cache folder went away"));
  EXPECT_TRUE(shows("Synced storage could not be read: could not connect to /run/zorv/fs-storage.sock"));
  EXPECT_FALSE(shows(text::kMeasuring));
  for (const std::string_view row : {"Installed apps", "Synced files", "On this device", "Safe to free"}) {
    const auto all = t::texts(harness.root());
    // A row's value comes right after its label in the list of texts, so the entry after the match
    // is what the row claims. Both ends are asserted before that entry is read.
    const auto at = std::ranges::find(all, row);
    ASSERT_NE(at, all.end()) << row;
    ASSERT_NE(at + 1, all.end()) << row;
    EXPECT_EQ(*(at + 1), settings_app::kNotRead) << row;
  }
  EXPECT_FALSE(shows("thumbnails")) << "a cache the scan did not find is offered";
  // Saying there is no cache would be a finding too, and a scan that failed has found nothing
  // either way.
  EXPECT_FALSE(shows("There is no application cache to clean."));
  for (const auto id : {widget_id::kFree, widget_id::kClean}) {
    EXPECT_EQ(t::find_by_control_id(harness.root(), id), nullptr) << id;
  }
  // The Refresh control's id is the part's key with ".refresh" added, so each failed part has one
  // of its own.
  for (const auto part : {kScanPart, kSyncedPart}) {
    EXPECT_NE(t::find_by_control_id(harness.root(), std::string(part) + ".refresh"), nullptr) << part;
  }
  world->drop_jobs();
}

// No preview and a preview without items have to draw the same card, with no button. The empty
// snapshot passed along also brings up the line for a device without application storage.
TEST(StoragePaneView, AnEmptyPreviewReadsLikeNone) {
  for (const auto& preview : {std::optional<CleanupPreview>{}, std::optional<CleanupPreview>{CleanupPreview{}}}) {
    Shown shown({}, preview, std::nullopt);
    EXPECT_TRUE(shown.shows("Cache cleanup"));
    EXPECT_TRUE(shown.shows("There is no application cache to clean."));
    EXPECT_FALSE(shown.shows("Cache cleanup preview"));
    EXPECT_FALSE(shown.has(widget_id::kClean));
    EXPECT_TRUE(shown.shows("No Zorv application storage was found on this device."));
  }
}

// The label is the last component of the path. A path ending in a slash has none, and the bytes ff
// fe are not valid UTF-8, so both fall back to the general words; the root "/" shows the same
// fallback in the drawn pane.
TEST(StoragePaneView, ACacheItemWithoutAReadableNameIsACacheItem) {
  EXPECT_EQ(cache_item_label("/cache/zorv/thumbs"), "thumbs");
  EXPECT_EQ(cache_item_label("/cache/zorv/"), "Cache item");
  EXPECT_EQ(cache_item_label(std::string("/cache/zorv/bad\xff\xfe")), "Cache item");
  Shown shown({}, CleanupPreview{.root = "/", .items = {{"/", 5, {}}}, .total_bytes = 5}, std::nullopt);
  EXPECT_TRUE(shown.shows("Cache item"));
}

// All sizes are equal, so only the snapshot's order can decide: item-0 to item-7 are listed and
// the last two cut. A sort that did not keep ties in order could list others.
TEST(StoragePaneView, TenEqualItemsListTheFirstEightInSnapshotOrder) {
  StorageSnapshot snapshot;
  for (int i = 0; i < 10; ++i) snapshot.items.push_back({"item-" + std::to_string(i), 1000, StorageKind::AppData});
  Shown shown(snapshot, std::nullopt, std::nullopt);
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(shown.shows("item-" + std::to_string(i))) << i;
  EXPECT_FALSE(shown.shows("item-8"));
  EXPECT_FALSE(shown.shows("item-9"));
  // The snapshot's own order is left alone.
  EXPECT_EQ(shown.pane->storage_snapshot().items[0].name, "item-0");
}

}  // namespace storage_view_test
