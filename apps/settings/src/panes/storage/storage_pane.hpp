#pragma once
// The Storage pane: how much space the desktop's applications take on this device, the largest
// items, the synced-storage accounting (what lies here, what only on other devices, what could
// be freed safely), the application caches that can be removed, and the disk and backup tools.
//
// State, loading and the workers: storage_state.cpp; controller (`sync`): storage_controller.cpp;
// view: storage_view.cpp. Each button writes true into its control, and the pane starts its change
// in its work place; a Storage request of another program is carried out there by the
// registration's performer (`perform`), shown or not, judged on what the service and the cache
// hold then, and answered when its change ends.
//
// The pane is made of two parts, each read on the work place's workers by the pane base: the scan
// of the roots with the cache preview (its cards say "Measuring…" while it runs, "Not read" when it
// failed) and the synced-storage service's snapshot. The changes (a free, a cleanup, a tool) run
// on the work place's workers too; each part is read again once a change has ended.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collab_doc/document.hpp"
#include "desktop_policy/storage.hpp"
#include "os_actions/tool_intent.hpp"
#include "records/storage_operation.hpp"
#include "runtime_fs/storage.hpp"
#include "pane_support/operation_state.hpp"
#include "pane_support/pane_cells.hpp"
#include "pane_support/pane_widget.hpp"
#include "pane_support/status_slot.hpp"
#include "pane_support/work_place.hpp"

namespace panes::storage {

namespace policy = desktop_policy::storage;
namespace synced = runtime_fs::storage;

// The controls a press (or a request) writes true into.
namespace control {
inline constexpr std::string_view kCleanup = "storage.cleanup.confirmed.edit";
inline constexpr std::string_view kFree = "storage.sync.free.edit";
inline constexpr std::string_view kDisks = "storage.open.disks.edit";
inline constexpr std::string_view kBackups = "storage.open.backups.edit";
}  // namespace control

// The buttons' widget ids.
namespace widget_id {
inline constexpr std::string_view kClean = "storage.clean";
inline constexpr std::string_view kFree = "storage.sync.free";
inline constexpr std::string_view kDisks = "storage.disks";
inline constexpr std::string_view kBackups = "storage.backups";
}

// The pane's parts; each one's Refresh is "<id>.refresh".
inline constexpr std::string_view kScanPart = "storage.scan";
inline constexpr std::string_view kSyncedPart = "storage.synced";  // namespace widget_id

namespace text {
inline constexpr std::string_view kMeasuring = "Measuring\u2026";
// What each part is, in the line that says it could not be read.
inline constexpr std::string_view kScanWhat = "Storage use";
inline constexpr std::string_view kSyncedWhat = "Synced storage";
inline constexpr std::string_view kUnavailablePrefix = "Sync storage service unavailable: ";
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

// What a cleanup leaves: the rescan and the new preview after it.
struct CleanupDone {
  policy::StorageSnapshot snapshot;
  std::optional<policy::CleanupPreview> preview;
};

// What a change of the pane came to, judged on its worker on what the service and the cache hold.
struct ChangeEnded {
  bool succeeded = false;
  // The request's outcome, in its words.
  std::string message;
  // What the change's line says.
  std::optional<settings_app::StatusLine> line;
  std::optional<CleanupDone> cleaned;
};
using ChangeResult = std::expected<ChangeEnded, std::string>;

// The keys of the pane's changes, and of their lines in the work place.
inline constexpr std::string_view kCleanupKey = "storage.cleanup";
inline constexpr std::string_view kFreeKey = "storage.free";
inline constexpr std::string_view kToolsKey = "storage.tools";

// What the scan worker sends: the roots found, the space they take and what a cleanup would remove.
struct Measurement {
  policy::StorageRoots roots;
  policy::StorageSnapshot snapshot;
  std::optional<policy::CleanupPreview> preview;
};
using MeasureMessage = std::expected<Measurement, std::string>;

// What the pane reads and changes the device through; tests hand in fakes.
struct StorageSources {
  std::function<policy::StorageRoots()> discover;
  std::function<policy::StorageSnapshot(const policy::StorageRoots&)> scan;
  std::function<std::expected<policy::CleanupPreview, std::string>(const std::filesystem::path&)> preview;
  std::function<std::expected<void, policy::CleanupError>(const policy::CleanupPreview&)> cleanup;
  // Run on workers.
  std::function<SnapshotMessage()> snapshot;
  std::function<EvictMessage(std::vector<synced::EvictionSelection>)> evict;
  std::function<os_actions::tool_intent::Result(const os_actions::tool_intent::ToolIntent&)> open_tool;

  // The session's roots and storage policy, the synced-storage service of this session (the
  // simulated one when the desktop's does not answer) and the tool opener.
  [[nodiscard]] static StorageSources system();
};

// What the pane's work place keeps between the pane's instances: the sources the pane was built
// over, which a request carried out while no instance is shown works through too.
struct StorageKept {
  std::shared_ptr<const StorageSources> sources;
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
  bool take_structure_dirty() override { return take_structure_dirty_own_first(); }

  // ---- what tests and the view read ----
  [[nodiscard]] collab_doc::Document& document() { return m_doc; }
  [[nodiscard]] const policy::StorageSnapshot& storage_snapshot() const { return m_snapshot; }
  [[nodiscard]] const policy::StorageRoots& roots() const { return m_roots; }
  [[nodiscard]] const std::optional<policy::CleanupPreview>& preview() const { return m_preview; }
  [[nodiscard]] const std::optional<synced::SyncedStorageSnapshot>& synced_snapshot() const { return m_synced; }
  // A free or a cleanup runs or waits its turn, whoever asked for it.
  [[nodiscard]] bool evicting() const;
  [[nodiscard]] bool cleaning() const;
  [[nodiscard]] bool awaiting_snapshot() const { return part(kSyncedPart).reading; }
  // The scan of the roots has not come in yet.
  [[nodiscard]] bool measuring() const { return !part(kScanPart).read; }
  // What the line of the last free, cleanup or tool says; none while it says nothing.
  [[nodiscard]] std::optional<std::string> change_line(std::string_view key) const;
  [[nodiscard]] const settings_app::StatusCell& status_cell() const { return m_status; }
  [[nodiscard]] const settings_app::IntentCell& intent_cell() const { return m_intent; }

  // What a cleanup that ended left: the rescan and the new preview.
  void take_cleanup(std::optional<CleanupDone> cleaned);

  // For tests of the view: state as a fixture needs it.
  void set_state_for_test(policy::StorageSnapshot snapshot, std::optional<policy::CleanupPreview> preview,
                          std::optional<synced::SyncedStorageSnapshot> synced, bool evicting);

 protected:
  zorv_ui::widget::WidgetBox build_view() override;

 private:
  void press_cleanup(collab_doc::Document& doc);
  void press_free(collab_doc::Document& doc);
  void press_tools(collab_doc::Document& doc);
  // What a part shows is a fact: it was read, and its last reading did not fail.
  [[nodiscard]] bool shows_read(std::string_view id) const;
  // What the scan's values read while it is not: "Measuring…" while it runs, else "Not read".
  [[nodiscard]] std::string unscanned() const;

  zorv_ui::widget::WidgetBox usage_card();
  zorv_ui::widget::WidgetBox synced_card();
  zorv_ui::widget::WidgetBox largest_card() const;
  zorv_ui::widget::WidgetBox cache_card() const;
  zorv_ui::widget::WidgetBox tools_card() const;

  StorageSources m_sources;
  collab_doc::Document m_doc;
  policy::StorageRoots m_roots;
  policy::StorageSnapshot m_snapshot;
  std::optional<policy::CleanupPreview> m_preview;
  std::optional<synced::SyncedStorageSnapshot> m_synced;
  settings_app::StatusCell m_status;
  settings_app::IntentCell m_intent;
  // A cleanup press taken before the scan came in, acted on once it has: until then nobody
  // knows whether there is a cache to clean.
  bool m_cleanup_waiting = false;
  // The ledger's mark when the files shown were taken: a change that ended since may have freed
  // some, and until they are read again their sums are from before it.
  settings_app::ChangeLedger::Mark m_synced_shown_mark = 0;
  // The evictions shown in the view were set by a test.
  bool m_evicting_for_test = false;
  bool m_intent_attached = false;
};

[[nodiscard]] std::unique_ptr<StoragePane> load_attached(settings_app::IntentCell intent,
                                                         settings_app::StatusCell status);

// The registration's performer: carries out a storage request in the pane's work place, whether or
// not the pane is shown. A request the status cell no longer shows running is dropped.
void perform(const settings_app::PaneIntent& intent, settings_app::WorkPlace& work, const settings_app::PaneCells& cells);
// Starts the change `operation` asks for, answering the request `request_key` when given. A
// cleanup pressed in the pane removes the items it showed (`shown`); one a request asks for is
// judged on the cache as it is then. A request that meets a change of the pane it cannot be
// answered with is refused at once, naming that change; one asking the same waits on it.
void start_change(settings_app::WorkPlace& work, const records::StorageOperation& operation,
                  std::optional<std::string> request_key, std::optional<policy::CleanupPreview> shown = std::nullopt);

// The status line after an eviction report.
[[nodiscard]] std::string eviction_text(const synced::EvictionReport& report);
// The label of a cache item: its file name when it has one that is valid text, else "Cache item".
[[nodiscard]] std::string cache_item_label(const std::filesystem::path& path);

}  // namespace panes::storage
