// Loading the Storage pane, its sources on this device and the worker jobs that talk to the
// synced-storage service.
#include <utility>

#include <fmt/format.h>

#include "actions/operation_keys.hpp"
#include "base/text.hpp"
#include "base/log.hpp"
#include "lib/control_doc.hpp"
#include "panes/storage/storage_pane.hpp"
#include "runtime_fs/storage_service.hpp"
#include "pane_support/work_place.hpp"
#include "zorv_ui/format/bytes.hpp"

namespace panes::storage {
namespace {

// A snapshot is a reading like the pane's others, and ends with their limit; an eviction frees
// files and keeps the client's own.
constexpr std::chrono::seconds kSnapshotLimit{5};

// Runs one request on a connection of its own: find the socket, connect, ask, close. A failure to
// find the socket or to connect returns its error text and `ask` is never called. An error from
// `ask` itself still reaches close(). Callers spell out T because it cannot be deduced from a
// lambda passed as a std::function.
template <class T>
std::expected<T, std::string> over_service(const std::function<std::expected<T, std::string>(synced::StorageClient&)>& ask,
                                           std::chrono::milliseconds limit = synced::kRequestTimeout) {
  auto socket = synced::session_service_socket();
  if (!socket) return std::unexpected(socket.error());
  auto client = synced::StorageClient::connect(*socket, limit);
  if (!client) return std::unexpected(client.error());
  auto result = ask(*client);
  client->close();
  return result;
}

}  // namespace

SnapshotMessage snapshot_job() {
  return over_service<synced::SyncedStorageSnapshot>([](synced::StorageClient& c) { return c.snapshot(); },
                                                     kSnapshotLimit);
}

// Uses the default request timeout, not the shorter snapshot limit. The lambda borrows `selection`
// by reference, which holds because over_service calls it before returning.
EvictMessage evict_job(const std::vector<synced::EvictionSelection>& selection) {
  return over_service<synced::EvictionReport>([&](synced::StorageClient& c) { return c.evict(selection); });
}

StorageSources StorageSources::system() {
  return StorageSources{
      .discover = [] { return policy::StorageRoots::discover(); },
      .scan = &policy::scan_storage,
      .preview = &policy::preview_cache_cleanup,
      .cleanup = &policy::apply_cleanup,
      .snapshot = &snapshot_job,
      .evict = &evict_job,
      .open_tool = [](const os_actions::tool_intent::ToolIntent& intent) { return os_actions::tool_intent::open_tool(intent); },
  };
}

// Words the outcome by what is final and what is still pending. With 1 file freed and 1 queued the
// first branch names both; with 0 freed and 2 queued the second leaves the byte count out; with
// nothing queued the last line is used, even when 0 files were freed.
std::string eviction_text(const synced::EvictionReport& report) {
  const std::string freed = zorv_ui::format::bytes_si(report.bytes_freed);
  if (report.files_queued > 0 && report.files_freed > 0) {
    return fmt::format("Freed {} from {} synced file(s); {} more queued for verified background reclamation.", freed,
                       report.files_freed, report.files_queued);
  }
  if (report.files_queued > 0) {
    return fmt::format(
        "{} synced file(s) queued for verified background reclamation; nothing is counted as free until GC confirms it.",
        report.files_queued);
  }
  return fmt::format("Freed {} from {} synced files.", freed, report.files_freed);
}

// A path ending in a separator has an empty filename, and a file name on disk may hold bytes that
// are not UTF-8; both get the generic label instead of reaching the view.
std::string cache_item_label(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || !base::text::is_valid_utf8(name)) return "Cache item";
  return name;
}

// The parts copy their functions from m_sources, since the parameter has been moved from by then.
// Their jobs capture those copies and not the pane; only the second lambda of each part touches
// pane state.
StoragePane::StoragePane(StorageSources sources)
    : m_sources(std::move(sources)),
      m_doc(control_doc::new_document()),
      m_status(local_state::new_status()),
      m_intent(local_state::new_intent()) {
  // A request carried out while no instance is shown works through the same sources.
  work().kept<StorageKept>().sources = std::make_shared<const StorageSources>(m_sources);
  // Walking the roots takes as long as the person's files are many: until it is in, the cards it
  // fills say "Measuring…".
  add_part<StoragePane>(
      settings_app::PartSpec{.id = std::string(kScanPart), .what = std::string(text::kScanWhat), .service = {}},
      [discover = m_sources.discover, scan = m_sources.scan, take_preview = m_sources.preview]() -> MeasureMessage {
        // Each source may be empty, and its step is then skipped, leaving that field at its
        // default. The order matters: the scan and the preview both need the discovered roots.
        Measurement out;
        if (discover) out.roots = discover();
        if (scan) out.snapshot = scan(out.roots);
        if (out.roots.cache_root && take_preview) {
          // A failed preview does not fail the measurement: the sizes are still delivered, with no
          // preview.
          if (auto preview = take_preview(*out.roots.cache_root)) out.preview = std::move(*preview);
        }
        return out;
      },
      [](Measurement measured, StoragePane& pane, collab_doc::Document& /*doc*/) {
        pane.m_roots = std::move(measured.roots);
        pane.m_snapshot = std::move(measured.snapshot);
        pane.m_preview = std::move(measured.preview);
      });
  add_part<StoragePane>(
      settings_app::PartSpec{.id = std::string(kSyncedPart), .what = std::string(text::kSyncedWhat), .service = {}},
      [ask = m_sources.snapshot]() -> SnapshotMessage {
        // A missing source counts as a failed reading, so the card shows no sums rather than
        // zeros.
        if (!ask) return std::unexpected(std::string("no synced-storage service"));
        return ask();
      },
      [](synced::SyncedStorageSnapshot snapshot, StoragePane& pane, collab_doc::Document& /*doc*/) {
        // Snapshot and mark change together: the view withholds the Free button once the ledger
        // reports a change ended since this mark.
        pane.m_synced = std::move(snapshot);
        // Taken only when no change ran or ended since it began: the files are as they are now.
        pane.m_synced_shown_mark = pane.work().ledger().mark();
      });
}

StoragePane::~StoragePane() = default;

std::unique_ptr<StoragePane> StoragePane::load(StorageSources sources) {
  return std::make_unique<StoragePane>(std::move(sources));
}

// Replaces the cell the constructor made and records that an outside one is attached. A null pane
// is handed back as null.
std::unique_ptr<StoragePane> StoragePane::with_operation_intent_cell(std::unique_ptr<StoragePane> pane,
                                                                     settings_app::IntentCell cell) {
  if (pane) {
    pane->m_intent = std::move(cell);
    pane->m_intent_attached = true;
  }
  return pane;
}

std::unique_ptr<StoragePane> StoragePane::with_operation_status_cell(std::unique_ptr<StoragePane> pane,
                                                                     settings_app::StatusCell cell) {
  if (pane) {
    // The changes of the pane answer the requests marked running there.
    pane->work().publish_into(cell);
    // Moved only after publish_into has used it; the other way round, the work place would be
    // given a moved-from cell.
    pane->m_status = std::move(cell);
  }
  return pane;
}

// The inner call runs first, so the pane is loaded, then given the intent cell, then the status
// cell.
std::unique_ptr<StoragePane> load_attached(settings_app::IntentCell intent, settings_app::StatusCell status) {
  return StoragePane::with_operation_status_cell(
      StoragePane::with_operation_intent_cell(StoragePane::load(), std::move(intent)), std::move(status));
}

void StoragePane::set_state_for_test(policy::StorageSnapshot snapshot, std::optional<policy::CleanupPreview> preview,
                                     std::optional<synced::SyncedStorageSnapshot> synced, bool evicting) {
  m_snapshot = std::move(snapshot);
  m_preview = std::move(preview);
  m_synced = std::move(synced);
  // Marks the given snapshot as current; with an older mark, a change that had already ended would
  // make the view treat it as outdated.
  m_synced_shown_mark = work().ledger().mark();
  m_evicting_for_test = evicting;
  request_rebuild();
}

}  // namespace panes::storage
