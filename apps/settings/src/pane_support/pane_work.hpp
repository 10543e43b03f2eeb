#pragma once
// The one way a pane starts work on a worker thread, beside the change ledger that judges its
// readings.
//
// - `start_change(key, job, finish)`: a change. Its key is recorded in the pane's ledger before
//   the worker starts and ends when its result is taken on the interface thread, just before
//   `finish` sees it; when the pane is dropped first, it ends once the worker returns. So no
//   reading that began before that end is ever drawn over the change, and "a change of X runs"
//   is a ledger query, never a flag of the pane's own.
// - `start_reading(job, finish)`: a reading. The ledger's mark is taken before the worker starts
//   and handed to `finish` with the result, which asks the ledger whether the reading still
//   applies.
// - `start_task(job, finish)`: work that neither changes nor reads what the pane shows (a dialog
//   that asks the person, a page handed to the browser).
// - `wait(key, operation_key)`: a request that meets a running change of the same target is
//   answered in one place: when that change ends, the outcome its `finish` returns is published
//   under every operation key waiting on it.
//
// Each job runs on a worker of its own that owns what it captured, wakes the interface loop once
// its result is in, and never lets an exception out: a job that throws, or whose worker could not
// be started, gives `finish` the failure of `workers::failure_message` (so a job returns an
// expected, or a tuple or pair of them). `finish` runs on the interface thread, at the pane's
// `take_results`, with the pane's context (its control document, say). Only the interface thread
// calls in here.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/channel.hpp"
#include "pane_support/change_ledger.hpp"
#include "pane_support/work_place.hpp"
#include "pane_support/workers.hpp"
#include "zorv_ui/wake/wake.hpp"

namespace settings_app {

template <class... Context>
class PaneWork {
 public:
  using Mark = ChangeLedger::Mark;
  // Publishes `outcome` under `operation_key` (only while that key runs, as the pane's status cell does).
  using Publish = std::function<void(const std::string& operation_key, const ChangeOutcome& outcome)>;

  // `ledger` is the pane's (shared with a predecessor whose work was handed over), `owner` the
  // pane itself; `spawner` starts the workers (tests hand in their own).
  PaneWork(std::shared_ptr<ChangeLedger> ledger, const void* owner,
           workers::Spawner spawner = workers::Spawner(&workers::spawn))
      : m_ledger(std::move(ledger)), m_owner(owner), m_spawner(std::move(spawner)) {}
  // A change still running outlives the pane: the ledger, shared with the pane's successor,
  // holds it until its worker returns, so a reading taken meanwhile is read again after it.
  ~PaneWork() {
    for (const Pending& pending : m_pending) {
      if (pending.key) m_ledger->outlive(*pending.key, pending.returned);
    }
    m_ledger->release(m_owner);
  }
  PaneWork(const PaneWork&) = delete;
  PaneWork& operator=(const PaneWork&) = delete;

  // The loop a worker wakes once its result is in; none wakes nothing.
  void set_wake(std::optional<zorv_ui::wake::WakeHandle> wake) { m_wake = std::move(wake); }
  void set_publish(Publish publish) { m_publish = std::move(publish); }

  [[nodiscard]] ChangeLedger& ledger() const { return *m_ledger; }
  [[nodiscard]] const std::shared_ptr<ChangeLedger>& shared_ledger() const { return m_ledger; }
  [[nodiscard]] bool running(std::string_view key) const { return m_ledger->running(key); }
  // True while a job's result has not been taken yet.
  [[nodiscard]] bool busy() const { return !m_pending.empty(); }
  // True while a change's result has not been taken yet.
  [[nodiscard]] bool changing() const {
    return std::any_of(m_pending.begin(), m_pending.end(), [](const Pending& p) { return p.key.has_value(); });
  }

  // Starts the change `key` (named `words` to a person) with `job` on a worker; `finish(result,
  // context...)` sees its result once the key has ended, and may return the change's outcome
  // (a `ChangeOutcome`, or an optional of one) for the requests waiting on it. False, starting
  // nothing, while a change of `key` runs.
  template <class Job, class Finish>
  bool start_change(std::string key, Job job, Finish finish, std::string words = {}) {
    using Result = std::invoke_result_t<Job&>;
    if (!m_ledger->start(key, m_owner, std::move(words))) return false;
    start(std::move(key), std::move(job),
          [finish = std::move(finish)](Result result, Context... context) mutable -> std::optional<ChangeOutcome> {
            if constexpr (std::is_void_v<std::invoke_result_t<Finish&, Result, Context...>>) {
              finish(std::move(result), context...);
              return std::nullopt;
            } else {
              return std::optional<ChangeOutcome>(finish(std::move(result), context...));
            }
          });
    return true;
  }

  // Starts a reading with `job` on a worker; `finish(result, mark, context...)` sees its result
  // with the ledger's mark taken now, before the worker starts.
  template <class Job, class Finish>
  void start_reading(Job job, Finish finish) {
    using Result = std::invoke_result_t<Job&>;
    start(std::nullopt, std::move(job),
          [mark = m_ledger->mark(), finish = std::move(finish)](Result result, Context... context) mutable
          -> std::optional<ChangeOutcome> {
            finish(std::move(result), mark, context...);
            return std::nullopt;
          });
  }

  // Starts work that is neither a change nor a reading; `finish(result, context...)` sees its result.
  template <class Job, class Finish>
  void start_task(Job job, Finish finish) {
    using Result = std::invoke_result_t<Job&>;
    start(std::nullopt, std::move(job),
          [finish = std::move(finish)](Result result, Context... context) mutable -> std::optional<ChangeOutcome> {
            finish(std::move(result), context...);
            return std::nullopt;
          });
  }

  // Has the request `operation_key` wait on the running change `key`; false when none runs.
  bool wait(std::string_view key, std::string operation_key) {
    return m_ledger->wait(key, std::move(operation_key));
  }

  // Takes every result that is in, in the order the jobs ended: a change's key ends first, then
  // its `finish` runs, then its outcome is published under the keys that waited on it.
  void take_results(Context... context) {
    while (auto id = m_done.second.try_recv()) {
      auto it = std::find_if(m_pending.begin(), m_pending.end(), [&](const Pending& p) { return p.id == *id; });
      if (it == m_pending.end()) continue;
      Pending pending = std::move(*it);
      m_pending.erase(it);
      std::vector<std::string> waiting;
      if (pending.key) waiting = m_ledger->finish(*pending.key);
      const std::optional<ChangeOutcome> outcome = pending.apply(context...);
      if (!m_publish) continue;
      for (const std::string& operation_key : waiting) {
        m_publish(operation_key, outcome.value_or(ChangeOutcome{false, std::string(kChangeEndedUntold)}));
      }
    }
  }

 private:
  struct Pending {
    std::uint64_t id;
    std::optional<std::string> key;
    std::move_only_function<std::optional<ChangeOutcome>(Context...)> apply;
    // Set by the worker once the job returned, for a ledger that outlives the pane.
    std::shared_ptr<std::atomic<bool>> returned = std::make_shared<std::atomic<bool>>(false);
  };

  // Runs `job` on a worker; `apply(result, context...)` takes its result on the interface thread,
  // after `key` (when given) has ended.
  template <class Job, class Apply>
  void start(std::optional<std::string> key, Job job, Apply apply) {
    using Result = std::invoke_result_t<Job&>;
    auto slot = std::make_shared<std::optional<Result>>();
    const std::uint64_t id = ++m_next;
    const bool change = key.has_value();
    m_pending.push_back(Pending{id, std::move(key),
                                [slot, apply = std::move(apply)](Context... context) mutable {
                                  return apply(std::move(**slot), context...);
                                }});
    // A change's worker keeps the ledger alive: a pane opened after this one was dropped finds the
    // change still running there.
    std::shared_ptr<ChangeLedger> keep = change ? m_ledger : nullptr;
    launch(id, std::move(slot), std::move(job), m_pending.back().returned, std::move(keep));
  }

  // The worker writes the result into `slot` before it sends the job's id; the channel's lock
  // orders that write before the interface thread reads it.
  template <class Result, class Job>
  void launch(std::uint64_t id, std::shared_ptr<std::optional<Result>> slot, Job job,
              std::shared_ptr<std::atomic<bool>> returned, std::shared_ptr<ChangeLedger> keep) {
    const bool started =
        m_spawner(std::nullopt, [slot, id, job = std::move(job), tx = m_done.first, wake = m_wake, returned,
                                 keep = std::move(keep)]() mutable {
          try {
            slot->emplace(job());
          } catch (const std::exception& e) {
            slot->emplace(workers::failure_message<Result>(e.what()));
          } catch (...) {
            slot->emplace(workers::failure_message<Result>("unknown error"));
          }
          returned->store(true, std::memory_order_release);
          (void)tx.send(id);
          if (wake) wake->wake();
        });
    if (started) return;
    // Answered as failed at the next `take_results`, as any other result.
    slot->emplace(workers::failure_message<Result>(std::string(kNoWorkerStarted)));
    returned->store(true, std::memory_order_release);
    (void)m_done.first.send(id);
  }

  std::shared_ptr<ChangeLedger> m_ledger;
  const void* m_owner;
  workers::Spawner m_spawner;
  std::optional<zorv_ui::wake::WakeHandle> m_wake;
  Publish m_publish;
  std::pair<base::Sender<std::uint64_t>, base::Receiver<std::uint64_t>> m_done = base::channel<std::uint64_t>();
  std::vector<Pending> m_pending;
  std::uint64_t m_next = 0;
};

}  // namespace settings_app
