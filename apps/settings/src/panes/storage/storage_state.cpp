// Loading the Storage pane, its sources on this device and the worker jobs that talk to the
// synced-storage service.
#include <utility>

#include <fmt/format.h>

#include "actions/operation_keys.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "lib/control_doc.hpp"
#include "panes/storage/storage_pane.hpp"
#include "runtime_fs/storage_service.hpp"
#include "pane_support/workers.hpp"
#include "zorv_ui/format/bytes.hpp"
#include "zorv_ui/wake/wake.hpp"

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
      .run_job = settings_app::worker_runner(),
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

namespace {

// The pane's runner starts the scan's worker too, so a test that holds its jobs holds the scan.
settings_app::workers::Spawner spawner_of(const JobRunner& run) {
  return [run](std::optional<std::string> /*name*/, std::move_only_function<void()> body) {
    return run && run(std::move(body));
  };
}

}  // namespace

StoragePane::StoragePane(StorageSources sources)
    : m_sources(std::move(sources)),
      m_work(settings_app::ChangeLedger::of_pane("storage"), this, spawner_of(m_sources.run_job)),
      m_doc(control_doc::new_document()),
      m_status(local_state::new_status()),
      m_intent(local_state::new_intent()) {
  m_work.set_wake(zorv_ui::wake::WakeHandle::create());
  if (m_sources.discover) m_roots = m_sources.discover();
  start_measuring();
  start_snapshot_worker();
}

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
  m_work.start_reading(std::move(job), [this](MeasureMessage measured, settings_app::ChangeLedger::Mark /*mark*/) {
    take_measurement(std::move(measured));
  });
}

void StoragePane::take_measurement(MeasureMessage measured) {
  m_measuring = false;
  request_rebuild();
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

// A request whose work runs was handed over before the pane was dropped; one still waiting for
// the pane's first reading had not started and ends with the root's own failure.
StoragePane::~StoragePane() = default;

std::optional<std::chrono::milliseconds> StoragePane::hand_over(std::string_view running_key,
                                                                const settings_app::StatusCell& status) {
  const auto key_of = [](records::StorageOperation operation) { return actions::storage_operation_key(operation); };
  const bool freeing = m_evict_rx && key_of({records::StorageOperation::FreeSyncedFiles{}}) == running_key;
  const bool cleaning = m_cleanup_rx && key_of({records::StorageOperation::CleanupCaches{}}) == running_key;
  if (!freeing && !cleaning) return std::nullopt;
  m_status = status;
  m_intent = local_state::new_intent();
  m_intent_attached = false;
  // Freeing and cleaning walk the user's files; neither has a limit of its own.
  return std::chrono::minutes(10);
}

void StoragePane::continue_handed() {
  receive_eviction();
  receive_cleanup();
}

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
  if (pane) pane->m_status = std::move(cell);
  return pane;
}

std::unique_ptr<StoragePane> load_attached(settings_app::IntentCell intent, settings_app::StatusCell status) {
  return StoragePane::with_operation_status_cell(
      StoragePane::with_operation_intent_cell(StoragePane::load(), std::move(intent)), std::move(status));
}

void StoragePane::start_snapshot_worker() {
  m_synced_rule.started();
  auto [tx, rx] = base::channel<SnapshotMessage>();
  auto ask = m_sources.snapshot;
  auto job = [tx = std::move(tx), ask = std::move(ask)]() mutable {
    settings_app::workers::run_one_shot<SnapshotMessage>(
        tx, [&]() -> SnapshotMessage {
          if (!ask) return std::unexpected(std::string("no synced-storage service"));
          return ask();
        },
        [](const std::string& error) -> SnapshotMessage { return std::unexpected(error); });
  };
  // A runner that cannot start the job drops it, and with it the sender: the next pass reads
  // that as a worker gone silent.
  if (m_sources.run_job) (void)m_sources.run_job(std::move(job));
  // Asked again, the reason of the last failure stays until the answer, so the card does not
  // flicker at every attempt.
  if (!m_synced && !m_synced_failure) m_status_line = std::string(text::kLoading);
  m_snapshot_rx.emplace(std::move(rx));
  request_rebuild();
}

void StoragePane::publish(const records::StorageOperation& operation, Outcome outcome) {
  (void)local_state::publish_outcome(m_status, actions::storage_operation_key(operation), outcome.succeeded,
                                     std::move(outcome.message));
}

void StoragePane::set_state_for_test(policy::StorageSnapshot snapshot, std::optional<policy::CleanupPreview> preview,
                                     std::optional<synced::SyncedStorageSnapshot> synced,
                                     std::optional<std::string> status_line, bool evicting) {
  m_measuring = false;
  m_snapshot = std::move(snapshot);
  m_preview = std::move(preview);
  m_synced = std::move(synced);
  m_synced_failure.reset();
  m_status_line = std::move(status_line);
  m_evicting = evicting;
  request_rebuild();
}

}  // namespace panes::storage
