// The Storage pane's controller: worker results, presses and requests, and their outcomes.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "actions/operation_keys.hpp"
#include "lib/control_doc.hpp"
#include "panes/storage/tests/storage_fakes.hpp"
#include "zorv_ui/format/bytes.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/wake/wake.hpp"

namespace storage_pane_test {

using namespace panes::storage;
using records::StorageOperation;
using settings_app::OperationStatus;
using storage_test::synced_with;
using storage_test::World;

struct Attached {
  std::shared_ptr<World> world = std::make_shared<World>();
  settings_app::StatusCell status = local_state::new_status();
  settings_app::IntentCell intent = local_state::new_intent();
  std::unique_ptr<StoragePane> pane;
  std::shared_ptr<settings_app::WorkPlace> place;

  // Held jobs hold the fakes that hold the world: let them go.
  ~Attached() {
    pane.reset();
    world->drop_jobs();
  }
  void load() {
    if (!place) place = std::make_shared<settings_app::WorkPlace>(status, world->spawner());
    const settings_app::WorkPlace::Building building(place);
    pane = StoragePane::with_operation_status_cell(
        StoragePane::with_operation_intent_cell(StoragePane::load(storage_test::sources_for(world)), intent), status);
  }
  // A pass, after the root's hand of the request waiting in the cell to the registration's
  // performer.
  void sync() {
    if (auto waiting = intent.get(); waiting.get<StorageOperation>() != nullptr) {
      (void)intent.set(settings_app::OperationIntent{});
      const settings_app::PaneCells cells{intent,   status,  local_state::new_device_mesh_intent(),
                                          settings_app::AccountRequestCell::create(settings_app::AccountRequest{}),
                                          nullptr, std::nullopt};
      perform(settings_app::PaneIntent{*waiting.intent}, pane->work(), cells);
    }
    zorv_ui::widget::SyncContext ctx{nullptr, {}};
    pane->sync(ctx);
  }
  // The runner's part: marks the request running and hands it over.
  void request(StorageOperation operation) {
    (void)local_state::set_status(status, OperationStatus::running(actions::storage_operation_key(operation)));
    (void)local_state::set_device_result(intent, settings_app::DeviceLocalIntent{operation});
  }
  void press(std::string_view control) {
    (void)pane->document().put(control_doc::ROOT, std::string(control), collab_doc::ScalarValue(true));
  }
  OperationStatus outcome() const { return local_state::get_status(status); }
  // Loads with one synced snapshot taken up.
  void load_with_snapshot(runtime_fs::storage::SyncedStorageSnapshot snapshot) {
    world->snapshots.push_back(std::move(snapshot));
    load();
    world->run_jobs();
    sync();
  }
};

runtime_fs::storage::SyncedFileState file(std::string path, std::uint64_t freeable) {
  return {std::move(path), freeable};
}

// ---- the scan ----

// The scan walks the person's folders, which a full or busy disk makes slow: the pane is built and
// drawn at once, saying so, and shows the sizes once the scan came in.
TEST(StoragePaneScan, TheFirstBuildReturnsAtOnceSayingMeasuringUntilTheScanComesIn) {
  using namespace std::chrono_literals;
  auto waker = zorv_ui::wake::LoopWaker::current();
  (void)waker->take_pending();
  auto world = std::make_shared<World>();
  world->snapshot.items = {{"Zorv Notes", 182'000'000, desktop_policy::storage::StorageKind::InstalledApps}};
  world->preview = desktop_policy::storage::CleanupPreview{.root = {}, .items = {{"/cache/zorv/thumbnails", 10, {}}},
                                                           .total_bytes = 10};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto sources = storage_test::sources_for(world);
  // Held until released, but not for ever: a build that waited for it fails rather than hangs.
  sources.scan = [world, released](const desktop_policy::storage::StorageRoots&) {
    (void)released.wait_for(20s);
    return world->snapshot;
  };

  // Built outside the root, the pane's work place starts workers of its own.
  const auto began = std::chrono::steady_clock::now();
  zorv_ui::testing::Harness window(StoragePane::load(std::move(sources)), zorv_ui::Size{900, 1800});
  window.sync();
  window.layout();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s) << "the first build waited for the scan";
  const auto shows = [&](std::string_view text) { return zorv_ui::testing::contains_text(window.root(), text); };
  EXPECT_TRUE(shows(text::kMeasuring));
  EXPECT_FALSE(shows("Zorv Notes"));
  EXPECT_FALSE(shows("thumbnails"));

  release.set_value();
  // Every pass here follows a wake-up, as the loop's would.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!shows("Zorv Notes") && waker->wait_until(until)) {
    window.sync();
    window.layout();
  }
  EXPECT_TRUE(shows("Zorv Notes"));
  EXPECT_TRUE(shows("thumbnails"));
  EXPECT_FALSE(shows(text::kMeasuring));
}

// Whether there is a cache to clean is known once the scan is in: a Remove pressed before then is
// carried out on what the scan found, not failed for want of a preview on its way.
TEST(StoragePaneScan, ACleanupPressedWhileMeasuringIsCarriedOutOnceTheScanIsIn) {
  Attached a;
  a.world->preview = desktop_policy::storage::CleanupPreview{.root = {}, .items = {{"/cache/zorv/a", 10, {}}}, .total_bytes = 10};
  a.world->preview_after_cleanup = desktop_policy::storage::CleanupPreview{};
  a.load();
  a.press(control::kCleanup);
  a.sync();
  EXPECT_TRUE(a.pane->measuring());
  EXPECT_FALSE(a.pane->cleaning());
  a.world->run_jobs();
  EXPECT_EQ(a.world->cleanups, 0);
  // One pass takes the scan, the next acts on the press.
  a.sync();
  a.sync();
  EXPECT_FALSE(a.pane->measuring());
  EXPECT_TRUE(a.pane->cleaning());
  a.world->run_jobs();
  a.sync();
  EXPECT_EQ(a.world->cleanups, 1);
  EXPECT_EQ(a.pane->change_line(kCleanupKey), std::optional<std::string>(std::string(text::kCleaned)));
  ASSERT_TRUE(a.pane->preview());
  EXPECT_TRUE(a.pane->preview()->items.empty());
}

// The roots emptied by a cleanup that ended while they were walked: the sizes found before it are
// not drawn over the rescan it left, the roots are measured again.
TEST(StoragePaneScan, AScanACleanupEndedDuringIsMeasuredAgain) {
  const std::string key = actions::storage_operation_key({StorageOperation::CleanupCaches{}});
  Attached a;
  a.world->snapshot.items = {{"thumbnails", 412'000'000, desktop_policy::storage::StorageKind::Cache}};
  a.world->preview = desktop_policy::storage::CleanupPreview{.root = {}, .items = {{"/cache/zorv/thumbnails", 10, {}}},
                                                             .total_bytes = 10};
  a.world->preview_after_cleanup = desktop_policy::storage::CleanupPreview{};
  a.load();
  a.request({StorageOperation::CleanupCaches{}});
  a.sync();
  ASSERT_TRUE(a.pane->cleaning());
  // The cleanup runs and ends while the scan walks the roots it empties.
  World* world = a.world.get();
  a.world->during_scan = [world] {
    world->snapshot = {};
    world->run_jobs();
  };
  a.world->run_jobs();
  a.sync();
  a.world->run_jobs();
  a.sync();
  EXPECT_EQ(a.outcome(), OperationStatus::succeeded(key, std::string(text::kCleaned)));
  EXPECT_FALSE(a.pane->measuring());
  EXPECT_TRUE(a.pane->storage_snapshot().items.empty()) << "the sizes from before the cleanup were drawn";
  ASSERT_TRUE(a.pane->preview());
  EXPECT_TRUE(a.pane->preview()->items.empty());
}

// ---- snapshot results ----

TEST(StoragePaneSnapshot, TheFilesAreReadAtStartAndAgainAfterAFree) {
  Attached a;
  a.world->snapshots.push_back(synced_with({file("a", 10)}));
  a.load();
  a.sync();
  EXPECT_TRUE(a.pane->awaiting_snapshot());
  a.world->run_jobs();
  a.sync();
  EXPECT_FALSE(a.pane->awaiting_snapshot());
  ASSERT_TRUE(a.pane->synced_snapshot());

  // A free reads the files for itself, then the pane reads them again after it, the free's line
  // staying.
  a.world->snapshots.push_back(synced_with({file("a", 10)}));
  a.world->snapshots.push_back(synced_with({}));
  a.world->evictions.push_back(runtime_fs::storage::EvictionReport{.files_freed = 1, .bytes_freed = 10, .files_queued = 0});
  a.press(control::kFree);
  a.sync();
  a.world->run_jobs();
  a.sync();
  a.sync();
  EXPECT_TRUE(a.pane->awaiting_snapshot());
  a.world->run_jobs();
  a.sync();
  EXPECT_EQ(a.pane->change_line(kFreeKey), std::optional<std::string>("Freed 10 B from 1 synced files."));
  EXPECT_TRUE(a.pane->synced_snapshot()->files.empty());
}

TEST(StoragePaneSnapshot, AFailedOrSilentWorkerLeavesNoSnapshotAndSaysSo) {
  struct Case {
    const char* name;
    bool no_worker;
    std::string line;
  };
  const Case cases[] = {
      {"error", false, "Synced storage could not be read: could not connect to /run/zorv/fs-storage.sock"},
      {"no worker", true, "Synced storage could not be read: no worker thread could be started"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Attached a;
    a.world->snapshots.push_back(std::unexpected(std::string("could not connect to /run/zorv/fs-storage.sock")));
    a.world->refuse = c.no_worker;
    a.load();
    a.world->run_jobs();
    a.sync();
    EXPECT_FALSE(a.pane->synced_snapshot());
    EXPECT_FALSE(a.pane->awaiting_snapshot());
    EXPECT_EQ(a.pane->part(kSyncedPart).failure, std::optional<std::string>(c.line));
  }
}

// ---- eviction results ----

TEST(StoragePaneEviction, AReportSaysWhatWasFreedAndQueuedAndPublishesSuccess) {
  using runtime_fs::storage::EvictionReport;
  struct Case {
    EvictionReport report;
    std::string line;
  };
  const Case cases[] = {
      {{.files_freed = 2, .bytes_freed = 4'500'000, .files_queued = 1},
       "Freed 4.5 MB from 2 synced file(s); 1 more queued for verified background reclamation."},
      {{.files_freed = 0, .bytes_freed = 0, .files_queued = 3},
       "3 synced file(s) queued for verified background reclamation; nothing is counted as free until GC confirms it."},
      {{.files_freed = 2, .bytes_freed = 1'200'000'000, .files_queued = 0}, "Freed 1.2 GB from 2 synced files."},
      {{.files_freed = 0, .bytes_freed = 0, .files_queued = 0},
       "Freed " + zorv_ui::format::bytes_si(0) + " from 0 synced files."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Attached a;
    const auto files = synced_with({file("Documents/a.pdf", 4'000'000), file("Notes/b.md", 0), file("c.bin", 500'000)});
    a.load_with_snapshot(files);
    a.world->snapshots.push_back(files);  // what the free reads for itself
    a.world->evictions.push_back(c.report);
    a.request({StorageOperation::FreeSyncedFiles{}});
    a.sync();
    EXPECT_TRUE(a.pane->evicting());
    a.world->run_jobs();
    ASSERT_EQ(a.world->evicted.size(), 1U);
    // Only files with something to free, in the snapshot's order.
    EXPECT_EQ(a.world->evicted[0], (std::vector<runtime_fs::storage::EvictionSelection>{{"Documents/a.pdf"}, {"c.bin"}}));
    a.sync();
    EXPECT_FALSE(a.pane->evicting());
    EXPECT_EQ(a.pane->change_line(kFreeKey), std::optional<std::string>(c.line));
    EXPECT_EQ(a.outcome().state, OperationStatus::State::succeeded);
    EXPECT_EQ(a.outcome().message, text::kReclaimed);
    // The snapshot is asked for again once the free has ended, the old one still shown.
    a.sync();
    EXPECT_TRUE(a.pane->awaiting_snapshot());
    EXPECT_TRUE(a.pane->synced_snapshot());
    EXPECT_EQ(a.pane->change_line(kFreeKey), std::optional<std::string>(c.line));
  }
}

TEST(StoragePaneEviction, AFailureOrALostWorkerFailsTheRequestAndRemovesNothing) {
  const std::string no_worker = std::string(text::kEvictWorkerGone) + " no worker thread could be started";
  struct Case {
    const char* name;
    bool no_worker;
    std::string line;
    std::string message;
  };
  const Case cases[] = {
      {"error", false, "Nothing was removed: x is not a synced file of this device",
       "Nothing was removed: x is not a synced file of this device"},
      {"no worker", true, no_worker, no_worker},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Attached a;
    const auto before = synced_with({file("x", 100)});
    a.load_with_snapshot(before);
    a.world->snapshots.push_back(before);  // what the free reads for itself
    a.world->evictions.push_back(std::unexpected(std::string("x is not a synced file of this device")));
    a.world->refuse = c.no_worker;
    a.request({StorageOperation::FreeSyncedFiles{}});
    a.sync();
    a.world->refuse = false;
    a.world->run_jobs();
    if (!c.no_worker) a.sync();
    EXPECT_FALSE(a.pane->evicting());
    EXPECT_EQ(a.pane->change_line(kFreeKey), std::optional<std::string>(c.line));
    EXPECT_EQ(a.outcome(), OperationStatus::failed(actions::storage_operation_key({StorageOperation::FreeSyncedFiles{}}),
                                                   c.message));
    EXPECT_EQ(a.pane->synced_snapshot(), std::optional(before));
  }
}

// ---- presses and requests ----

TEST(StoragePaneRequests, EachRequestPressesItsControlAndPublishesItsText) {
  struct Case {
    StorageOperation operation;
    std::string message;
  };
  const Case cases[] = {
      {{StorageOperation::CleanupCaches{}}, std::string(text::kCleaned)},
      {{StorageOperation::FreeSyncedFiles{}}, std::string(text::kReclaimed)},
      {{StorageOperation::OpenDisks{}}, std::string(text::kOpenedDisks)},
      {{StorageOperation::OpenBackups{}}, std::string(text::kOpenedBackups)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Attached a;
    a.world->preview = desktop_policy::storage::CleanupPreview{.root = {}, .items = {{"/cache/zorv/a", 10, {}}}, .total_bytes = 10};
    a.load_with_snapshot(synced_with({file("a", 10)}));
    a.world->snapshots.push_back(synced_with({file("a", 10)}));  // what a free reads for itself
    a.world->evictions.push_back(runtime_fs::storage::EvictionReport{.files_freed = 1, .bytes_freed = 10, .files_queued = 0});
    a.request(c.operation);
    a.sync();
    EXPECT_EQ(a.intent.get().tag(), settings_app::IntentTag::none);
    a.world->run_jobs();
    a.sync();
    EXPECT_EQ(a.outcome(), OperationStatus::succeeded(actions::storage_operation_key(c.operation), c.message));
  }
}

TEST(StoragePaneRequests, TheToolsOpenTheirIntentsAndAFailureReadsAsTheOpenerSaysIt) {
  Attached a;
  a.load_with_snapshot(synced_with({}));
  a.request({StorageOperation::OpenDisks{}});
  a.sync();
  a.world->run_jobs();
  a.sync();
  a.world->tool_error = "Backups is not installed on this device";
  a.request({StorageOperation::OpenBackups{}});
  a.sync();
  a.world->run_jobs();
  a.sync();
  EXPECT_EQ(a.world->opened, (std::vector<os_actions::tool_intent::ToolIntent>{
                                 os_actions::tool_intent::ToolIntent::disks(), os_actions::tool_intent::ToolIntent::backups()}));
  EXPECT_FALSE(a.world->opened[1].option);
  EXPECT_EQ(a.outcome(), OperationStatus::failed(actions::storage_operation_key({StorageOperation::OpenBackups{}}),
                                                 "Backups is not installed on this device"));
}

// Files the service could not list were not found to be none: the free asks the service again
// and says why it freed nothing. A free asked while the pane's own free runs is answered by it and
// hands the service nothing more.
TEST(StoragePaneRequests, FreeingWithoutASnapshotFailsAndOneAskedWhileFreeingIsAnsweredByIt) {
  const std::string key = actions::storage_operation_key({StorageOperation::FreeSyncedFiles{}});
  {
    Attached a;
    a.world->snapshots.push_back(std::unexpected(std::string("down")));
    a.world->snapshots.push_back(std::unexpected(std::string("still down")));
    a.load();
    a.world->run_jobs();
    a.request({StorageOperation::FreeSyncedFiles{}});
    a.sync();
    a.world->run_jobs();
    a.sync();
    EXPECT_EQ(a.outcome(),
              OperationStatus::failed(key, "Synced files were not freed: Sync storage service unavailable: still down"));
    EXPECT_TRUE(a.world->evicted.empty());
  }
  {
    Attached a;
    a.load_with_snapshot(synced_with({file("a", 10)}));
    a.world->snapshots.push_back(synced_with({file("a", 10)}));
    a.world->evictions.push_back(runtime_fs::storage::EvictionReport{.files_freed = 1, .bytes_freed = 10, .files_queued = 0});
    a.press(control::kFree);
    a.sync();
    ASSERT_TRUE(a.pane->evicting());
    a.request({StorageOperation::FreeSyncedFiles{}});
    a.sync();
    EXPECT_TRUE(a.outcome().is_running(key));
    a.world->run_jobs();
    a.sync();
    EXPECT_EQ(a.outcome(), OperationStatus::succeeded(key, std::string(text::kReclaimed)));
    EXPECT_EQ(a.world->evicted.size(), 1U);
  }
}

// A free asked before the pane's first snapshot came needs none: it reads the files for itself.
TEST(StoragePaneRequests, AFreeRequestTakenBeforeTheFirstSnapshotReadsTheFilesItself) {
  const std::string key = actions::storage_operation_key({StorageOperation::FreeSyncedFiles{}});
  for (const bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "service answers" : "service down");
    Attached a;
    for (int i = 0; i < 2; ++i) {
      if (answered) {
        a.world->snapshots.push_back(synced_with({file("a", 10)}));
      } else {
        a.world->snapshots.push_back(std::unexpected(std::string("down")));
      }
    }
    a.world->evictions.push_back(runtime_fs::storage::EvictionReport{.files_freed = 1, .bytes_freed = 10, .files_queued = 0});
    a.load();
    a.request({StorageOperation::FreeSyncedFiles{}});
    a.sync();
    EXPECT_TRUE(a.pane->evicting());
    EXPECT_TRUE(a.outcome().is_running(key));
    a.world->run_jobs();
    a.sync();
    if (answered) {
      EXPECT_EQ(a.outcome(), OperationStatus::succeeded(key, std::string(text::kReclaimed)));
      EXPECT_EQ(a.world->evicted.size(), 1U);
    } else {
      EXPECT_EQ(a.outcome(),
                OperationStatus::failed(key, "Synced files were not freed: Sync storage service unavailable: down"));
    }
  }
}

TEST(StoragePaneRequests, AFreePressWithNothingFreeableStillAsksTheServiceWithAnEmptySelection) {
  Attached a;
  a.load_with_snapshot(synced_with({file("a", 0)}));
  a.world->snapshots.push_back(synced_with({file("a", 0)}));
  a.world->evictions.push_back(runtime_fs::storage::EvictionReport{});
  a.press(control::kFree);
  a.sync();
  a.world->run_jobs();
  ASSERT_EQ(a.world->evicted.size(), 1U);
  EXPECT_TRUE(a.world->evicted[0].empty());
}

TEST(StoragePaneRequests, CleanupWithoutACacheRootFails) {
  Attached a;
  a.world->roots = desktop_policy::storage::StorageRoots::discover(std::filesystem::path("/data"), std::nullopt);
  a.load_with_snapshot(synced_with({}));
  EXPECT_FALSE(a.pane->preview());
  a.request({StorageOperation::CleanupCaches{}});
  a.sync();
  a.world->run_jobs();
  a.sync();
  EXPECT_EQ(a.outcome(), OperationStatus::failed(actions::storage_operation_key({StorageOperation::CleanupCaches{}}),
                                                 std::string(text::kNoCache)));
  EXPECT_EQ(a.world->cleanups, 0);
}

TEST(StoragePaneRequests, ACleanupErrorKeepsThePreviewAndASuccessRescans) {
  const std::string key = actions::storage_operation_key({StorageOperation::CleanupCaches{}});
  Attached a;
  a.world->preview = desktop_policy::storage::CleanupPreview{.root = {}, .items = {{"/cache/zorv/a", 10, {}}}, .total_bytes = 10};
  a.load_with_snapshot(synced_with({}));
  const auto before = a.pane->preview();
  EXPECT_EQ(a.world->scans, 1);

  a.world->cleanup_result = std::unexpected(desktop_policy::storage::CleanupError{.root_error = std::nullopt,
                                                                                 .skipped = {"/cache/zorv/a (became a link)"}});
  a.request({StorageOperation::CleanupCaches{}});
  a.sync();
  EXPECT_TRUE(a.pane->cleaning());
  a.world->run_jobs();
  a.sync();
  EXPECT_FALSE(a.pane->cleaning());
  EXPECT_EQ(a.outcome(),
            OperationStatus::failed(key, "Could not clean application caches: 1 cache item was not removed: "
                                         "/cache/zorv/a (became a link)"));
  EXPECT_EQ(a.pane->preview()->items.size(), before->items.size());
  EXPECT_EQ(a.world->scans, 1);
  // The pane reads the roots again after any change; the rescan counted below is the cleanup's.
  a.world->run_jobs();
  a.sync();
  const int scans = a.world->scans;

  a.world->cleanup_result = {};
  a.world->preview_after_cleanup = desktop_policy::storage::CleanupPreview{};
  a.world->snapshot.items = {{"editor", 42, desktop_policy::storage::StorageKind::InstalledApps}};
  a.request({StorageOperation::CleanupCaches{}});
  a.sync();
  a.world->run_jobs();
  a.sync();
  EXPECT_EQ(a.outcome(), OperationStatus::succeeded(key, std::string(text::kCleaned)));
  EXPECT_EQ(a.world->scans, scans + 1);
  EXPECT_TRUE(a.pane->preview()->items.empty());
  EXPECT_EQ(a.pane->storage_snapshot().items.size(), 1U);
}

TEST(StoragePaneRequests, PressesActWhateverTheStatusCellHoldsAndPublishNothingThen) {
  Attached a;
  a.load_with_snapshot(synced_with({file("a", 10)}));
  const auto other = OperationStatus::running("settings.power-operation:{}");
  (void)local_state::set_status(a.status, other);
  a.world->snapshots.push_back(synced_with({file("a", 10)}));
  a.world->evictions.push_back(runtime_fs::storage::EvictionReport{.files_freed = 1, .bytes_freed = 10, .files_queued = 0});
  a.press(control::kDisks);
  a.press(control::kFree);
  a.sync();
  EXPECT_TRUE(a.pane->evicting());
  a.world->run_jobs();
  a.sync();
  EXPECT_EQ(a.world->opened.size(), 1U);
  EXPECT_EQ(a.world->evicted.size(), 1U);
  EXPECT_EQ(a.outcome(), other);
}

TEST(StoragePaneRequests, AnIntentOfAnotherPaneIsLeftInItsCell) {
  Attached a;
  a.load_with_snapshot(synced_with({}));
  const records::PowerOperation power{records::PowerOperation::SetAutoSuspend{true}};
  (void)local_state::set_device_result(a.intent, settings_app::DeviceLocalIntent{power});
  a.sync();
  EXPECT_EQ(a.intent.get().tag(), settings_app::IntentTag::power);
  EXPECT_TRUE(a.world->opened.empty());
}

// The pane dropped while its free runs: the free goes on in the pane's work place, answers its
// request, and the next instance draws its line and reads the files again.
TEST(StoragePaneRequests, AFreeWhosePaneWasLeftAnswersItsRequestAndTheNextInstanceDrawsIt) {
  Attached a;
  a.load_with_snapshot(synced_with({file("a", 10)}));
  a.world->snapshots.push_back(synced_with({file("a", 10)}));
  a.world->evictions.push_back(runtime_fs::storage::EvictionReport{.files_freed = 1, .bytes_freed = 10, .files_queued = 0});
  a.request({StorageOperation::FreeSyncedFiles{}});
  a.sync();
  ASSERT_TRUE(a.pane->evicting());
  const std::string key = actions::storage_operation_key({StorageOperation::FreeSyncedFiles{}});
  a.pane.reset();
  a.world->run_jobs();
  a.place->take_unattended();
  EXPECT_EQ(a.outcome(), OperationStatus::succeeded(key, std::string(text::kReclaimed)));

  a.world->snapshots.push_back(synced_with({}));
  a.load();
  EXPECT_EQ(a.pane->change_line(kFreeKey), std::optional<std::string>("Freed 10 B from 1 synced files."));
  a.world->run_jobs();
  a.sync();
  ASSERT_TRUE(a.pane->synced_snapshot());
  EXPECT_TRUE(a.pane->synced_snapshot()->files.empty()) << "the files were not read after the free";
}

// ---- the program's workers ----

// The results of the synced-storage workers are taken up without further input: each worker
// wakes the loop once it has sent.
TEST(StoragePaneWorkers, TheSnapshotAndEvictionWorkersWakeTheLoopOnceTheyHaveSent) {
  auto waker = zorv_ui::wake::LoopWaker::current();
  (void)waker->take_pending();
  auto sources = StorageSources::system();
  sources.discover = [] { return desktop_policy::storage::StorageRoots{}; };
  sources.snapshot = [] { return SnapshotMessage(synced_with({file("a", 10)})); };
  // The eviction runs until the test has seen it run: a worker that had a thread ready could
  // otherwise end it within the very pass that started it.
  auto let_go = std::make_shared<std::promise<void>>();
  sources.evict = [ended = let_go->get_future().share()](std::vector<runtime_fs::storage::EvictionSelection>) {
    (void)ended.wait_for(std::chrono::seconds(10));
    return EvictMessage(runtime_fs::storage::EvictionReport{.files_freed = 1, .bytes_freed = 10, .files_queued = 0});
  };
  auto pane = StoragePane::load(std::move(sources));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Every pass here follows a wake-up, as the loop's would.
  const auto run_until = [&](const std::function<bool()>& done) {
    while (!done()) {
      if (!waker->wait_until(deadline)) return false;
      zorv_ui::widget::SyncContext ctx{nullptr, {}};
      pane->sync(ctx);
    }
    return true;
  };
  ASSERT_TRUE(run_until([&] { return pane->synced_snapshot().has_value(); })) << "the snapshot worker never woke the loop";
  (void)pane->document().put(control_doc::ROOT, std::string(control::kFree), collab_doc::ScalarValue(true));
  zorv_ui::widget::SyncContext ctx{nullptr, {}};
  pane->sync(ctx);
  ASSERT_TRUE(pane->evicting());
  let_go->set_value();
  ASSERT_TRUE(run_until([&] { return !pane->evicting(); })) << "the eviction worker never woke the loop";
  EXPECT_EQ(pane->change_line(kFreeKey), std::optional<std::string>("Freed 10 B from 1 synced files."));
}

}  // namespace storage_pane_test
