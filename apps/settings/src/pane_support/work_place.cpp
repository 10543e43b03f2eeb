#include "pane_support/work_place.hpp"

#include "base/file_watch.hpp"
#include "base/log.hpp"

namespace settings_app {

namespace {

constexpr std::string_view kWatchThread = "settings-watch";

// The place of the pane being built on this thread, set by `WorkPlace::Building`.
thread_local std::shared_ptr<WorkPlace> t_building;

}  // namespace

std::shared_ptr<WorkPlace> WorkPlace::for_new_pane() {
  if (t_building) return t_building;
  return std::make_shared<WorkPlace>();
}

WorkPlace::Building::Building(std::shared_ptr<WorkPlace> place) : m_previous(std::exchange(t_building, std::move(place))) {}

WorkPlace::Building::~Building() { t_building = std::move(m_previous); }

WorkPlace::WorkPlace(StatusCell status, workers::Spawner spawner)
    : m_status(std::move(status)), m_spawner(std::move(spawner)) {}

// A file watched for the run: the watch, shared with its worker, and the mark the worker sets.
struct WorkPlace::Watched {
  std::shared_ptr<base::FileWatch> watch;
  std::shared_ptr<std::atomic<bool>> changed;
};

// The workers own what they captured; what they send once the place is gone is dropped. A
// watch's worker ends with its wait.
WorkPlace::~WorkPlace() {
  for (auto& [id, watched] : m_watches) {
    if (watched) watched->watch->stop();
  }
}

bool WorkPlace::watch(const std::string& id, const std::filesystem::path& file, std::function<std::string()> look) {
  if (const auto there = m_watches.find(id); there != m_watches.end()) return there->second != nullptr;
  std::unique_ptr<Watched>& slot = m_watches[id];
  auto opened = base::FileWatch::open(file);
  if (!opened) {
    base::log::warn("a file is not watched", {.op = id, .error = opened.error()});
    return false;
  }
  auto watched = std::make_unique<Watched>(Watched{std::move(*opened), std::make_shared<std::atomic<bool>>(false)});
  const auto wake = zorv_ui::wake::WakeHandle::create();
  // The worker holds the watch and the mark too: both stay until the place and the worker are done.
  const bool started = workers::spawn(std::string(kWatchThread), [watch = watched->watch, changed = watched->changed,
                                                                    shown = m_shown, wake, look = std::move(look)] {
    // Every wake draws a frame, and a file may be shared with other programs: only a change of
    // what `look` reads counts, and only a shown pane's wakes the loop.
    std::string seen = look();
    while (watch->wait()) {
      std::string now = look();
      if (now == seen) continue;
      seen = std::move(now);
      changed->store(true);
      if (shown->load()) wake.wake();
    }
  });
  if (!started) {
    base::log::warn("a file is not watched", {.op = id, .error = std::string(kNoWorkerStarted)});
    return false;
  }
  // The wait ends with the loop too, so that the program's end never waits for a place it does
  // not destroy.
  wake.on_shut_down(watched->watch, [weak = std::weak_ptr<base::FileWatch>(watched->watch)] {
    if (const auto w = weak.lock()) w->stop();
  });
  slot = std::move(watched);
  return true;
}

bool WorkPlace::take_watched(std::string_view id) {
  const auto there = m_watches.find(id);
  return there != m_watches.end() && there->second && there->second->changed->exchange(false);
}

bool WorkPlace::lane_busy(std::string_view lane) const {
  return std::ranges::any_of(m_lanes, [&](const auto& running) { return running.second == lane; }) ||
         std::ranges::any_of(m_queued, [&](const Queued& q) { return q.lane == lane; });
}

std::optional<std::string> WorkPlace::words_of(std::string_view key) const {
  const auto kept = std::ranges::find_if(m_queued, [&](const Queued& q) { return q.key == key; });
  if (kept != m_queued.end()) return kept->words.empty() ? std::string(key) : kept->words;
  return m_ledger.words_of(key);
}

void WorkPlace::withdraw_queued(std::string_view key) {
  const auto it = std::ranges::find_if(m_queued, [&](const Queued& q) { return q.key == key; });
  if (it == m_queued.end()) return;
  std::vector<std::string> waiting = std::move(it->waiting);
  m_queued.erase(it);
  for (std::string& operation_key : waiting) {
    if (!m_ledger.wait(key, operation_key)) {
      publish(operation_key, ChangeOutcome{false, std::string(kChangeEndedUntold)});
    }
  }
}

bool WorkPlace::wait(std::string_view key, std::string operation_key) {
  const auto kept = std::ranges::find_if(m_queued, [&](const Queued& q) { return q.key == key; });
  if (kept != m_queued.end()) {
    if (std::ranges::find(kept->waiting, operation_key) == kept->waiting.end()) {
      kept->waiting.push_back(std::move(operation_key));
    }
    return true;
  }
  return m_ledger.wait(key, std::move(operation_key));
}

bool WorkPlace::pass_waiting_to(std::string_view key) {
  if (m_finishing_waiting == nullptr || (!running(key) && !queued(key))) return false;
  for (std::string& operation_key : *m_finishing_waiting) (void)wait(key, std::move(operation_key));
  m_finishing_waiting->clear();
  return true;
}

void WorkPlace::hold_press(zorv_ui::widget::ControlInvocation press, std::uint64_t order) {
  std::erase_if(m_presses, [&](const auto& held) { return held.second.control_id == press.control_id; });
  m_presses.emplace_back(order, std::move(press));
}

std::optional<std::uint64_t> WorkPlace::first_press_order() const {
  if (m_presses.empty()) return std::nullopt;
  return m_presses.front().first;
}

std::optional<zorv_ui::widget::ControlInvocation> WorkPlace::take_first_press() {
  if (m_presses.empty()) return std::nullopt;
  zorv_ui::widget::ControlInvocation press = std::move(m_presses.front().second);
  m_presses.erase(m_presses.begin());
  return press;
}

bool WorkPlace::answers(std::string_view operation_key) const {
  return m_ledger.waited_on(operation_key).has_value() ||
         std::ranges::any_of(m_queued, [&](const Queued& q) { return std::ranges::find(q.waiting, operation_key) != q.waiting.end(); });
}

void WorkPlace::publish(const std::string& operation_key, const ChangeOutcome& outcome) {
  (void)local_state::publish_outcome(m_status, operation_key, outcome.succeeded, outcome.message);
}

void WorkPlace::start_queued(const std::string& lane) {
  if (std::ranges::any_of(m_lanes, [&](const auto& running) { return running.second == lane; })) return;
  const auto it = std::ranges::find_if(m_queued, [&](const Queued& q) { return q.lane == lane; });
  if (it == m_queued.end()) return;
  Queued queued = std::move(*it);
  m_queued.erase(it);
  (void)queued.start(std::move(queued.waiting));
}

bool WorkPlace::take_results(PaneWidget* pane, collab_doc::Document* doc) {
  bool took = false;
  const bool attended = pane != nullptr && doc != nullptr;
  if (attended) m_instance_took = true;
  while (auto id = m_done.second.try_recv()) m_ready.push_back(*id);
  for (std::size_t i = 0; i < m_ready.size();) {
    const auto it = std::ranges::find_if(m_pending, [&](const Pending& p) { return p.id == m_ready[i]; });
    if (it == m_pending.end()) {
      m_ready.erase(m_ready.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    // A reading is for an instance: it waits for the attached one's pass, and goes with none.
    if (it->needs_instance && !attended && m_instance != nullptr) {
      ++i;
      continue;
    }
    Pending pending = std::move(*it);
    m_pending.erase(it);
    m_ready.erase(m_ready.begin() + static_cast<std::ptrdiff_t>(i));
    took = true;
    if (pending.needs_instance && !attended) continue;
    std::vector<std::string> waiting;
    std::string lane;
    if (pending.key) {
      waiting = m_ledger.finish(*pending.key);
      if (const auto running = std::ranges::find_if(m_lanes, [&](const auto& r) { return r.first == *pending.key; });
          running != m_lanes.end()) {
        lane = std::move(running->second);
        m_lanes.erase(running);
      }
    }
    m_finishing_waiting = pending.key ? &waiting : nullptr;
    const std::optional<ChangeOutcome> outcome = pending.apply(attended ? pane : nullptr, attended ? doc : nullptr);
    m_finishing_waiting = nullptr;
    for (const std::string& operation_key : waiting) {
      publish(operation_key, outcome.value_or(ChangeOutcome{false, std::string(kChangeEndedUntold)}));
    }
    if (pending.key) start_queued(lane);
  }
  return took;
}

bool WorkPlace::take_quiet() {
  while (auto id = m_done.second.try_recv()) m_ready.push_back(*id);
  m_quiet_changed = false;
  // Results are taken in the order their jobs ended: from the first that is not a quiet reading
  // on, they are the pass's.
  while (!m_ready.empty()) {
    const auto it = std::ranges::find_if(m_pending, [&](const Pending& p) { return p.id == m_ready.front(); });
    if (it == m_pending.end()) {
      m_ready.erase(m_ready.begin());
      continue;
    }
    if (!it->quiet || m_instance == nullptr) return true;
    Pending pending = std::move(*it);
    m_pending.erase(it);
    m_ready.erase(m_ready.begin());
    (void)pending.apply(m_instance, nullptr);
  }
  return std::exchange(m_quiet_changed, false);
}

void WorkPlace::take_unattended() {
  // What came in for a pane not shown is taken here.
  while (auto id = m_done.second.try_recv()) m_ready.push_back(*id);
  // The shown instance takes them at its own pass, with its document: a change's finish that
  // writes the keys it saved then does so before the pane next judges them. Only an instance
  // that has missed several passes in a row leaves them to be taken here.
  if (m_instance != nullptr) {
    if (std::exchange(m_instance_took, false)) {
      m_passes_untaken = 0;
      return;
    }
    if (m_ready.empty()) {
      m_passes_untaken = 0;
      return;
    }
    if (++m_passes_untaken < kPassesBeforeTakenUnattended) {
      zorv_ui::wake::WakeHandle::create().wake();
      return;
    }
  }
  m_passes_untaken = 0;
  // The shown instance reads what a change left at its next pass.
  if (take_results(nullptr, nullptr) && m_instance != nullptr) zorv_ui::wake::WakeHandle::create().wake();
}

}  // namespace settings_app
