#pragma once
// A Storage pane over fakes: roots, scan and preview answers chosen by the test, a synced-storage
// service answered from queued results, a tool opener that records, and workers for the pane's work
// place that hold each job until the test runs it (or refuse to start, as a program out of threads).
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "panes/storage/storage_pane.hpp"
#include "pane_support/work_place.hpp"

namespace storage_test {

namespace policy = desktop_policy::storage;
namespace synced = runtime_fs::storage;
using os_actions::tool_intent::ToolIntent;

struct World {
  policy::StorageRoots roots = policy::StorageRoots::discover(std::filesystem::path("/data"), std::filesystem::path("/cache"));
  policy::StorageSnapshot snapshot;
  std::expected<policy::CleanupPreview, std::string> preview = policy::CleanupPreview{};
  std::expected<void, policy::CleanupError> cleanup_result;
  // What the cache holds after a cleanup that succeeded; none leaves `preview` as it is.
  std::optional<policy::CleanupPreview> preview_after_cleanup;
  int scans = 0;
  // Runs once inside the next scan, after it has read `snapshot`: what happens while the roots
  // are walked.
  std::function<void()> during_scan;
  int cleanups = 0;
  std::deque<panes::storage::SnapshotMessage> snapshots;
  std::deque<panes::storage::EvictMessage> evictions;
  std::vector<std::vector<synced::EvictionSelection>> evicted;
  std::vector<ToolIntent> opened;
  std::optional<std::string> tool_error;
  std::vector<std::move_only_function<void()>> jobs;
  bool refuse = false;

  settings_app::workers::Spawner spawner() {
    return [this](std::optional<std::string>, std::move_only_function<void()> job) {
      if (refuse) return false;
      jobs.push_back(std::move(job));
      return true;
    };
  }

  // Runs the held jobs in order, including those they start.
  void run_jobs() {
    while (!jobs.empty()) {
      auto job = std::move(jobs.front());
      jobs.erase(jobs.begin());
      job();
    }
  }
  // Drops the held jobs unrun.
  void drop_jobs() { jobs.clear(); }
};

inline panes::storage::StorageSources sources_for(const std::shared_ptr<World>& world) {
  return panes::storage::StorageSources{
      .discover = [world] { return world->roots; },
      .scan = [world](const policy::StorageRoots&) {
        ++world->scans;
        auto found = world->snapshot;
        if (auto during = std::exchange(world->during_scan, nullptr)) during();
        return found;
      },
      .preview = [world](const std::filesystem::path& root) -> std::expected<policy::CleanupPreview, std::string> {
        if (!world->preview) return world->preview;
        auto p = *world->preview;
        p.root = root;
        return p;
      },
      .cleanup = [world](const policy::CleanupPreview&) {
        ++world->cleanups;
        if (world->cleanup_result && world->preview_after_cleanup) world->preview = *world->preview_after_cleanup;
        return world->cleanup_result;
      },
      .snapshot = [world]() -> panes::storage::SnapshotMessage {
        if (world->snapshots.empty()) return std::unexpected(std::string("no answer queued"));
        auto s = world->snapshots.front();
        world->snapshots.pop_front();
        return s;
      },
      .evict = [world](std::vector<synced::EvictionSelection> selection) -> panes::storage::EvictMessage {
        world->evicted.push_back(selection);
        if (world->evictions.empty()) return std::unexpected(std::string("no answer queued"));
        auto r = world->evictions.front();
        world->evictions.pop_front();
        return r;
      },
      .open_tool = [world](const ToolIntent& intent) -> os_actions::tool_intent::Result {
        world->opened.push_back(intent);
        if (world->tool_error) return std::unexpected(*world->tool_error);
        return {};
      },
  };
}

inline synced::SyncedStorageSnapshot synced_with(std::vector<synced::SyncedFileState> files, bool online = true) {
  synced::SyncedStorageSnapshot s;
  synced::UsageRecord usage;
  for (const auto& f : files) {
    usage.local_bytes += f.freeable_bytes + 1000;
    usage.freeable_bytes += f.freeable_bytes;
  }
  usage.remote_only_bytes = 5'000'000;
  usage.total_bytes = usage.local_bytes + usage.remote_only_bytes;
  s.files = std::move(files);
  s.usage = {usage};
  s.online = online;
  return s;
}

}  // namespace storage_test
