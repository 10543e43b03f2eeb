// The Printers pane's controller: performs a printer request from the intent cell by the name or
// id it carries, takes its readings' results, refreshes on a timer, and starts what the controls
// ask for in the pane's work place, where the changes run one at a time in the order asked.
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "actions/operation_keys.hpp"
#include "lib/control_doc.hpp"
#include "panes/printers/printers_pane.hpp"
#include "pane_support/workers.hpp"

namespace panes::printers {

using records::PrinterOperation;

namespace {

void set_control(collab_doc::Document& doc, const std::string& id) {
  (void)doc.put(control_doc::ROOT, id, collab_doc::ScalarValue(true));
}

bool names_a_job(const PrinterOperation& operation) {
  return std::holds_alternative<PrinterOperation::CancelJob>(operation.value) ||
         std::holds_alternative<PrinterOperation::RetryJob>(operation.value);
}

// A request that starts a change of the print service, and so waits for a running one to end.
bool starts_a_change(const PrinterOperation& operation) {
  return !std::holds_alternative<PrinterOperation::Refresh>(operation.value) &&
         !std::holds_alternative<PrinterOperation::Discover>(operation.value) &&
         !std::holds_alternative<PrinterOperation::Remove>(operation.value);
}

template <class T, class Name>
std::optional<std::size_t> exact_index(const std::vector<T>& items, const std::string& wanted, Name name) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (name(items[i]) == wanted) return i;
  }
  return std::nullopt;
}

}  // namespace

void PrintersPane::press_control(std::string_view control_id) {
  if (!kept().item_failures.empty()) {
    kept().item_failures.clear();
    request_rebuild();
  }
  set_control(m_doc, std::string(control_id));
}

void PrintersPane::end_request(const std::optional<std::string>& request_key, bool succeeded, std::string message) {
  if (request_key) (void)local_state::publish_outcome(m_status, *request_key, succeeded, std::move(message));
}

void PrintersPane::post_operation(const std::expected<void, std::string>& outcome,
                                  const std::optional<std::string>& request_key, const std::optional<Change>& change) {
  Kept& kept = this->kept();
  if (outcome) {
    end_request(request_key, true, std::string(outcome_text::kCompleted));
    if (change) kept.item_failures.erase(item_of(*change));
  } else {
    end_request(request_key, false, outcome.error());
    if (change) {
      kept.item_failures[item_of(*change)] = failure_line(*change, outcome.error());
      kept.failed_changes.insert_or_assign(item_of(*change), *change);
      // The lists read right after the change may show it carried out after all.
      kept.drop_contradicted_failures(queues());
    }
  }
  request_rebuild();
  start_status_worker();
}

bool PrintersPane::perform_request(const PrinterOperation& operation) {
  const auto queue_name = [](const printing::PrintQueue& q) -> const std::string& { return q.name; };
  const auto job_id = [](const printing::PrintJob& j) -> const std::string& { return j.id; };
  std::string key = actions::printer_operation_key(operation);
  return std::visit(
      [&](const auto& v) -> bool {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, PrinterOperation::Refresh>) {
          // A reading that runs already ends it: it started no earlier than the request arrived
          // in this pane, and asking twice would only wait twice. Asked for anew, the lists
          // replace what the last changes left to say.
          m_refresh_key = std::move(key);
          if (!kept().item_failures.empty()) {
            kept().item_failures.clear();
            request_rebuild();
          }
          start_status_worker();
          return true;
        } else if constexpr (std::is_same_v<V, PrinterOperation::Discover>) {
          m_discover_key = std::move(key);
          start_discovery();
          return true;
        } else if constexpr (std::is_same_v<V, PrinterOperation::CancelJob> ||
                             std::is_same_v<V, PrinterOperation::RetryJob>) {
          if (!exact_index(jobs(), v.id, job_id)) return false;
          const auto kind =
              std::is_same_v<V, PrinterOperation::CancelJob> ? Change::Kind::cancel_job : Change::Kind::retry_job;
          start_change({.kind = kind, .target = v.id}, std::move(key));
          return true;
        } else {
          if (!exact_index(queues(), v.name, queue_name)) return false;
          if constexpr (std::is_same_v<V, PrinterOperation::SetDefault>) {
            start_change({.kind = Change::Kind::set_default, .target = v.name}, std::move(key));
          } else if constexpr (std::is_same_v<V, PrinterOperation::SetEnabled>) {
            // The request says which way to go; only a press toggles from the listed state.
            start_change({.kind = Change::Kind::set_enabled, .target = v.name, .enabled = v.enabled}, std::move(key));
          } else {
            // A removal asks for confirmation in the pane: the request has done its part once the
            // queue waits for it; the later press reports through the attention card.
            m_pending_removal = v.name;
            request_rebuild();
            end_request(key, true, fmt::format("Confirm the removal of {} in the Printers pane.", v.name));
          }
          return true;
        }
      },
      operation.value);
}

void PrintersPane::start_request(const PrinterOperation& operation, bool may_wait_for_listing) {
  if (starts_a_change(operation) && change_runs()) {
    // One change at a time: this one waits, and is checked against the list when it starts.
    m_pending_request = operation;
    return;
  }
  if (perform_request(operation)) return;
  if (may_wait_for_listing) {
    // Not listed (yet): the queues and jobs read after it arrived decide. A pane opened for the
    // request lists nothing yet.
    m_awaiting_listing = operation;
    m_listing_due = false;
    m_listings_left = refreshing() ? 2 : 1;
    parts().read_again(kListsPart);
    return;
  }
  end_request(actions::printer_operation_key(operation), false,
              std::string(names_a_job(operation) ? outcome_text::kJobGone : outcome_text::kQueueGone));
}

void PrintersPane::take_intent() {
  auto operation = local_state::take_intent<PrinterOperation>(m_intent);
  if (!operation) return;
  start_request(*operation, true);
}

bool PrintersPane::take_lists(QueuesResult& queues, JobsResult& jobs) {
  if (!queues || !jobs) return false;
  // A reading that finds the lists as they were drawn draws nothing: the polls of a pane at rest
  // bring no frame.
  const bool same = !m_queues.failure && !m_jobs.failure && m_queues.last == *queues && m_jobs.last == *jobs;
  m_queues.take(std::move(queues));
  m_jobs.take(std::move(jobs));
  if (m_services.listed) m_services.listed(*m_queues.last, *m_jobs.last);
  const std::size_t failures = kept().item_failures.size();
  kept().drop_contradicted_failures(*m_queues.last);
  if (!same || kept().item_failures.size() != failures) request_rebuild();
  return true;
}

bool PrintersPane::change_runs() const { return work().lane_busy(kChangeLane); }

StatusMessage PrintersPane::shown_status() const {
  const auto shown = [](const auto& state) {
    using Result = std::expected<std::decay_t<decltype(*state.last)>, std::string>;
    if (state.failure) return Result(std::unexpected(*state.failure));
    // A list never read equals no reading: the first periodic reading is drawn.
    if (!state.last) return Result(std::unexpected(std::string()));
    return Result(*state.last);
  };
  return {shown(m_queues), shown(m_jobs), shown(m_scanners)};
}

bool PrintersPane::take_status(QueuesResult queues, JobsResult jobs) {
  const StatusMessage before = shown_status();
  std::vector<std::string> errors;
  if (!queues) errors.push_back(fmt::format("Printers: {}", queues.error()));
  if (!jobs) errors.push_back(fmt::format("Jobs: {}", jobs.error()));
  // Each list that was read stands, and a failed one keeps its last; the program's listing is
  // told only a reading of both.
  if (!take_lists(queues, jobs)) {
    m_queues.take(std::move(queues));
    m_jobs.take(std::move(jobs));
  }
  // A reading drawn under way is drawn ended, whatever it found.
  bool changed = shown_status() != before || m_drawn_refreshing;
  if (changed) request_rebuild();
  if (auto key = std::exchange(m_refresh_key, std::nullopt)) {
    if (errors.empty()) {
      end_request(key, true, std::string(outcome_text::kRefreshed));
    } else {
      end_request(key, false, fmt::format("{}", fmt::join(errors, " \u00b7 ")));
    }
  }
  if (m_awaiting_listing && --m_listings_left <= 0) {
    // Judged at the pass, which is asked for.
    m_listing_due = true;
    changed = true;
  }
  return changed;
}

bool PrintersPane::take_scanners(ScannersResult scanners) {
  const StatusMessage before = shown_status();
  m_scanners.take(std::move(scanners));
  const bool changed = shown_status() != before;
  if (changed) request_rebuild();
  return changed;
}

void PrintersPane::take_listing() {
  if (!m_listing_due || !m_awaiting_listing) return;
  m_listing_due = false;
  auto operation = std::move(*m_awaiting_listing);
  m_awaiting_listing.reset();
  if (const auto failure = m_queues.failure ? m_queues.failure : m_jobs.failure) {
    end_request(actions::printer_operation_key(operation), false, *failure);
    return;
  }
  start_request(operation, false);
}

void PrintersPane::lists_unread(const std::string& reason) {
  if (auto key = std::exchange(m_refresh_key, std::nullopt)) end_request(key, false, reason);
  if (auto operation = std::exchange(m_awaiting_listing, std::nullopt)) {
    m_listing_due = false;
    end_request(actions::printer_operation_key(*operation), false, reason);
  }
}

void PrintersPane::take_discovery(DiscoveryMessage message) {
  Kept& kept = this->kept();
  if (message) {
    kept.discovered = std::move(*message);
    kept.discovery_failure.reset();
  } else {
    // The printers found last stay, with why the search failed.
    kept.discovery_failure = message.error();
  }
  request_rebuild();
  if (auto key = std::exchange(m_discover_key, std::nullopt)) {
    if (message) {
      end_request(key, true, std::string(outcome_text::kDiscovered));
    } else {
      end_request(key, false, message.error());
    }
  }
}

void PrintersPane::run_controls(collab_doc::Document& doc) {
  // A person's presses, on what the pane shows; requests of other programs go by their own name
  // or id (`perform_request`). Over copies: a post may start workers and change the pane while the loops run.
  const auto discovered = this->discovered();
  const auto found_keys = discovered_keys();
  for (std::size_t i = 0; i < discovered.size(); ++i) {
    const std::string add_id = add_control_id(found_keys[i]);
    if (control_doc::take_flag(doc, control_doc::ROOT, add_id)) {
      start_change({.kind = Change::Kind::add, .target = discovered[i].identifier, .name = discovered[i].name},
                   std::nullopt);
      return;
    }
  }
  const auto queues = this->queues();
  const auto keys = queue_keys();
  for (std::size_t i = 0; i < queues.size(); ++i) {
    const auto& q = queues[i];
    const std::string default_id = queue_control_id(control::kDefault, keys[i]);
    if (control_doc::take_flag(doc, control_doc::ROOT, default_id)) {
      start_change({.kind = Change::Kind::set_default, .target = q.name}, std::nullopt);
      return;
    }
    const std::string enabled_id = queue_control_id(control::kEnabled, keys[i]);
    if (control_doc::take_flag(doc, control_doc::ROOT, enabled_id)) {
      // A second press while the first waits or runs undoes what the first asked, not what the
      // listing from before it says.
      const bool enabled = !asked_enabled(q.name).value_or(q.state != printing::QueueState::paused);
      start_change({.kind = Change::Kind::set_enabled, .target = q.name, .enabled = enabled}, std::nullopt);
      return;
    }
    if (control_doc::take_flag(doc, control_doc::ROOT, queue_control_id(control::kRemove, keys[i]))) {
      m_pending_removal = q.name;
      request_rebuild();
    }
    if (control_doc::take_flag(doc, control_doc::ROOT, queue_control_id(control::kCancelRemove, keys[i])) &&
        m_pending_removal == q.name) {
      m_pending_removal.reset();
      request_rebuild();
    }
    if (control_doc::take_flag(doc, control_doc::ROOT, confirm_remove_control_id(keys[i]))) {
      m_pending_removal.reset();
      start_change({.kind = Change::Kind::remove_queue, .target = q.name}, std::nullopt);
      return;
    }
  }
  const auto jobs = this->jobs();
  const auto jkeys = job_keys();
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const std::string cancel_id = job_control_id(control::kCancel, jkeys[i]);
    if (control_doc::take_flag(doc, control_doc::ROOT, cancel_id)) {
      start_change({.kind = Change::Kind::cancel_job, .target = jobs[i].id}, std::nullopt);
      return;
    }
    const std::string retry_id = job_control_id(control::kRetry, jkeys[i]);
    if (control_doc::take_flag(doc, control_doc::ROOT, retry_id)) {
      start_change({.kind = Change::Kind::retry_job, .target = jobs[i].id}, std::nullopt);
      return;
    }
  }
}

void PrintersPane::sync(zorv_ui::widget::SyncContext& ctx) {
  control_doc::SyncPass pass(m_doc, ctx.document, m_intent_attached);
  collab_doc::Document& doc = pass.document();
  write_control_input(doc);

  take_intent();
  take_listing();
  if (m_pending_request && !change_runs()) {
    // The change it waited for has ended, and its worker's lists are the ones it is checked on.
    auto operation = std::move(*m_pending_request);
    m_pending_request.reset();
    start_request(operation, false);
  }

  if (control_doc::take_flag(doc, control_doc::ROOT, control::kRefresh)) start_status_worker();
  // While a discovery runs a press is taken and ignored; a request still ends with its result.
  if (control_doc::take_flag(doc, control_doc::ROOT, control::kDiscover)) start_discovery();
  // A press while a change runs waits its turn in the work place.
  run_controls(doc);

  {
    zorv_ui::widget::SyncContext child{&doc, ctx.now};
    sync_view(child);
  }
  // The queues and jobs could not be asked at all (the pass above started any reading due).
  if (const auto& reason = part(kListsPart).reason; reason && !refreshing()) lists_unread(*reason);
}

}  // namespace panes::printers
