// The Storage pane's controller: takes the Storage request the runner left in the intent cell,
// takes up what the workers sent, and acts on the pressed controls. Presses act whatever the
// operation-status cell holds; only publishing depends on it.
#include <array>

#include "lib/control_doc.hpp"
#include "panes/storage/storage_pane.hpp"
#include "pane_support/workers.hpp"

namespace panes::storage {

using records::StorageOperation;

namespace {

using control_doc::put_bool;

// The control each request presses, by the variant's index.
constexpr std::array<std::string_view, 4> kPressedBy = {control::kCleanup, control::kFree, control::kDisks,
                                                        control::kBackups};

}  // namespace

void StoragePane::sync(zorv_ui::widget::SyncContext& ctx) {
  control_doc::SyncPass pass(m_doc, ctx.document, m_intent_attached);
  collab_doc::Document& doc = pass.document();
  write_control_input(doc);

  take_intent(doc);
  m_work.take_results();
  receive_snapshot();
  receive_eviction();
  receive_cleanup();
  press_cleanup(doc);
  press_free(doc);
  press_tools(doc);
  read_synced_again(doc);

  {
    zorv_ui::widget::SyncContext child{&doc, ctx.now};
    sync_view(child);
  }
}

void StoragePane::take_intent(collab_doc::Document& doc) {
  if (auto operation = local_state::take_intent<StorageOperation>(m_intent)) {
    put_bool(doc, kPressedBy[operation->value.index()], true);
  }
}

void StoragePane::receive_snapshot() {
  if (!m_snapshot_rx) return;
  auto message = m_snapshot_rx->try_recv();
  if (!message && message.error() == base::RecvError::empty) return;
  m_snapshot_rx.reset();
  m_rereading_after_free = false;
  request_rebuild();
  m_synced_rule.ended(message && *message);
  if (!message) {
    m_synced.reset();
    m_status_line = std::string(text::kSnapshotWorkerGone);
    m_synced_failure = m_status_line;
    return;
  }
  if (!*message) {
    m_synced.reset();
    m_status_line = std::string(text::kUnavailablePrefix) + message->error();
    m_synced_failure = m_status_line;
    return;
  }
  m_synced = std::move(**message);
  // The reason a failed reading gave goes with it.
  if (m_status_line == text::kLoading || (m_synced_failure && m_status_line == m_synced_failure)) m_status_line.reset();
  m_synced_failure.reset();
}

void StoragePane::receive_eviction() {
  if (!m_evict_rx) return;
  auto message = m_evict_rx->try_recv();
  if (!message && message.error() == base::RecvError::empty) return;
  m_evict_rx.reset();
  m_evicting = false;
  request_rebuild();
  const StorageOperation operation{StorageOperation::FreeSyncedFiles{}};
  if (!message) {
    m_status_line = std::string(text::kEvictWorkerGone);
    publish(operation, {false, std::string(text::kSnapshotWorkerGone)});
    return;
  }
  if (!*message) {
    std::string line = std::string(text::kNothingRemovedPrefix) + message->error();
    m_status_line = line;
    publish(operation, {false, std::move(line)});
    return;
  }
  // The old snapshot stays shown until the new one arrives, so no "Loading…" line replaces the
  // report's.
  start_snapshot_worker();
  m_rereading_after_free = m_snapshot_rx.has_value();
  m_status_line = eviction_text(**message);
  publish(operation, {true, std::string(text::kReclaimed)});
}

void StoragePane::receive_cleanup() {
  if (!m_cleanup_rx) return;
  auto message = m_cleanup_rx->try_recv();
  if (!message && message.error() == base::RecvError::empty) return;
  m_cleanup_rx.reset();
  request_rebuild();
  const StorageOperation operation{StorageOperation::CleanupCaches{}};
  if (!message) {
    publish(operation, {false, std::string(text::kCleanupWorkerGone)});
    return;
  }
  if (!message->result) {
    // The preview stays as it was.
    publish(operation, {false, std::string(text::kCleanupFailedPrefix) + message->result.error()});
    return;
  }
  m_snapshot = std::move(message->snapshot);
  m_preview = std::move(message->preview);
  publish(operation, {true, std::string(text::kCleaned)});
}

void StoragePane::press_cleanup(collab_doc::Document& doc) {
  const bool pressed = control_doc::take_flag(doc, control_doc::ROOT, control::kCleanup);
  if (!pressed && !m_cleanup_waiting) return;
  // Whether there is a cache to clean is known once the scan is in: a request taken before waits
  // for it rather than failing for want of a preview that is on its way.
  m_cleanup_waiting = m_measuring;
  if (m_measuring) return;
  const StorageOperation operation{StorageOperation::CleanupCaches{}};
  if (!m_preview) {
    publish(operation, {false, std::string(text::kNoCache)});
    return;
  }
  if (m_cleanup_rx) {
    publish(operation, {false, std::string(text::kAlreadyCleaning)});
    return;
  }
  // Removing a large cache takes long, so it runs on a worker together with the rescan that
  // follows a success; the pane shows that it is at work meanwhile.
  auto [tx, rx] = base::channel<CleanupDone>();
  auto job = [tx = std::move(tx), preview = *m_preview, roots = m_roots, cleanup = m_sources.cleanup,
              scan = m_sources.scan, take_preview = m_sources.preview]() mutable {
    CleanupDone done;
    try {
      std::expected<void, policy::CleanupError> cleaned =
          std::unexpected(policy::CleanupError{.root_error = std::string("no storage policy"), .skipped = {}});
      if (cleanup) cleaned = cleanup(preview);
      if (!cleaned) {
        done.result = std::unexpected(cleaned.error().to_string());
      } else {
        if (scan) done.snapshot = scan(roots);
        if (roots.cache_root && take_preview) {
          if (auto next = take_preview(*roots.cache_root)) done.preview = std::move(*next);
        }
      }
    } catch (const std::exception& e) {
      done.result = std::unexpected(std::string(e.what()));
    } catch (...) {
      done.result = std::unexpected(std::string("unknown error"));
    }
    (void)tx.send(std::move(done));
  };
  if (!m_sources.run_job || !m_sources.run_job(std::move(job))) {
    publish(operation, {false, std::string(text::kCleanupFailedPrefix) + std::string(text::kNoWorker)});
    return;
  }
  m_cleanup_rx.emplace(std::move(rx));
  request_rebuild();
}

void StoragePane::press_free(collab_doc::Document& doc) {
  const bool pressed = control_doc::take_flag(doc, control_doc::ROOT, control::kFree);
  if (!pressed && !m_free_waiting) return;
  // A reason the service gave earlier may no longer hold: the press asks it again and is judged
  // on that answer, not on the stale one.
  if (pressed && !m_evicting && !m_synced && m_synced_failure && !m_snapshot_rx) start_snapshot_worker();
  // A pane opened by the request itself has not heard from the service yet: the press waits for
  // the first answer instead of failing for want of a snapshot that is on its way.
  if (!m_evicting && !m_synced && m_snapshot_rx) {
    m_free_waiting = true;
    return;
  }
  m_free_waiting = false;
  const StorageOperation operation{StorageOperation::FreeSyncedFiles{}};
  // Files that could not be listed are not "none to free": the press says why they were not.
  if (!m_evicting && !m_synced && m_synced_failure) {
    publish(operation, {false, std::string(text::kNotFreedPrefix) + *m_synced_failure});
    return;
  }
  if (m_evicting || !m_synced) {
    publish(operation, {false, std::string(text::kNoSyncedFiles)});
    return;
  }
  std::vector<synced::EvictionSelection> selection;
  for (const auto& file : m_synced->files) {
    if (file.freeable_bytes != 0) selection.push_back(synced::EvictionSelection::from(file));
  }
  auto [tx, rx] = base::channel<EvictMessage>();
  auto job = [tx = std::move(tx), selection = std::move(selection), evict = m_sources.evict]() mutable {
    settings_app::workers::run_one_shot<EvictMessage>(
        tx, [&]() -> EvictMessage {
          if (!evict) return std::unexpected(std::string("no synced-storage service"));
          return evict(std::move(selection));
        },
        [](const std::string& error) -> EvictMessage { return std::unexpected(error); });
  };
  // A job that could not start drops its sender; the next pass ends the request as a worker gone.
  if (m_sources.run_job) (void)m_sources.run_job(std::move(job));
  m_evicting = true;
  m_evict_rx.emplace(std::move(rx));
  request_rebuild();
}

void StoragePane::read_synced_again(collab_doc::Document& doc) {
  const bool pressed = control_doc::take_flag(doc, control_doc::ROOT, control::kRefreshSynced);
  if (m_snapshot_rx || m_evicting) return;
  if (pressed || m_synced_rule.start_if_due()) start_snapshot_worker();
}

std::optional<zorv_ui::widget::Deadline> StoragePane::next_wake_deadline() const {
  auto next = PaneWidget::next_wake_deadline();
  // A reading or a free under way wakes the loop when its worker ends.
  if (m_snapshot_rx || m_evicting) return next;
  return settings_app::earlier(next, m_synced_rule.deadline());
}

void StoragePane::press_tools(collab_doc::Document& doc) {
  using os_actions::tool_intent::ToolIntent;
  struct Tool {
    std::string_view control;
    ToolIntent intent;
    StorageOperation operation;
    std::string_view success;
  };
  const std::array<Tool, 2> tools = {{
      {control::kDisks, ToolIntent::disks(), {StorageOperation::OpenDisks{}}, text::kOpenedDisks},
      {control::kBackups, ToolIntent::backups(), {StorageOperation::OpenBackups{}}, text::kOpenedBackups},
  }};
  for (const auto& tool : tools) {
    if (!control_doc::take_flag(doc, control_doc::ROOT, tool.control)) continue;
    // Opening a tool starts another program (on the simulated device, a change of the device):
    // on a worker, answered once it has.
    m_work.start_task(
        [open = m_sources.open_tool, intent = tool.intent]() -> os_actions::tool_intent::Result {
          if (!open) return std::unexpected(std::string("no tool opener"));
          return open(intent);
        },
        [this, operation = tool.operation, success = tool.success](os_actions::tool_intent::Result opened) {
          publish(operation, opened ? Outcome{true, std::string(success)} : Outcome{false, opened.error()});
        });
  }
}

}  // namespace panes::storage
