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
                  .spawn = [](std::string name, std::move_only_function<void()> body) {
                    return workers::spawn(std::move(name), std::move(body));
                  },
                  .now = [] { return std::chrono::steady_clock::now(); },
                  .wake = zorv_ui::wake::WakeHandle::create(),
                  .watch = [](std::string name, std::move_only_function<void()> body) {
                    return workers::spawn(std::move(name), std::move(body));
                  },
                  .listed = [](const std::vector<printing::PrintQueue>& queues,
                               const std::vector<printing::PrintJob>& jobs) {
                    settings_app::printer_listing::store({queues, jobs});
                  },
                  .cached = [] { return settings_app::printer_listing::last_read(); }};
}

// ---- the pane ----

PrintersPane::PrintersPane(Services services)
    : m_services(std::move(services)),
      m_doc(control_doc::new_document()),
      m_status(local_state::new_status()),
      m_intent(local_state::new_intent()) {
  if (!m_services.now) m_services.now = [] { return std::chrono::steady_clock::now(); };
  m_last_refresh = m_services.now();
  // What the program read last is drawn until this pane's own reading ends: a pane opened while
  // the print service hangs still shows the queues, with why they may be stale.
  if (m_services.cached) {
    if (auto cached = m_services.cached()) {
      m_queues.last = std::move(cached->queues);
      m_jobs.last = std::move(cached->jobs);
    }
  }
  start_status_worker();
}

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
  const auto found = m_item_failures.find(item);
  if (found == m_item_failures.end()) return std::nullopt;
  return found->second;
}

void PrintersPane::drop_contradicted_failures() {
  if (!m_queues.last) return;
  std::erase_if(m_item_failures, [&](const auto& entry) {
    const auto change = m_failed_changes.find(entry.first);
    if (change == m_failed_changes.end() || change->second.kind != Change::Kind::set_enabled) return false;
    const auto queue = std::ranges::find_if(*m_queues.last, [&](const printing::PrintQueue& q) {
      return q.name == change->second.target;
    });
    if (queue == m_queues.last->end()) return false;
    const bool paused = queue->state == printing::QueueState::paused;
    return paused != change->second.enabled;
  });
}

std::optional<Item> PrintersPane::changing_item() const {
  if (!m_change_rx || !m_change) return std::nullopt;
  return item_of(*m_change);
}

PrintersPane::~PrintersPane() {
  stop_watch();
  m_ledger->release(this);
}

void PrintersPane::start_watch() {
  auto watch = std::make_shared<StatusWatch>();
  watch->mark = m_ledger->mark();
  watch->shown = shown_status();
  // Each reading starts an interval after the results of the one before arrived, however long a
  // reading takes: a slow service is not asked back to back. The first follows the pane's last.
  auto body = [watch, backend = m_services.backend, wake = m_services.wake, now = m_services.now,
               next = m_last_refresh + kRefreshInterval]() mutable {
    std::unique_lock lock(watch->mutex);
    const auto ended = [&] { return watch->stop || (wake && wake->is_shut_down()); };
    for (;;) {
      while (!ended() && now() < next) {
        // The pane's clock decides; the wait only bounds how late it is looked at.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - now());
        watch->stopped.wait_for(lock, std::clamp(left, std::chrono::milliseconds(1), kWatchTick));
      }
      if (ended()) return;
      const std::uint64_t started_at = watch->mark;
      lock.unlock();
      StatusMessage reading;
      try {
        reading = workers::printer_status(backend);
      } catch (const std::exception& e) {
        reading = workers::failure_message<StatusMessage>(std::string("printer status failed: ") + e.what());
      }
      lock.lock();
      next = now() + kRefreshInterval;
      // A reading equal to what the pane shows changes nothing: the window is left asleep. What
      // the pane shows is the pane's to say, so a reading it did not draw is offered again.
      if (watch->stop || (watch->shown && *watch->shown == reading)) continue;
      watch->fresh = std::move(reading);
      watch->fresh_mark = started_at;
      if (wake) wake->wake();
    }
  };
  bool started = false;
  try {
    // Named as every status reading's worker is: what it runs is the same reading.
    started = m_services.watch(std::string(workers::kPrinterStatusThread), std::move(body));
  } catch (const std::exception& e) {
    base::log::warn("printer status watcher not started", {.op = "printer_watch", .error = e.what()});
  }
  if (started) {
    // The watch also ends with the loop, whether or not the pane is still there to stop it.
    if (m_services.wake) {
      m_services.wake->on_shut_down(watch, [weak = std::weak_ptr<StatusWatch>(watch)] {
        if (const auto w = weak.lock()) {
          {
            const std::lock_guard lock(w->mutex);
            w->stop = true;
          }
          w->stopped.notify_all();
        }
      });
    }
    m_watch = std::move(watch);
  } else {
    // The pane wakes itself for each refresh instead.
    m_watch_failed = true;
  }
}

void PrintersPane::stop_watch() {
  if (!m_watch) return;
  {
    const std::lock_guard lock(m_watch->mutex);
    m_watch->stop = true;
  }
  m_watch->stopped.notify_all();
  m_watch.reset();
}

void PrintersPane::attach_intent_cell(settings_app::IntentCell cell) {
  m_intent = std::move(cell);
  m_intent_attached = true;
}

void PrintersPane::attach_status_cell(settings_app::StatusCell cell) { m_status = std::move(cell); }

namespace {

// Runs `job` on a worker through the pane's spawner: the result (a thrown job's text as a
// failure) is sent, then the UI loop is woken.
template <class Message, class Job>
std::optional<base::Receiver<Message>> start_worker(const Services& services, std::string_view name,
                                                    std::string what, Job job, std::string& spawn_error) {
  auto [tx, rx] = base::channel<Message>();
  auto body = [tx = std::move(tx), job = std::move(job), what = std::move(what), wake = services.wake]() mutable {
    workers::run_one_shot<Message>(
        tx, job, [&](const std::string& error) { return workers::failure_message<Message>(what + " failed: " + error); },
        wake);
  };
  bool started = false;
  try {
    started = services.spawn && services.spawn(std::string(name), std::move(body));
    if (!started) spawn_error = "no thread could be started";
  } catch (const std::exception& e) {
    spawn_error = e.what();
  }
  if (!started) return std::nullopt;
  return std::move(rx);
}

// Starts one of the pane's two readings through its starter in the workers, on the pane's
// spawner, with the pane's wake.
template <class Message, class Start>
std::optional<base::Receiver<Message>> start_reading(const Services& services, Start start, std::string& spawn_error) {
  auto [tx, rx] = base::channel<Message>();
  const workers::Spawner spawner = [spawn = services.spawn](std::optional<std::string> name,
                                                            std::move_only_function<void()> body) {
    return spawn && spawn(name.value_or(std::string()), std::move(body));
  };
  bool started = false;
  try {
    started = start(std::move(tx), spawner);
    if (!started) spawn_error = "no thread could be started";
  } catch (const std::exception& e) {
    spawn_error = e.what();
  }
  if (!started) return std::nullopt;
  return std::move(rx);
}

}  // namespace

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

void PrintersPane::start_status_worker() {
  if (!m_status_rx) {
    m_status_started_at = m_ledger->mark();
    std::string error;
    auto backend = m_services.backend;
    m_status_rx = start_worker<ListsMessage>(m_services, workers::kPrinterStatusThread, "printer status",
                                             [backend] { return read_lists(*backend); }, error);
    request_rebuild();
    if (!m_status_rx) {
      const std::string why = fmt::format(fmt::runtime(outcome_text::kReadingNotStarted), error);
      m_queues.take(std::unexpected(why));
      m_jobs.take(std::unexpected(why));
      end_request(std::exchange(m_refresh_key, std::nullopt), false,
                  fmt::format("Could not start printer status worker: {}", error));
      // The next try waits for the periodic refresh, not the next pass.
      m_last_refresh = m_services.now();
    }
  }
  // The scanners are searched beside the lists, on a worker of their own: a Refresh ends with
  // the queues and jobs, however long a scanner takes to answer.
  start_scanners_reading();
}

void PrintersPane::start_scanners_reading() {
  if (m_scanners_rx) return;
  std::string error;
  auto backend = m_services.backend;
  m_scanners_rx = start_worker<ScannersResult>(m_services, kScannersThread, "scanner search",
                                               [backend] { return backend->scanners(); }, error);
  if (!m_scanners_rx) {
    m_scanners.take(std::unexpected(fmt::format(fmt::runtime(outcome_text::kReadingNotStarted), error)));
    request_rebuild();
  }
}

void PrintersPane::start_lists_reading() {
  if (m_lists_rx) return;
  m_lists_started_at = m_ledger->mark();
  std::string error;
  auto backend = m_services.backend;
  m_lists_rx = start_worker<ListsMessage>(m_services, workers::kPrinterStatusThread, "printer status",
                                          [backend] { return read_lists(*backend); }, error);
  if (!m_lists_rx && m_awaiting_listing) {
    const auto key = actions::printer_operation_key(*std::exchange(m_awaiting_listing, std::nullopt));
    end_request(key, false, fmt::format("Could not start printer status worker: {}", error));
  }
}

void PrintersPane::start_discovery() {
  if (m_discovery_rx) return;
  std::string error;
  m_discovery_rx = start_reading<DiscoveryMessage>(
      m_services,
      [&](base::Sender<DiscoveryMessage> tx, const workers::Spawner& spawner) {
        return workers::start_printer_discovery(m_services.backend, std::move(tx), m_services.wake, spawner);
      },
      error);
  request_rebuild();
  if (!m_discovery_rx) {
    m_discovery_failure = fmt::format("Could not start printer discovery: {}", error);
    end_request(std::exchange(m_discover_key, std::nullopt), false, *m_discovery_failure);
    request_rebuild();
  }
}

void PrintersPane::start_change(Change change, std::optional<std::string> request_key) {
  // What an earlier change came to is no word on this one.
  m_change_line.reset();
  std::string error;
  auto backend = m_services.backend;
  m_change_rx = start_worker<ChangeMessage>(
      m_services, "zorv-printer-op", "printer operation",
      [backend, change]() -> ChangeMessage {
        const auto perform = [&]() -> OperationMessage {
          switch (change.kind) {
            case Change::Kind::add: return backend->add_driverless(change.target, change.name);
            case Change::Kind::set_default: return backend->set_default(change.target);
            case Change::Kind::set_enabled: return backend->set_enabled(change.target, change.enabled);
            case Change::Kind::remove_queue: return backend->remove_queue(change.target);
            case Change::Kind::cancel_job: return backend->cancel_job(change.target);
            case Change::Kind::retry_job: return backend->retry_job(change.target);
          }
          return std::unexpected(std::string("unknown printer operation"));
        };
        // One statement each: the order of arguments in a call is not fixed. A service that did
        // not answer within its time limit hangs: asking it for the lists would only wait out the
        // limit again before the outcome is told.
        auto outcome = perform();
        if (!outcome && printing::names_time_limit(outcome.error())) {
          // The request reached the service, which may act on it once it answers again.
          const std::string limit = outcome.error();
          return {std::unexpected(limit + std::string(outcome_text::kMayStillApply)),
                  QueuesResult(std::unexpected(limit)), JobsResult(std::unexpected(limit))};
        }
        auto [queues, jobs] = read_lists(*backend);
        return {std::move(outcome), std::move(queues), std::move(jobs)};
      },
      error);
  if (m_change_rx) {
    begin_change();
    m_change_key = std::move(request_key);
    m_change = std::move(change);
  } else {
    post_operation(std::unexpected(fmt::format("Could not start printer operation: {}", error)), request_key, change);
  }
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
  for (const auto& d : m_discovered) ids.push_back(d.identifier);
  return unique_item_keys(ids);
}

std::optional<zorv_ui::widget::Deadline> PrintersPane::next_wake_deadline() const {
  std::optional<zorv_ui::widget::Deadline> next = Widget::next_wake_deadline();
  // While a reading runs there is nothing to wake for: its worker wakes the loop when it sent,
  // and the next refresh counts from then. A deadline here would lie in the past for the whole
  // reading and spin the loop.
  if (m_status_rx || m_watch) return next;
  const auto refresh = zorv_ui::widget::Deadline::from(m_last_refresh + kRefreshInterval);
  if (!next || refresh < *next) next = refresh;
  return next;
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
