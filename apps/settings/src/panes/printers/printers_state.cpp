// Loading the Printers pane, its control ids, its backend and the workers it starts.
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "actions/operation_keys.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "lib/control_doc.hpp"
#include "panes/printers/printers_pane.hpp"
#include "panes/printers/printer_listing.hpp"
#include "pane_support/workers.hpp"

namespace panes::printers {

namespace workers = settings_app::workers;

char item_key_char(char c) {
  c = base::text::ascii_lower(c);
  if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return c;
  return '_';
}

std::string item_key(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // One "_" per character: the continuation bytes of a UTF-8 sequence add nothing.
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
    out.push_back(item_key_char(c));
  }
  return out;
}

std::vector<std::string> unique_item_keys(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  std::map<std::string, int> seen;
  out.reserve(texts.size());
  for (const auto& text : texts) {
    std::string key = item_key(text);
    const int n = ++seen[key];
    out.push_back(n == 1 ? std::move(key) : fmt::format("{}~{}", key, n));
  }
  return out;
}

std::string queue_control_id(std::string_view action, std::string_view key) {
  return fmt::format("settings.printers.{}.{}", action, key);
}
std::string confirm_remove_control_id(std::string_view key) {
  return fmt::format("settings.printers.confirm_remove.{}", key);
}
std::string add_control_id(std::string_view key) { return fmt::format("settings.printers.add.{}", key); }
std::string job_control_id(std::string_view action, std::string_view key) {
  return fmt::format("settings.printers.job.{}.{}", action, key);
}

Item item_of(const Change& change) {
  switch (change.kind) {
    case Change::Kind::add: return {Item::Kind::found, change.target};
    case Change::Kind::cancel_job:
    case Change::Kind::retry_job: return {Item::Kind::job, change.target};
    case Change::Kind::set_default:
    case Change::Kind::set_enabled:
    case Change::Kind::remove_queue: return {Item::Kind::queue, change.target};
  }
  return {Item::Kind::queue, change.target};
}

std::string failure_line(const Change& change, std::string_view error) {
  std::string_view what = "change";
  switch (change.kind) {
    case Change::Kind::add: what = "add"; break;
    case Change::Kind::set_default: what = "make default"; break;
    case Change::Kind::set_enabled: what = change.enabled ? "resume" : "pause"; break;
    case Change::Kind::remove_queue: what = "remove"; break;
    case Change::Kind::cancel_job: what = "cancel"; break;
    case Change::Kind::retry_job: what = "retry"; break;
  }
  return fmt::format("Could not {}: {}", what, error);
}

// ---- the platform backend ----

QueuesResult PlatformBackend::queues() const { return printing::queues(); }
JobsResult PlatformBackend::jobs() const { return printing::jobs(); }
DiscoveryMessage PlatformBackend::discover_driverless() const { return printing::discover_driverless(); }
ScannersResult PlatformBackend::scanners() const { return printing::scanners(); }
OperationMessage PlatformBackend::add_driverless(std::string_view identifier, std::string_view name) const {
  return printing::add_driverless(identifier, name);
}
OperationMessage PlatformBackend::set_default(std::string_view queue) const { return printing::set_default(queue); }
OperationMessage PlatformBackend::set_enabled(std::string_view queue, bool enabled) const {
  return printing::set_enabled(queue, enabled);
}
OperationMessage PlatformBackend::remove_queue(std::string_view queue) const { return printing::remove_queue(queue); }
OperationMessage PlatformBackend::cancel_job(std::string_view id) const { return printing::cancel_job(id); }
OperationMessage PlatformBackend::retry_job(std::string_view id) const { return printing::retry_job(id); }

Services Services::real() {
  return Services{.backend = std::make_shared<const PlatformBackend>(),
                  .now = [] { return std::chrono::steady_clock::now(); },
                  .listed = [](const std::vector<printing::PrintQueue>& queues,
                               const std::vector<printing::PrintJob>& jobs) {
                    settings_app::printer_listing::store({queues, jobs});
                  },
                  .cached = [] { return settings_app::printer_listing::last_read(); }};
}

// ---- the pane ----

namespace {

// The queues, then the jobs. A service that did not answer for the queues would only wait out
// its limit again: the jobs take its error.
ListsMessage read_lists(const Backend& backend) {
  auto queues = backend.queues();
  auto jobs = !queues && printing::names_time_limit(queues.error()) ? JobsResult(std::unexpected(queues.error()))
                                                                     : backend.jobs();
  return {std::move(queues), std::move(jobs)};
}

}  // namespace


PrintersPane::PrintersPane(Services services)
    : m_services(std::move(services)),
      m_doc(control_doc::new_document()),
      m_status(local_state::new_status()),
      m_intent(local_state::new_intent()) {
  if (!m_services.now) m_services.now = [] { return std::chrono::steady_clock::now(); };
  parts().set_clock(m_services.now);
  // What the program read last is drawn until this pane's own reading ends: a pane opened while
  // the print service hangs still shows the queues, with why they may be stale.
  if (m_services.cached) {
    if (auto cached = m_services.cached()) {
      m_queues.last = std::move(cached->queues);
      m_jobs.last = std::move(cached->jobs);
    }
  }
  // Each list that could not be read is said on its own line, beside the last one listed; the
  // queues and jobs as a part fail only when they could not be asked at all.
  add_part<PrintersPane>(
      settings_app::PartSpec{.id = std::string(kListsPart), .what = "Printers", .every = kRefreshInterval},
      [backend = m_services.backend]() -> std::expected<ListsMessage, std::string> { return read_lists(*backend); },
      [](ListsMessage message, PrintersPane& pane, collab_doc::Document*) {
        auto& [queues, jobs] = message;
        return pane.take_status(std::move(queues), std::move(jobs));
      });
  add_part<PrintersPane>(
      settings_app::PartSpec{.id = std::string(kScannersPart), .what = "Scanners", .every = kRefreshInterval},
      [backend = m_services.backend] { return backend->scanners(); },
      [](std::vector<printing::Scanner> scanners, PrintersPane& pane, collab_doc::Document*) {
        return pane.take_scanners(std::move(scanners));
      });
}

PrintersPane::~PrintersPane() = default;

namespace {
template <class T>
const std::vector<T>& listed_or_none(const settings_app::ReadState<std::vector<T>>& state) {
  static const std::vector<T> none;
  return state.last ? *state.last : none;
}
}  // namespace

const std::vector<printing::PrintQueue>& PrintersPane::queues() const { return listed_or_none(m_queues); }
const std::vector<printing::PrintJob>& PrintersPane::jobs() const { return listed_or_none(m_jobs); }
const std::vector<printing::Scanner>& PrintersPane::scanners() const { return listed_or_none(m_scanners); }

std::optional<std::string> PrintersPane::item_failure(const Item& item) const {
  const auto& failures = kept().item_failures;
  const auto found = failures.find(item);
  if (found == failures.end()) return std::nullopt;
  return found->second;
}

void Kept::drop_contradicted_failures(const std::vector<printing::PrintQueue>& queues) {
  std::erase_if(item_failures, [&](const auto& entry) {
    const auto change = failed_changes.find(entry.first);
    if (change == failed_changes.end() || change->second.kind != Change::Kind::set_enabled) return false;
    const auto queue = std::ranges::find_if(queues, [&](const printing::PrintQueue& q) {
      return q.name == change->second.target;
    });
    if (queue == queues.end()) return false;
    const bool paused = queue->state == printing::QueueState::paused;
    return paused != change->second.enabled;
  });
}

std::optional<Item> PrintersPane::changing_item() const {
  for (const auto& [key, asked] : kept().asked) {
    if (work().running(key)) return item_of(asked.first);
  }
  return std::nullopt;
}

bool PrintersPane::item_asked(const Item& item) const {
  return std::ranges::any_of(kept().asked, [&](const auto& entry) { return item_of(entry.second.first) == item; });
}

void PrintersPane::attach_intent_cell(settings_app::IntentCell cell) {
  m_intent = std::move(cell);
  m_intent_attached = true;
}

void PrintersPane::attach_status_cell(settings_app::StatusCell cell) {
  m_status = cell;
  // The changes of the place answer the requests the runner marked in this cell.
  work().publish_into(std::move(cell));
}

std::string change_key(const Change& change) {
  switch (change.kind) {
    case Change::Kind::add: return fmt::format("printers.add.{}", change.target);
    case Change::Kind::set_default: return "printers.default";
    case Change::Kind::set_enabled: return fmt::format("printers.enabled.{}", change.target);
    case Change::Kind::remove_queue: return fmt::format("printers.remove.{}", change.target);
    case Change::Kind::cancel_job: return fmt::format("printers.cancel.{}", change.target);
    case Change::Kind::retry_job: return fmt::format("printers.retry.{}", change.target);
  }
  return "printers.change";
}

std::optional<bool> PrintersPane::asked_enabled(std::string_view queue) const {
  const auto& asked = kept().asked;
  const auto found = asked.find(change_key({.kind = Change::Kind::set_enabled, .target = std::string(queue)}));
  if (found == asked.end()) return std::nullopt;
  return found->second.first.enabled;
}

namespace {

std::string change_words(const Change& change) {
  switch (change.kind) {
    case Change::Kind::add: return fmt::format("adding the printer {}", change.name.empty() ? change.target : change.name);
    case Change::Kind::set_default: return fmt::format("making {} the default printer", change.target);
    case Change::Kind::set_enabled:
      return fmt::format("{} the printer {}", change.enabled ? "resuming" : "pausing", change.target);
    case Change::Kind::remove_queue: return fmt::format("removing the printer {}", change.target);
    case Change::Kind::cancel_job: return fmt::format("cancelling print job {}", change.target);
    case Change::Kind::retry_job: return fmt::format("retrying print job {}", change.target);
  }
  return "a printer change";
}

ChangeMessage perform_change(const Backend& backend, const Change& change) {
  const auto perform = [&]() -> OperationMessage {
    switch (change.kind) {
      case Change::Kind::add: return backend.add_driverless(change.target, change.name);
      case Change::Kind::set_default: return backend.set_default(change.target);
      case Change::Kind::set_enabled: return backend.set_enabled(change.target, change.enabled);
      case Change::Kind::remove_queue: return backend.remove_queue(change.target);
      case Change::Kind::cancel_job: return backend.cancel_job(change.target);
      case Change::Kind::retry_job: return backend.retry_job(change.target);
    }
    return std::unexpected(std::string("unknown printer operation"));
  };
  // One statement each: the order of arguments in a call is not fixed. A service that did not
  // answer within its time limit hangs: asking it for the lists would only wait out the limit
  // again before the outcome is told.
  auto outcome = perform();
  if (!outcome && printing::names_time_limit(outcome.error())) {
    // The request reached the service, which may act on it once it answers again.
    const std::string limit = outcome.error();
    return {std::unexpected(limit + std::string(outcome_text::kMayStillApply)), QueuesResult(std::unexpected(limit)),
            JobsResult(std::unexpected(limit))};
  }
  auto [queues, jobs] = read_lists(backend);
  return {std::move(outcome), std::move(queues), std::move(jobs)};
}

}  // namespace

void PrintersPane::start_status_worker() {
  // A reading that runs answers for itself; the scanners are searched beside the lists, so that a
  // Refresh ends with the queues and jobs however long a scanner takes to answer.
  parts().refresh(kListsPart);
  parts().refresh(kScannersPart);
}

void PrintersPane::start_discovery() {
  if (m_discovering) return;
  m_discovering = true;
  request_rebuild();
  work().task<PrintersPane>([backend = m_services.backend] { return workers::printer_discovery(backend); },
                            [](DiscoveryMessage message, PrintersPane& pane, collab_doc::Document&) {
                              pane.m_discovering = false;
                              pane.take_discovery(std::move(message));
                            });
}

void PrintersPane::start_change(Change change, std::optional<std::string> request_key) {
  std::string key = change_key(change);
  Kept& kept = this->kept();
  const std::uint64_t number = ++kept.next_asked;
  kept.asked.insert_or_assign(key, std::pair{change, number});
  std::string words = change_words(change);
  work().change<PrintersPane>(
      key, [backend = m_services.backend, change] { return perform_change(*backend, change); },
      [place = &work(), key, change, number, listed = m_services.listed](
          ChangeMessage message, PrintersPane* pane, collab_doc::Document*) -> settings_app::ChangeOutcome {
        Kept& kept = place->kept<Kept>();
        if (const auto asked = kept.asked.find(key); asked != kept.asked.end() && asked->second.second == number) {
          kept.asked.erase(asked);
        }
        auto& [outcome, queues, jobs] = message;
        // The lists go to the program's listing before the outcome is published: the caller's next
        // request is checked on what this change left. Lists that could not be read stay as they
        // were, and the outcome stands.
        if (pane != nullptr) {
          (void)pane->take_lists(queues, jobs);
        } else if (queues && jobs && listed) {
          listed(*queues, *jobs);
        }
        const Item item = item_of(change);
        if (outcome) {
          kept.item_failures.erase(item);
          kept.failed_changes.erase(item);
          // The pane shown draws what the change did in its rows; the next instance of a pane
          // left meanwhile also says that it went through.
          if (pane == nullptr) {
            place->lines()->put(std::string(settings_app::kPaneLine),
                                settings_app::StatusLine::info(std::string(outcome_text::kCompleted)));
          }
        } else {
          // Said in the row of what it acted on, by whichever instance is shown.
          base::log::warn("printer change failed", {.op = "printer_change", .error = outcome.error()});
          kept.item_failures[item] = failure_line(change, outcome.error());
          kept.failed_changes.insert_or_assign(item, change);
          // The lists read right after the change may show it carried out after all.
          if (pane != nullptr) {
            kept.drop_contradicted_failures(pane->queues());
          } else if (queues) {
            kept.drop_contradicted_failures(*queues);
          }
        }
        if (pane != nullptr) pane->request_rebuild();
        return {.succeeded = outcome.has_value(),
                .message = outcome ? std::string(outcome_text::kCompleted) : outcome.error()};
      },
      std::move(words), std::string(kChangeLane));
  if (request_key) (void)work().wait(key, std::move(*request_key));
  request_rebuild();
}

std::vector<std::string> PrintersPane::queue_keys() const {
  std::vector<std::string> names;
  for (const auto& q : queues()) names.push_back(q.name);
  return unique_item_keys(names);
}

std::vector<std::string> PrintersPane::job_keys() const {
  std::vector<std::string> ids;
  for (const auto& j : jobs()) ids.push_back(j.id);
  return unique_item_keys(ids);
}

std::vector<std::string> PrintersPane::discovered_keys() const {
  std::vector<std::string> ids;
  for (const auto& d : discovered()) ids.push_back(d.identifier);
  return unique_item_keys(ids);
}

std::unique_ptr<PrintersPane> load_state_with(Services services) {
  return std::make_unique<PrintersPane>(std::move(services));
}

std::unique_ptr<PrintersPane> load_state() { return load_state_with(Services::real()); }

std::unique_ptr<PrintersPane> attach_app_wake_slot(std::unique_ptr<PrintersPane> pane, settings_app::IntentCell intent) {
  if (pane) pane->attach_intent_cell(std::move(intent));
  return pane;
}

std::unique_ptr<PrintersPane> attach_app_operation_slot(std::unique_ptr<PrintersPane> pane,
                                                        settings_app::StatusCell status) {
  if (pane) pane->attach_status_cell(std::move(status));
  return pane;
}

std::unique_ptr<PrintersPane> load_attached(settings_app::IntentCell intent, settings_app::StatusCell status) {
  return attach_app_operation_slot(attach_app_wake_slot(load_state(), std::move(intent)), std::move(status));
}

}  // namespace panes::printers
