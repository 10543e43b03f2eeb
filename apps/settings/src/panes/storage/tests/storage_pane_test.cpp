// The Storage pane's controller: worker results, presses and requests, and their outcomes.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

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

  // Held jobs hold the fakes that hold the world: let them go.
  ~Attached() {
    pane.reset();
    world->drop_jobs();
  }
  void load() {
    pane = StoragePane::with_operation_status_cell(
        StoragePane::with_operation_intent_cell(StoragePane::load(storage_test::sources_for(world)), intent), status);
  }
  void sync() {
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
  auto world = std::make_shared<World>();
  world->snapshot.items = {{"Zorv Notes", 182'000'000, desktop_policy::storage::StorageKind::InstalledApps}};
  world->preview = desktop_policy::storage::CleanupPreview{.root = {}, .items = {{"/cache/zorv/thumbnails", 10, {}}},
                                                           .total_bytes = 10};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto sources = storage_test::sources_for(world);
  sources.scan = [world, released](const desktop_policy::storage::StorageRoots&) {
    released.wait();
    return world->snapshot;
  };
  sources.run_job = settings_app::worker_runner();

  const auto began = std::chrono::steady_clock::now();
  zorv_ui::testing::Harness window(StoragePane::load(std::move(sources)), zorv_ui::Size{900, 1800});
  window.sync();
  window.layout();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1s) << "the first build waited for the scan";
  const auto shows = [&](std::string_view text) { return zorv_ui::testing::contains_text(window.root(), text); };
  EXPECT_TRUE(shows(text::kMeasuring));
  EXPECT_FALSE(shows("Zorv Notes"));
  EXPECT_FALSE(shows("thumbnails"));

  release.set_value();
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!shows("Zorv Notes") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
    window.sync();
    window.layout();
  }
  EXPECT_TRUE(shows("Zorv Notes"));
  EXPECT_TRUE(shows("thumbnails"));
  EXPECT_FALSE(shows(text::kMeasuring));
}

// A cleanup asked for before the scan came in is judged on what the scan found, not refused for
// want of a preview that is on its way.
TEST(StoragePaneScan, ACleanupRequestTakenWhileMeasuringWaitsForTheScan) {
  Attached a;
  a.world->preview = desktop_policy::storage::CleanupPreview{.root = {}, .items = {{"/cache/zorv/a", 10, {}}}, .total_bytes = 10};
  a.load();
  a.request({StorageOperation::CleanupCaches{}});
  a.sync();
  EXPECT_TRUE(a.pane->measuring());
  const std::string key = actions::storage_operation_key({StorageOperation::CleanupCaches{}});
  EXPECT_TRUE(a.outcome().is_running(key));
  a.world->run_jobs();
  a.sync();
  a.world->run_jobs();
  a.sync();
  EXPECT_EQ(a.world->cleanups, 1);
  EXPECT_EQ(a.outcome(), OperationStatus::succeeded(key, std::string(text::kCleaned)));
}

// ---- snapshot results ----

TEST(StoragePaneSnapshot, ASnapshotClearsOnlyTheLoadingLine) {
  Attached a;
  a.world->snapshots.push_back(synced_with({file("a", 10)}));
  a.load();
  EXPECT_EQ(a.pane->status_line(), std::optional<std::string>(std::string(text::kLoading)));
  a.sync();
  EXPECT_TRUE(a.pane->awaiting_snapshot());
  a.world->run_jobs();
  a.sync();
  EXPECT_FALSE(a.pane->awaiting_snapshot());
  ASSERT_TRUE(a.pane->synced_snapshot());
  EXPECT_EQ(a.pane->status_line(), std::nullopt);

  // A later snapshot leaves a line that is not the loading line in place.
  a.world->snapshots.push_back(synced_with({}));
  a.world->evictions.push_back(runtime_fs::storage::EvictionReport{.files_freed = 1, .bytes_freed = 10, .files_queued = 0});
  a.press(control::kFree);
  a.sync();
  a.world->run_jobs();
  a.sync();
  a.world->run_jobs();
  a.sync();
  EXPECT_EQ(a.pane->status_line(), std::optional<std::string>("Freed 10 B from 1 synced files."));
  EXPECT_TRUE(a.pane->synced_snapshot()->files.empty());
}

TEST(StoragePaneSnapshot, AFailedOrSilentWorkerLeavesNoSnapshotAndSaysSo) {
  struct Case {
    const char* name;
    bool drop;
    std::string line;
  };
  const Case cases[] = {
      {"error", false, "Sync storage service unavailable: could not connect to /run/zorv/fs-storage.sock"},
      {"worker gone", true, "Sync storage service ended unexpectedly."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Attached a;
    a.world->snapshots.push_back(std::unexpected(std::string("could not connect to /run/zorv/fs-storage.sock")));
    a.load();
    if (c.drop) {
      a.world->drop_jobs();
    } else {
      a.world->run_jobs();
    }
    a.sync();
    EXPECT_FALSE(a.pane->synced_snapshot());
    EXPECT_FALSE(a.pane->awaiting_snapshot());
    EXPECT_EQ(a.pane->status_line(), std::optional<std::string>(c.line));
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
    a.load_with_snapshot(synced_with({file("Documents/a.pdf", 4'000'000), file("Notes/b.md", 0), file("c.bin", 500'000)}));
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
    EXPECT_EQ(a.pane->status_line(), std::optional<std::string>(c.line));
    EXPECT_EQ(a.outcome().state, OperationStatus::State::succeeded);
    EXPECT_EQ(a.outcome().message, text::kReclaimed);
    // The snapshot is asked for again, the old one still shown and no loading line.
    EXPECT_TRUE(a.pane->awaiting_snapshot());
    EXPECT_TRUE(a.pane->synced_snapshot());
    EXPECT_EQ(a.pane->status_line(), std::optional<std::string>(c.line));
  }
}

TEST(StoragePaneEviction, AFailureOrALostWorkerFailsTheRequestAndRemovesNothing) {
  struct Case {
    const char* name;
    bool drop;
    std::string line;
    std::string message;
  };
  const Case cases[] = {
      {"error", false, "Nothing was removed: x is not a synced file of this device",
       "Nothing was removed: x is not a synced file of this device"},
      {"worker gone", true, std::string(text::kEvictWorkerGone), "Sync storage service ended unexpectedly."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Attached a;
    const auto before = synced_with({file("x", 100)});
    a.load_with_snapshot(before);
    a.world->evictions.push_back(std::unexpected(std::string("x is not a synced file of this device")));
    a.request({StorageOperation::FreeSyncedFiles{}});
    a.sync();
    if (c.drop) {
      a.world->drop_jobs();
    } else {
      a.world->run_jobs();
    }
    a.sync();
    EXPECT_FALSE(a.pane->evicting());
    EXPECT_EQ(a.pane->status_line(), std::optional<std::string>(c.line));
    EXPECT_EQ(a.outcome(), OperationStatus::failed(actions::storage_operation_key({StorageOperation::FreeSyncedFiles{}}),
                                                   c.message));
    EXPECT_EQ(a.pane->synced_snapshot(), std::optional(before));
    EXPECT_FALSE(a.pane->awaiting_snapshot());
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
  // Each tool is opened on a worker; the request is answered once it has.
  EXPECT_TRUE(a.outcome().is_running(actions::storage_operation_key({StorageOperation::OpenDisks{}})));
  a.world->run_jobs();
  a.sync();
  EXPECT_EQ(a.outcome(), OperationStatus::succeeded(actions::storage_operation_key({StorageOperation::OpenDisks{}}),
                                                    std::string(text::kOpenedDisks)));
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
// and says why it freed nothing.
TEST(StoragePaneRequests, FreeingWithoutASnapshotOrWhileEvictingFails) {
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
    a.press(control::kFree);
    a.sync();
    ASSERT_TRUE(a.pane->evicting());
    a.request({StorageOperation::FreeSyncedFiles{}});
    a.sync();
    EXPECT_EQ(a.outcome(), OperationStatus::failed(key, std::string(text::kNoSyncedFiles)));
    a.world->run_jobs();
    EXPECT_EQ(a.world->evicted.size(), 1U);
  }
}

TEST(StoragePaneRequests, AFreeRequestTakenBeforeTheFirstSnapshotWaitsForIt) {
  const std::string key = actions::storage_operation_key({StorageOperation::FreeSyncedFiles{}});
  for (const bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "snapshot arrives" : "service down");
    Attached a;
    if (answered) {
      a.world->snapshots.push_back(synced_with({file("a", 10)}));
    } else {
      a.world->snapshots.push_back(std::unexpected(std::string("down")));
    }
    a.world->evictions.push_back(runtime_fs::storage::EvictionReport{.files_freed = 1, .bytes_freed = 10, .files_queued = 0});
    a.load();
    a.request({StorageOperation::FreeSyncedFiles{}});
    a.sync();
    EXPECT_FALSE(a.pane->evicting());
    EXPECT_TRUE(a.outcome().is_running(key));
    a.world->run_jobs();
    a.sync();
    if (answered) {
      EXPECT_TRUE(a.pane->evicting());
      a.world->run_jobs();
      a.sync();
      EXPECT_EQ(a.outcome(), OperationStatus::succeeded(key, std::string(text::kReclaimed)));
    } else {
      EXPECT_EQ(a.outcome(),
                OperationStatus::failed(key, "Synced files were not freed: Sync storage service unavailable: down"));
    }
  }
}

TEST(StoragePaneRequests, AFreePressWithNothingFreeableStillAsksTheServiceWithAnEmptySelection) {
  Attached a;
  a.load_with_snapshot(synced_with({file("a", 0)}));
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

  a.world->cleanup_result = {};
  a.world->preview = desktop_policy::storage::CleanupPreview{};
  a.world->snapshot.items = {{"editor", 42, desktop_policy::storage::StorageKind::InstalledApps}};
  a.request({StorageOperation::CleanupCaches{}});
  a.sync();
  a.world->run_jobs();
  a.sync();
  EXPECT_EQ(a.outcome(), OperationStatus::succeeded(key, std::string(text::kCleaned)));
  EXPECT_EQ(a.world->scans, 2);
  EXPECT_TRUE(a.pane->preview()->items.empty());
  EXPECT_EQ(a.pane->storage_snapshot().items.size(), 1U);
}

TEST(StoragePaneRequests, PressesActWhateverTheStatusCellHoldsAndPublishNothingThen) {
  Attached a;
  a.load_with_snapshot(synced_with({file("a", 10)}));
  const auto other = OperationStatus::running("settings.power-operation:{}");
  (void)local_state::set_status(a.status, other);
  a.press(control::kDisks);
  a.press(control::kFree);
  a.sync();
  EXPECT_TRUE(a.pane->evicting());
  a.world->run_jobs();
  a.sync();
  EXPECT_EQ(a.world->opened.size(), 1U);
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

// The pane dropped while its eviction runs hands it over: the eviction goes on and ends with its
// own outcome, published into the cell the pane was handed, never into the window's.
TEST(StoragePaneRequests, AnEvictionHandedOverEndsWithItsOwnOutcome) {
  Attached a;
  a.load_with_snapshot(synced_with({file("a", 10)}));
  a.world->evictions.push_back(runtime_fs::storage::EvictionReport{.files_freed = 1, .bytes_freed = 10, .files_queued = 0});
  a.request({StorageOperation::FreeSyncedFiles{}});
  a.sync();
  ASSERT_TRUE(a.pane->evicting());
  const std::string key = actions::storage_operation_key({StorageOperation::FreeSyncedFiles{}});
  auto own = local_state::new_status();
  (void)local_state::set_status(own, OperationStatus::running(key));
  EXPECT_FALSE(a.pane->hand_over("settings.storage-operation:\"other\"", own)) << "not the request it works on";
  ASSERT_TRUE(a.pane->hand_over(key, own));
  a.world->run_jobs();
  a.pane->continue_handed();
  EXPECT_EQ(local_state::get_status(own), OperationStatus::succeeded(key, std::string(text::kReclaimed)));
  EXPECT_EQ(a.outcome(), OperationStatus::running(key));
  a.pane.reset();
  EXPECT_EQ(a.outcome(), OperationStatus::running(key)) << "dropping the pane publishes nothing";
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
  sources.evict = [](std::vector<runtime_fs::storage::EvictionSelection>) {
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
  ASSERT_TRUE(run_until([&] { return !pane->evicting(); })) << "the eviction worker never woke the loop";
  EXPECT_EQ(pane->status_line(), std::optional<std::string>("Freed 10 B from 1 synced files."));
}

}  // namespace storage_pane_test
