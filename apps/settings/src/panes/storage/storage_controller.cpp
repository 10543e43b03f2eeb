// The Storage pane's controller: the performer that carries out a Storage request in the pane's
// work place, the changes each judged on its worker on what the service and the cache hold then,
// and the pass, which acts on the pressed controls by the same road as a request (the pane base
// reads the parts again once a change has ended).
#include <array>
#include <utility>

#include <fmt/format.h>

#include "actions/operation_keys.hpp"
#include "base/log.hpp"
#include "lib/control_doc.hpp"
#include "panes/storage/storage_pane.hpp"

namespace panes::storage {

using records::StorageOperation;

namespace {

// Each tool is a control of its own: a press of Backups while Disks opens waits its turn rather
// than replace it.
constexpr std::string_view kDisksKey = "storage.tools.disks";
constexpr std::string_view kBackupsKey = "storage.tools.backups";

std::string_view key_of(const StorageOperation& operation) {
  if (std::holds_alternative<StorageOperation::CleanupCaches>(operation.value)) return kCleanupKey;
  if (std::holds_alternative<StorageOperation::FreeSyncedFiles>(operation.value)) return kFreeKey;
  if (std::holds_alternative<StorageOperation::OpenDisks>(operation.value)) return kDisksKey;
  return kBackupsKey;
}

// The line a change's outcome is said on: the tools share the tools card's.
std::string_view slot_of(std::string_view key) {
  return key == kDisksKey || key == kBackupsKey ? kToolsKey : key;
}

std::string words_of(const StorageOperation& operation) {
  if (std::holds_alternative<StorageOperation::CleanupCaches>(operation.value)) return "removing application caches";
  if (std::holds_alternative<StorageOperation::FreeSyncedFiles>(operation.value)) return "freeing synced files";
  if (std::holds_alternative<StorageOperation::OpenDisks>(operation.value)) return "opening Disks";
  return "opening Backups";
}

ChangeEnded failed(std::string text) {
  ChangeEnded ended;
  ended.message = text;
  ended.line = settings_app::StatusLine::error(std::move(text));
  return ended;
}

// Frees what the service says is safe to free now: the files listed before are not trusted, and
// files that could not be listed are not "none to free".
ChangeEnded free_synced(const StorageSources& sources) {
  if (!sources.snapshot || !sources.evict) return failed(std::string(text::kNotFreedPrefix) + "no synced-storage service");
  auto snapshot = sources.snapshot();
  if (!snapshot) {
    return failed(fmt::format("{}{}{}", text::kNotFreedPrefix, text::kUnavailablePrefix, snapshot.error()));
  }
  // Even with nothing freeable listed the service is asked: it says what it freed, not the pane.
  std::vector<synced::EvictionSelection> selection;
  for (const auto& file : snapshot->files) {
    if (file.freeable_bytes != 0) selection.push_back(synced::EvictionSelection::from(file));
  }
  auto report = sources.evict(std::move(selection));
  if (!report) return failed(std::string(text::kNothingRemovedPrefix) + report.error());
  ChangeEnded ended;
  ended.succeeded = true;
  ended.message = std::string(text::kReclaimed);
  ended.line = settings_app::StatusLine::info(eviction_text(*report));
  return ended;
}

// Removes the application caches: the ones the pane showed when pressed, else those the cache
// holds now; the roots are scanned again after a removal.
ChangeEnded clean_caches(const StorageSources& sources, std::optional<policy::CleanupPreview> shown) {
  const policy::StorageRoots roots = sources.discover ? sources.discover() : policy::StorageRoots{};
  if (!shown && roots.cache_root && sources.preview) {
    if (auto preview = sources.preview(*roots.cache_root)) shown = std::move(*preview);
  }
  if (!shown || shown->items.empty()) return failed(std::string(text::kNoCache));
  if (!sources.cleanup) return failed(std::string(text::kCleanupFailedPrefix) + "no storage policy");
  if (auto cleaned = sources.cleanup(*shown); !cleaned) {
    return failed(std::string(text::kCleanupFailedPrefix) + cleaned.error().to_string());
  }
  CleanupDone done;
  if (sources.scan) done.snapshot = sources.scan(roots);
  if (roots.cache_root && sources.preview) {
    if (auto next = sources.preview(*roots.cache_root)) done.preview = std::move(*next);
  }
  ChangeEnded ended;
  ended.succeeded = true;
  ended.message = std::string(text::kCleaned);
  ended.line = settings_app::StatusLine::info(std::string(text::kCleaned));
  ended.cleaned = std::move(done);
  return ended;
}

ChangeEnded open_tool(const StorageSources& sources, const StorageOperation& operation) {
  using os_actions::tool_intent::ToolIntent;
  const bool disks = std::holds_alternative<StorageOperation::OpenDisks>(operation.value);
  os_actions::tool_intent::Result opened = std::unexpected(std::string("no tool opener"));
  if (sources.open_tool) opened = sources.open_tool(disks ? ToolIntent::disks() : ToolIntent::backups());
  if (!opened) return failed(opened.error());
  ChangeEnded ended;
  ended.succeeded = true;
  ended.message = std::string(disks ? text::kOpenedDisks : text::kOpenedBackups);
  return ended;
}

// What a change whose worker threw or never started says.
std::string not_done(std::string_view key, std::string_view error) {
  if (key == kFreeKey) return fmt::format("{} {}", text::kEvictWorkerGone, error);
  if (key == kCleanupKey) return fmt::format("{}{}", text::kCleanupFailedPrefix, error);
  return std::string(error);
}

}  // namespace

void perform(const settings_app::PaneIntent& intent, settings_app::WorkPlace& work, const settings_app::PaneCells& cells) {
  const auto* local = std::get_if<settings_app::DeviceLocalIntent>(&intent);
  const auto* operation = local != nullptr ? std::get_if<StorageOperation>(local) : nullptr;
  if (operation == nullptr) return;
  std::string request_key = actions::storage_operation_key(*operation);
  // A request that no longer runs (it was cancelled or ended meanwhile) is no one's to carry out.
  if (!local_state::get_status(cells.status).is_running(request_key)) return;
  start_change(work, *operation, std::move(request_key));
}

void start_change(settings_app::WorkPlace& work, const StorageOperation& operation,
                  std::optional<std::string> request_key, std::optional<policy::CleanupPreview> shown) {
  const std::string key(key_of(operation));
  std::string words = words_of(operation);
  if (request_key && work.changing()) {
    // The same change running or waiting its turn answers the request; any other change of the
    // pane refuses it now, naming that change, rather than keeping it waiting behind.
    if (work.words_of(key) == words && work.wait(key, *request_key)) return;
    const std::string running = work.ledger().running_change().value_or(work.words_of(key).value_or(words));
    (void)local_state::publish_outcome(work.status(), *request_key, false, fmt::format("{} is still running", running));
    return;
  }
  // A press of a button whose change runs is a second of the same: the button is not offered
  // meanwhile, and a second free would act on files already handed over.
  if (!request_key && (key == kFreeKey || key == kCleanupKey) && work.lane_busy(key)) return;
  StorageKept& kept = work.kept<StorageKept>();
  if (!kept.sources) kept.sources = std::make_shared<const StorageSources>(StorageSources::system());
  auto job = [sources = kept.sources, operation, shown = std::move(shown)]() mutable -> ChangeResult {
    if (std::holds_alternative<StorageOperation::FreeSyncedFiles>(operation.value)) return free_synced(*sources);
    if (std::holds_alternative<StorageOperation::CleanupCaches>(operation.value)) {
      return clean_caches(*sources, std::move(shown));
    }
    return open_tool(*sources, operation);
  };
  auto finish = [lines = work.lines(), key](ChangeResult result, StoragePane* pane,
                                            collab_doc::Document*) -> settings_app::ChangeOutcome {
    ChangeEnded ended = result ? std::move(*result) : failed(not_done(key, result.error()));
    if (!ended.succeeded) base::log::warn("storage pane change failed", {.op = key, .error = ended.message});
    const std::string slot(slot_of(key));
    if (ended.line) {
      lines->put(slot, std::move(*ended.line));
    } else {
      lines->clear(slot);
    }
    if (pane != nullptr) pane->take_cleanup(std::move(ended.cleaned));
    return settings_app::ChangeOutcome{ended.succeeded, std::move(ended.message)};
  };
  (void)work.change<StoragePane>(key, std::move(job), std::move(finish), std::move(words));
  if (request_key) (void)work.wait(key, std::move(*request_key));
}

bool StoragePane::evicting() const { return m_evicting_for_test || work().lane_busy(kFreeKey); }
bool StoragePane::cleaning() const { return work().lane_busy(kCleanupKey); }

std::optional<std::string> StoragePane::change_line(std::string_view key) const {
  const auto line = outcomes()->line(key);
  return line ? std::optional(line->text) : std::nullopt;
}

void StoragePane::take_cleanup(std::optional<CleanupDone> cleaned) {
  if (cleaned) {
    m_snapshot = std::move(cleaned->snapshot);
    m_preview = std::move(cleaned->preview);
  }
  request_rebuild();
}

void StoragePane::sync(zorv_ui::widget::SyncContext& ctx) {
  control_doc::SyncPass pass(m_doc, ctx.document, m_intent_attached);
  collab_doc::Document& doc = pass.document();
  write_control_input(doc);
  press_cleanup(doc);
  press_free(doc);
  press_tools(doc);

  {
    zorv_ui::widget::SyncContext child{&doc, ctx.now};
    sync_view(child);
  }
}

bool StoragePane::shows_read(std::string_view id) const {
  const settings_app::PartState& state = part(id);
  return state.read && !state.failure;
}

void StoragePane::press_cleanup(collab_doc::Document& doc) {
  const bool pressed = control_doc::take_flag(doc, control_doc::ROOT, control::kCleanup);
  if (!pressed && !m_cleanup_waiting) return;
  // Whether there is a cache to clean is known once the scan is in: a press taken before waits
  // for it rather than failing for want of a preview that is on its way. A scan that failed
  // leaves nothing to act on: the press goes, and the button comes back once the scan is read.
  const settings_app::PartState& scan = part(kScanPart);
  m_cleanup_waiting = !scan.read && !scan.failure;
  if (!shows_read(kScanPart)) return;
  // What the pane shows is what the press removes.
  start_change(work(), StorageOperation{StorageOperation::CleanupCaches{}}, std::nullopt, m_preview);
  request_rebuild();
}

void StoragePane::press_free(collab_doc::Document& doc) {
  if (!control_doc::take_flag(doc, control_doc::ROOT, control::kFree)) return;
  start_change(work(), StorageOperation{StorageOperation::FreeSyncedFiles{}}, std::nullopt);
  request_rebuild();
}

void StoragePane::press_tools(collab_doc::Document& doc) {
  for (const auto& [control, operation] :
       {std::pair{control::kDisks, StorageOperation{StorageOperation::OpenDisks{}}},
        std::pair{control::kBackups, StorageOperation{StorageOperation::OpenBackups{}}}}) {
    if (control_doc::take_flag(doc, control_doc::ROOT, control)) start_change(work(), operation, std::nullopt);
  }
}

}  // namespace panes::storage
