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

std::string cache_item_label(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || !base::text::is_valid_utf8(name)) return "Cache item";
  return name;
}

StoragePane::StoragePane(StorageSources sources)
    : m_sources(std::move(sources)),
      m_doc(control_doc::new_document()),
      m_status(local_state::new_status()),
      m_intent(local_state::new_intent()) {
  // A request carried out while no instance is shown works through the same sources.
  work().kept<StorageKept>().sources = std::make_shared<const StorageSources>(m_sources);
  if (m_sources.discover) m_roots = m_sources.discover();
  start_measuring();
  start_snapshot_worker();
}

// Walking the roots takes as long as the person's files are many: on a worker, and until it is
// in, the cards it fills say "Measuring…".
void StoragePane::start_measuring() {
  m_measuring = true;
  auto job = [roots = m_roots, scan = m_sources.scan, take_preview = m_sources.preview]() -> MeasureMessage {
    Measurement out;
    if (scan) out.snapshot = scan(roots);
    if (roots.cache_root && take_preview) {
      if (auto preview = take_preview(*roots.cache_root)) out.preview = std::move(*preview);
    }
    return out;
  };
  work().reading<StoragePane>(std::move(job), [](MeasureMessage measured, settings_app::ChangeLedger::Mark began,
                                                 StoragePane& pane, collab_doc::Document& /*doc*/) {
    pane.take_measurement(std::move(measured), began);
  });
}

void StoragePane::take_measurement(MeasureMessage measured, settings_app::ChangeLedger::Mark began) {
  request_rebuild();
  switch (work().ledger().judge(began)) {
    case settings_app::ChangeLedger::Verdict::apply:
      break;
    case settings_app::ChangeLedger::Verdict::read_again:
      // A cleanup or a free ended while the roots were walked: what was found may be from before
      // it, and would be drawn over the rescan it left.
      start_measuring();
      return;
    case settings_app::ChangeLedger::Verdict::after_changes:
      // Measured again once the changes have ended; the cards say "Measuring…" until then.
      m_measure_owed = true;
      return;
  }
  m_measuring = false;
  if (!measured) {
    // Nothing was measured: every kind reads as not available, and no cache is offered.
    base::log::warn("storage could not be measured", {.op = "storage_scan", .error = measured.error()});
    m_snapshot = {};
    for (const auto& root : m_roots.roots) m_snapshot.unmeasured.push_back(root.kind);
    m_preview.reset();
    return;
  }
  m_snapshot = std::move(measured->snapshot);
  m_preview = std::move(measured->preview);
}

StoragePane::~StoragePane() = default;

std::unique_ptr<StoragePane> StoragePane::load(StorageSources sources) {
  return std::make_unique<StoragePane>(std::move(sources));
}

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
    pane->m_status = std::move(cell);
  }
  return pane;
}

std::unique_ptr<StoragePane> load_attached(settings_app::IntentCell intent, settings_app::StatusCell status) {
  return StoragePane::with_operation_status_cell(
      StoragePane::with_operation_intent_cell(StoragePane::load(), std::move(intent)), std::move(status));
}

void StoragePane::start_snapshot_worker() {
  m_synced_rule.started();
  m_reading_synced = true;
  m_synced_mark = work().ledger().mark();
  work().reading<StoragePane>(
      [ask = m_sources.snapshot]() -> SnapshotMessage {
        if (!ask) return std::unexpected(std::string("no synced-storage service"));
        return ask();
      },
      [](SnapshotMessage message, settings_app::ChangeLedger::Mark began, StoragePane& pane, collab_doc::Document&) {
        pane.take_snapshot(std::move(message), began);
      });
  // Asked again, the reason of the last failure stays until the answer, so the card does not
  // flicker at every attempt.
  if (!m_synced && !m_synced_failure) m_status_line = std::string(text::kLoading);
  request_rebuild();
}

void StoragePane::set_state_for_test(policy::StorageSnapshot snapshot, std::optional<policy::CleanupPreview> preview,
                                     std::optional<synced::SyncedStorageSnapshot> synced,
                                     std::optional<std::string> status_line, bool evicting) {
  m_snapshot = std::move(snapshot);
  m_preview = std::move(preview);
  m_synced = std::move(synced);
  m_synced_shown_mark = work().ledger().mark();
  m_synced_failure.reset();
  m_status_line = std::move(status_line);
  m_evicting_for_test = evicting;
  request_rebuild();
}

}  // namespace panes::storage
