#pragma once
// The Storage pane: how much space the desktop's applications take on this device, the largest
// items, the synced-storage accounting (what lies here, what only on other devices, what could
// be freed safely), the application caches that can be removed, and the disk and backup tools.
//
// State, loading and the workers: storage_state.cpp; controller (`sync`): storage_controller.cpp;
// view: storage_view.cpp. Each button writes true into its control; a Storage request of another
// program arrives through the operation-intent cell and writes the same control, so both travel
// one road, and the outcome is published under the request's key.
//
// The scan of the roots with the cache preview, the synced-storage calls and the cache cleanup
// run on workers, which wake the interface after sending; until the scan is in, its cards say
// "Measuring…". So does the tool opener.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.hpp"
#include "collab_doc/document.hpp"
#include "desktop_policy/storage.hpp"
#include "os_actions/tool_intent.hpp"
#include "pane_support/job_runner.hpp"
#include "records/storage_operation.hpp"
#include "runtime_fs/storage.hpp"
#include "pane_support/operation_state.hpp"
#include "pane_support/pane_work.hpp"
#include "pane_support/pane_widget.hpp"
#include "pane_support/reread.hpp"

namespace panes::storage {

namespace policy = desktop_policy::storage;
namespace synced = runtime_fs::storage;

// The controls a press (or a request) writes true into.
namespace control {
inline constexpr std::string_view kCleanup = "storage.cleanup.confirmed.edit";
inline constexpr std::string_view kFree = "storage.sync.free.edit";
inline constexpr std::string_view kDisks = "storage.open.disks.edit";
inline constexpr std::string_view kBackups = "storage.open.backups.edit";
inline constexpr std::string_view kRefreshSynced = "storage.sync.refresh.edit";
}  // namespace control

// The buttons' widget ids.
namespace widget_id {
inline constexpr std::string_view kClean = "storage.clean";
inline constexpr std::string_view kFree = "storage.sync.free";
inline constexpr std::string_view kDisks = "storage.disks";
inline constexpr std::string_view kBackups = "storage.backups";
inline constexpr std::string_view kRefreshSynced = "storage.sync.refresh";
}  // namespace widget_id

namespace text {
inline constexpr std::string_view kLoading = "Loading synced storage\u2026";
inline constexpr std::string_view kMeasuring = "Measuring\u2026";
inline constexpr std::string_view kUnavailablePrefix = "Sync storage service unavailable: ";
inline constexpr std::string_view kSnapshotWorkerGone = "Sync storage service ended unexpectedly.";
inline constexpr std::string_view kNothingRemovedPrefix = "Nothing was removed: ";
inline constexpr std::string_view kEvictWorkerGone =
    "The sync storage request ended unexpectedly; nothing was assumed removed.";
inline constexpr std::string_view kReclaimed = "Synced-file reclamation completed.";
inline constexpr std::string_view kNoSyncedFiles = "No reclaimable synced files are available.";
inline constexpr std::string_view kNotFreedPrefix = "Synced files were not freed: ";
inline constexpr std::string_view kNoCache = "No reclaimable application cache is available.";
inline constexpr std::string_view kCleanupFailedPrefix = "Could not clean application caches: ";
inline constexpr std::string_view kCleaned = "Application caches cleaned.";
inline constexpr std::string_view kCleaning = "Removing application caches\u2026";
inline constexpr std::string_view kAlreadyCleaning = "Application caches are already being removed.";
inline constexpr std::string_view kCleanupWorkerGone = "The cache cleanup ended unexpectedly.";
inline constexpr std::string_view kNoWorker = "could not start a worker";
inline constexpr std::string_view kOpenedDisks = "Opened Disks.";
inline constexpr std::string_view kOpenedBackups = "Opened Backups.";
}  // namespace text

using SnapshotMessage = std::expected<synced::SyncedStorageSnapshot, std::string>;
using EvictMessage = std::expected<synced::EvictionReport, std::string>;

// What a cleanup worker sends: the error text, or the rescan and new preview after success.
struct CleanupDone {
  std::expected<void, std::string> result;
  policy::StorageSnapshot snapshot;
  std::optional<policy::CleanupPreview> preview;
};

using settings_app::JobRunner;

// What the scan worker sends: the space the roots take and what a cleanup would remove.
struct Measurement {
  policy::StorageSnapshot snapshot;
  std::optional<policy::CleanupPreview> preview;
};
using MeasureMessage = std::expected<Measurement, std::string>;

// What the pane reads and changes the device through; tests hand in fakes.
struct StorageSources {
  std::function<policy::StorageRoots()> discover;
  // Run on workers: each walks the person's folders.
  std::function<policy::StorageSnapshot(const policy::StorageRoots&)> scan;
  std::function<std::expected<policy::CleanupPreview, std::string>(const std::filesystem::path&)> preview;
  std::function<std::expected<void, policy::CleanupError>(const policy::CleanupPreview&)> cleanup;
  std::function<SnapshotMessage()> snapshot;
  std::function<EvictMessage(std::vector<synced::EvictionSelection>)> evict;
  std::function<os_actions::tool_intent::Result(const os_actions::tool_intent::ToolIntent&)> open_tool;
  JobRunner run_job;

  // The session's roots and storage policy, the synced-storage service of this session (the
  // simulated one when the desktop's does not answer), the tool opener and the program's workers.
  [[nodiscard]] static StorageSources system();
};

// The snapshot and eviction worker bodies: one connection each, closed before the result is sent.
[[nodiscard]] SnapshotMessage snapshot_job();
[[nodiscard]] EvictMessage evict_job(const std::vector<synced::EvictionSelection>& selection);

struct Outcome {
  bool succeeded = false;
  std::string message;
};

class StoragePane final : public settings_app::PaneWidget {
 public:
  explicit StoragePane(StorageSources sources);
  ~StoragePane() override;

  // The pane factory's loader and attach steps.
  [[nodiscard]] static std::unique_ptr<StoragePane> load(StorageSources sources = StorageSources::system());
  [[nodiscard]] static std::unique_ptr<StoragePane> with_operation_intent_cell(std::unique_ptr<StoragePane> pane,
                                                                               settings_app::IntentCell cell);
  [[nodiscard]] static std::unique_ptr<StoragePane> with_operation_status_cell(std::unique_ptr<StoragePane> pane,
                                                                               settings_app::StatusCell cell);

  // ---- Widget ----
  std::string_view widget_type_name() const override { return "settings::panes::storage::StoragePane"; }
  std::string_view type_name() const override { return "StoragePane"; }
  void sync(zorv_ui::widget::SyncContext& ctx) override;
  std::optional<std::chrono::milliseconds> hand_over(std::string_view running_key,
                                                     const settings_app::StatusCell& status) override;
  void continue_handed() override;
  bool take_structure_dirty() override { return take_structure_dirty_own_first(); }
  // While the synced-storage service could not be read, the loop comes back when it is due to be
  // asked again.
  [[nodiscard]] std::optional<zorv_ui::widget::Deadline> next_wake_deadline() const override;

  // Asks the synced-storage service for a new snapshot on a worker.
  void start_snapshot_worker();

  // ---- what tests and the view read ----
  [[nodiscard]] collab_doc::Document& document() { return m_doc; }
  [[nodiscard]] const policy::StorageSnapshot& storage_snapshot() const { return m_snapshot; }
  [[nodiscard]] const policy::StorageRoots& roots() const { return m_roots; }
  [[nodiscard]] const std::optional<policy::CleanupPreview>& preview() const { return m_preview; }
  [[nodiscard]] const std::optional<synced::SyncedStorageSnapshot>& synced_snapshot() const { return m_synced; }
  [[nodiscard]] const std::optional<std::string>& status_line() const { return m_status_line; }
  [[nodiscard]] bool evicting() const { return m_evicting; }
  [[nodiscard]] bool cleaning() const { return m_cleanup_rx.has_value(); }
  [[nodiscard]] bool awaiting_snapshot() const { return m_snapshot_rx.has_value(); }
  // The scan of the roots has not come in yet.
  [[nodiscard]] bool measuring() const { return m_measuring; }
  [[nodiscard]] const settings_app::StatusCell& status_cell() const { return m_status; }
  [[nodiscard]] const settings_app::IntentCell& intent_cell() const { return m_intent; }

  // For tests of the view: state as a fixture needs it.
  void set_state_for_test(policy::StorageSnapshot snapshot, std::optional<policy::CleanupPreview> preview,
                          std::optional<synced::SyncedStorageSnapshot> synced, std::optional<std::string> status_line,
                          bool evicting);

 protected:
  zorv_ui::widget::WidgetBox build_view() override;

 private:
  void take_intent(collab_doc::Document& doc);
  // Scans the roots and takes the cache preview on a worker.
  void start_measuring();
  void take_measurement(MeasureMessage measured);
  void receive_snapshot();
  void receive_eviction();
  void receive_cleanup();
  void press_cleanup(collab_doc::Document& doc);
  void press_free(collab_doc::Document& doc);
  void press_tools(collab_doc::Document& doc);
  // Refresh, or the re-read rule: the synced part is asked again unless a reading runs.
  void read_synced_again(collab_doc::Document& doc);
  void publish(const records::StorageOperation& operation, Outcome outcome);

  zorv_ui::widget::WidgetBox usage_card() const;
  zorv_ui::widget::WidgetBox synced_card() const;
  zorv_ui::widget::WidgetBox largest_card() const;
  zorv_ui::widget::WidgetBox cache_card() const;
  zorv_ui::widget::WidgetBox tools_card() const;

  StorageSources m_sources;
  // The workers of the scan and of the tool opener, started through the pane's runner.
  settings_app::PaneWork<> m_work;
  collab_doc::Document m_doc;
  policy::StorageRoots m_roots;
  policy::StorageSnapshot m_snapshot;
  std::optional<policy::CleanupPreview> m_preview;
  std::optional<synced::SyncedStorageSnapshot> m_synced;
  std::optional<std::string> m_status_line;
  std::optional<base::Receiver<SnapshotMessage>> m_snapshot_rx;
  std::optional<base::Receiver<EvictMessage>> m_evict_rx;
  std::optional<base::Receiver<CleanupDone>> m_cleanup_rx;
  settings_app::StatusCell m_status;
  settings_app::IntentCell m_intent;
  bool m_evicting = false;
  // The reading started when a free ended has not landed: the sums shown are from before it.
  bool m_rereading_after_free = false;
  // A free press taken before the first snapshot arrived, acted on once it has.
  bool m_free_waiting = false;
  bool m_measuring = false;
  // A cleanup press taken before the scan came in, acted on once it has: until then nobody
  // knows whether there is a cache to clean.
  bool m_cleanup_waiting = false;
  // Why the last snapshot could not be read; none once one was.
  std::optional<std::string> m_synced_failure;
  bool m_intent_attached = false;
  // The synced part not read (its service did not answer) is asked again while the pane is
  // shown: a service that comes up later is read without a reopen.
  settings_app::RereadRule m_synced_rule;
};

[[nodiscard]] std::unique_ptr<StoragePane> load_attached(settings_app::IntentCell intent,
                                                         settings_app::StatusCell status);

// The status line after an eviction report.
[[nodiscard]] std::string eviction_text(const synced::EvictionReport& report);
// The label of a cache item: its file name when it has one that is valid text, else "Cache item".
[[nodiscard]] std::string cache_item_label(const std::filesystem::path& path);

}  // namespace panes::storage
