#pragma once
// The place the root keeps for one pane for the whole run, and the one way that pane starts work.
//
// A pane's widget is built anew at each selection and dropped the moment another pane is shown, so
// nothing it started may be its own. The work place holds, from its first use to the program's end:
//
// - the change ledger: which changes run, the requests waiting on them, and the rule that a
//   reading begun before a change ended is never drawn over it;
// - the pane's workers: each job runs on a worker of its own that owns what it captured, and its
//   result comes back here, never to the instance that started it;
// - the presses waiting their turn: a change asked of a key whose change runs is kept under that
//   key, a newer one replacing one still waiting, and started once the running one has ended,
//   whether or not an instance of the pane exists then;
// - the lines that say what each control's change came to (`lines`), which every instance draws;
// - what a pane keeps between its instances (`kept`: a staged display layout, say);
// - the files it watches for the run (`watch`): a file another program changes (a monitor plugged
//   in) is told to whichever instance is shown, with no job kept busy for it.
//
// Three kinds of job:
// - `change(key, job, finish, words)`: changes the device or a file. Its `finish(result, pane,
//   doc)` runs on the interface thread once the worker returned, whether or not an instance is
//   attached (`pane` and `doc` null then), and says what the change came to: it puts its lines in
//   `lines()` and may return a `ChangeOutcome` (or an optional of one) for the requests that wait
//   on it. What only an instance keeps it gives `pane`, when there is one; the ledger has every
//   instance read again once the change has ended.
// - `reading(key, job, finish)`: reads what the pane draws; only the pane base starts one, for a
//   part the pane declared (`ReadingKey`). `finish(result, mark, pane, doc)` runs only with an
//   instance attached; with none the result is dropped, as the next instance reads afresh.
// - `task(job, finish)`: work that neither changes nor reads what the pane shows (a chooser, a page
//   handed to the browser); `finish(result, pane, doc)` runs only with an instance, as a reading's.
//
// A pane takes the results of its jobs at its pass (`PaneWidget::sync_view` does so for every
// pane); the root takes those of the panes not shown at each of its own passes. A job that throws,
// or whose worker could not be started, gives its finish `workers::failure_message`. Only the
// interface thread calls in here.
#include <algorithm>
#include <any>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/channel.hpp"
#include "collab_doc/document.hpp"
#include "pane_support/change_ledger.hpp"
#include "pane_support/operation_state.hpp"
#include "pane_support/pane.hpp"
#include "pane_support/pane_widget.hpp"
#include "pane_support/status_slot.hpp"
#include "pane_support/workers.hpp"
#include "zorv_ui/wake/wake.hpp"
#include "zorv_ui/widget/types.hpp"
#include "zorv_ui/widget/widget.hpp"

namespace settings_app {

// What a change came to, in the words of the requests that waited on it.
struct ChangeOutcome {
  bool succeeded = false;
  std::string message;
  bool operator==(const ChangeOutcome&) const = default;
};

inline constexpr std::string_view kNoWorkerStarted = "no worker thread could be started";
// The slot of `WorkPlace::lines` for what the pane as a whole was last asked (a save of one of its
// preferences): drawn on the pane's status line, by whichever instance is shown.
inline constexpr std::string_view kPaneLine = "pane";
// The outcome of a request that waited on a change whose `finish` said nothing of it.
inline constexpr std::string_view kChangeEndedUntold = "the change this request waited on ended without an outcome";

struct WorkPlaceTesting;

// What starts a reading of the pane's place. Only the pane base makes one, for the parts a pane
// declares (`PaneWidget::add_part`), so every reading carries the parts' rules: drawn as not read
// until it answers, asked again while shown, its Refresh in its card. A pane that reads on its
// own does not build.
class ReadingKey {
  friend class PaneWidget;
  friend struct WorkPlaceTesting;
  ReadingKey() = default;
};

class WorkPlace {
 public:
  using Mark = ChangeLedger::Mark;
  // Publishes `outcome` under `operation_key`, only while that key runs (as the status cell does).
  using Publish = std::function<void(const std::string& operation_key, const ChangeOutcome& outcome)>;

  // `status` is the cell the requests this pane answers are marked running in; `spawner` starts
  // the workers (tests hand in their own).
  explicit WorkPlace(StatusCell status = local_state::new_status(),
                     workers::Spawner spawner = workers::Spawner(&workers::spawn));
  WorkPlace(const WorkPlace&) = delete;
  WorkPlace& operator=(const WorkPlace&) = delete;
  ~WorkPlace();

  // ---- what the place holds ----
  [[nodiscard]] ChangeLedger& ledger() { return m_ledger; }
  [[nodiscard]] const ChangeLedger& ledger() const { return m_ledger; }
  [[nodiscard]] bool running(std::string_view key) const { return m_ledger.running(key); }
  // The lines of the pane's controls; every instance draws them.
  [[nodiscard]] const std::shared_ptr<OutcomeSlots>& lines() const { return m_lines; }
  // The status cell requests are answered in; a pane attached to the application's cell hands it
  // here, so that its changes answer the requests the runner marked there.
  void publish_into(StatusCell status) { m_status = std::move(status); }
  [[nodiscard]] const StatusCell& status() const { return m_status; }
  // Tests start workers their own way.
  void set_spawner(workers::Spawner spawner) { m_spawner = std::move(spawner); }

  // A value the pane keeps between its instances, made on first use.
  template <class T>
  T& kept() {
    if (!m_kept.has_value()) m_kept.emplace<T>();
    return std::any_cast<T&>(m_kept);
  }
  [[nodiscard]] bool keeps_anything() const { return m_kept.has_value(); }
  void forget_kept() { m_kept.reset(); }

  // ---- the instance ----
  // The place a pane built now takes: the one of the innermost `Building` on this thread, else a
  // new place of its own (a pane built outside the root, in a test).
  [[nodiscard]] static std::shared_ptr<WorkPlace> for_new_pane();
  // While it lives, the panes built on this thread take `place`.
  class Building {
   public:
    explicit Building(std::shared_ptr<WorkPlace> place);
    ~Building();
    Building(const Building&) = delete;
    Building& operator=(const Building&) = delete;

   private:
    std::shared_ptr<WorkPlace> m_previous;
  };

  // Each instance attaches itself when it is built and detaches when it goes.
  void attach(PaneWidget& instance) {
    m_instance = &instance;
    m_shown->store(true);
  }
  void detach(const PaneWidget& instance) {
    if (m_instance != &instance) return;
    m_instance = nullptr;
    m_shown->store(false);
  }
  [[nodiscard]] PaneWidget* instance() const { return m_instance; }

  // ---- changes ----
  // Starts the change `key` (named `words` to a person) with `job` on a worker. Changes of one
  // `lane` (by default their key alone) run one at a time, in the order asked: while one runs, this
  // one is kept to start after those before it, in place of one of the same key kept before.
  // Answers whether it started now.
  template <class Pane, class Job, class Finish>
  bool change(std::string key, Job job, Finish finish, std::string words = {}, std::string lane = {}) {
    return change_on<Pane>({}, std::move(key), std::move(job), std::move(finish), std::move(words), std::move(lane));
  }
  // As `change`, with the job started by `spawner` instead of the place's own when its turn comes:
  // a change of a shared file goes on that file's writer then, behind every change of the file
  // asked before it, so the changes of one file are made in the order they started.
  template <class Pane, class Job, class Finish>
  bool change_on(workers::Spawner spawner, std::string key, Job job, Finish finish, std::string words = {},
                 std::string lane = {}) {
    if (lane.empty()) lane = key;
    auto start = [this, key, lane, words, spawner = std::move(spawner), job = std::move(job),
                  finish = std::move(finish)](std::vector<std::string> waiting) mutable {
      return start_change<Pane>(key, lane, std::move(job), std::move(finish), words, std::move(waiting), spawner);
    };
    if (!lane_busy(lane)) return start({});
    auto kept = std::ranges::find_if(m_queued, [&](const Queued& q) { return q.key == key; });
    if (kept != m_queued.end()) {
      // The value asked last is the one carried out; the requests that waited on the older one
      // are answered by the newer.
      kept->start = std::move(start);
      kept->words = std::move(words);
    } else {
      m_queued.push_back(Queued{key, lane, std::move(words), std::move(start), {}});
    }
    return false;
  }
  // A change of `key` waits its turn.
  [[nodiscard]] bool queued(std::string_view key) const {
    return std::ranges::any_of(m_queued, [&](const Queued& q) { return q.key == key; });
  }
  // A change of `lane` runs or waits its turn.
  [[nodiscard]] bool lane_busy(std::string_view lane) const;
  // The words of the change of `key` asked last: the one waiting its turn, else the running one.
  [[nodiscard]] std::optional<std::string> words_of(std::string_view key) const;
  // Drops the change of `key` still waiting its turn; the requests that waited on it wait on the
  // running change of `key`, or are answered as untold when none runs.
  void withdraw_queued(std::string_view key);

  // Whether a change here, running or waiting its turn, is to answer the request `operation_key`.
  [[nodiscard]] bool answers(std::string_view operation_key) const;

  // Has the request `operation_key` wait on the change of `key`: the one waiting its turn when
  // there is one, else the running one. False when neither is.
  bool wait(std::string_view key, std::string operation_key);
  // Called from a change's `finish`: the requests that waited on the change now ending wait on the
  // change of `key` instead (one the finish has just started, a save of what the change came to,
  // say), and are answered by it rather than by this finish. False, moving nothing, outside a
  // finish or when no change of `key` runs or waits its turn.
  bool pass_waiting_to(std::string_view key);

  // ---- presses waiting their turn ----
  // A window press of one of the pane's controls that waits for the pane's running change, kept
  // under its control: a newer press of the same control replaces a waiting older one. `order`
  // places it among the waiting presses of every pane.
  void hold_press(zorv_ui::widget::ControlInvocation press, std::uint64_t order);
  // The press that waited longest, with its order; none when none waits.
  [[nodiscard]] std::optional<std::uint64_t> first_press_order() const;
  [[nodiscard]] std::optional<zorv_ui::widget::ControlInvocation> take_first_press();
  [[nodiscard]] const std::vector<std::pair<std::uint64_t, zorv_ui::widget::ControlInvocation>>& held_presses() const {
    return m_presses;
  }

  // ---- readings and tasks ----
  template <class Pane, class Job, class Finish>
  void reading(ReadingKey /*key*/, Job job, Finish finish) {
    using Result = std::invoke_result_t<Job&>;
    start<Pane>(std::nullopt, std::move(job),
                [mark = m_ledger.mark(), finish = std::move(finish)](Result result, Pane* pane, collab_doc::Document* doc)
                    mutable -> std::optional<ChangeOutcome> {
                  if (pane != nullptr && doc != nullptr) finish(std::move(result), mark, *pane, *doc);
                  return std::nullopt;
                },
                /*needs_instance=*/true);
  }
  // A reading asked again on the pane's own time (a service that did not answer): its worker does
  // not ask the loop for a pass, and the root takes its answer between passes (`take_quiet`).
  // `finish(result, mark, pane, doc)` answers whether it changed what the pane draws; `doc` is the
  // pane's control document when the answer is taken at the pane's pass, else null. Only a change
  // makes the loop lay out and draw: a pane at rest asking an absent service draws nothing.
  template <class Pane, class Job, class Finish>
  void quiet_reading(ReadingKey /*key*/, Job job, Finish finish) {
    using Result = std::invoke_result_t<Job&>;
    start<Pane>(std::nullopt, std::move(job),
                [mark = m_ledger.mark(), finish = std::move(finish), this](Result result, Pane* pane,
                                                                            collab_doc::Document* doc) mutable
                -> std::optional<ChangeOutcome> {
                  if (pane != nullptr && finish(std::move(result), mark, *pane, doc)) m_quiet_changed = true;
                  return std::nullopt;
                },
                /*needs_instance=*/true, {}, /*quiet=*/true);
  }
  template <class Pane, class Job, class Finish>
  void task(Job job, Finish finish) {
    using Result = std::invoke_result_t<Job&>;
    start<Pane>(std::nullopt, std::move(job),
                [finish = std::move(finish)](Result result, Pane* pane, collab_doc::Document* doc) mutable
                -> std::optional<ChangeOutcome> {
                  if (pane != nullptr && doc != nullptr) finish(std::move(result), *pane, *doc);
                  return std::nullopt;
                },
                /*needs_instance=*/true);
  }

  // ---- watches ----
  // Watches `file` (an absolute path) under `id` from now to the end of the run; a later call for
  // the same `id` keeps the watch there is. A worker of the place's own waits for the kernel's word
  // and reads `look()` of the file then: only a change of what it reads counts, and wakes the loop
  // while an instance is attached. The watch is no job: the place is neither busy nor changing for
  // it, and the loop's shut-down or the place's end stops it. False when the kernel gives no watch
  // or no worker starts (not tried again); the pane then looks at the file on its passes only.
  bool watch(const std::string& id, const std::filesystem::path& file, std::function<std::string()> look);
  // Whether what the watch `id` reads may have changed since the last call.
  [[nodiscard]] bool take_watched(std::string_view id);

  // True while a job's result has not been taken yet.
  [[nodiscard]] bool busy() const { return !m_pending.empty(); }
  // True while a change's result has not been taken yet, or one waits its turn.
  [[nodiscard]] bool changing() const {
    return !m_queued.empty() ||
           std::ranges::any_of(m_pending, [](const Pending& p) { return p.key.has_value(); });
  }

  // ---- taking results ----
  // Takes every result that is in, in the order the jobs ended, with `pane` (the instance taking
  // them at its pass, and its control document) or none. A change's key ends first, then its
  // `finish` runs, then its outcome goes to the requests that waited on it, then a change of the
  // same key that waited its turn starts. True when a result was taken.
  bool take_results(PaneWidget* pane, collab_doc::Document* doc);
  // The root's take, after the shown pane's pass: the results no instance took at its pass, with
  // no instance (a reading waits for the attached instance's next pass).
  void take_unattended();
  // Between passes: takes the quiet readings that ended before any other result still untaken,
  // with the attached instance and no document. True when one changed what the pane draws, or
  // another result waits, so that a pass is due.
  bool take_quiet();

 private:
  struct Pending {
    std::uint64_t id;
    std::optional<std::string> key;
    bool needs_instance = false;
    bool quiet = false;
    std::move_only_function<std::optional<ChangeOutcome>(PaneWidget*, collab_doc::Document*)> apply;
  };
  struct Queued {
    std::string key;
    std::string lane;
    std::string words;
    std::move_only_function<bool(std::vector<std::string> waiting)> start;
    std::vector<std::string> waiting;
  };

  template <class Pane, class Job, class Finish>
  bool start_change(const std::string& key, const std::string& lane, Job job, Finish finish, const std::string& words,
                    std::vector<std::string> waiting, const workers::Spawner& spawner) {
    using Result = std::invoke_result_t<Job&>;
    if (!m_ledger.start(key, words)) return false;
    m_lanes.emplace_back(key, lane);
    for (std::string& operation_key : waiting) (void)m_ledger.wait(key, std::move(operation_key));
    start<Pane>(key, std::move(job),
                [finish = std::move(finish)](Result result, Pane* pane, collab_doc::Document* doc) mutable
                -> std::optional<ChangeOutcome> {
                  using Said = std::invoke_result_t<Finish&, Result, Pane*, collab_doc::Document*>;
                  if constexpr (std::is_void_v<Said>) {
                    finish(std::move(result), pane, doc);
                    return std::nullopt;
                  } else {
                    return std::optional<ChangeOutcome>(finish(std::move(result), pane, doc));
                  }
                },
                /*needs_instance=*/false, spawner);
    return true;
  }

  // Runs `job` on a worker; `apply(result, pane, doc)` takes its result on the interface thread,
  // after `key` (when given) has ended.
  template <class Pane, class Job, class Apply>
  void start(std::optional<std::string> key, Job job, Apply apply, bool needs_instance,
             const workers::Spawner& spawner = {}, bool quiet = false) {
    using Result = std::invoke_result_t<Job&>;
    auto slot = std::make_shared<std::optional<Result>>();
    const std::uint64_t id = ++m_next;
    m_pending.push_back(Pending{id, std::move(key), needs_instance, quiet,
                                [slot, apply = std::move(apply)](PaneWidget* pane, collab_doc::Document* doc) mutable {
                                  return apply(std::move(**slot), as_pane<Pane>(pane), doc);
                                }});
    launch(id, std::move(slot), std::move(job), spawner ? spawner : m_spawner, quiet);
  }

  template <class Pane>
  static Pane* as_pane(PaneWidget* pane);

  // The worker writes the result into `slot` before it sends the job's id; the channel's lock
  // orders that write before the interface thread reads it.
  template <class Result, class Job>
  void launch(std::uint64_t id, std::shared_ptr<std::optional<Result>> slot, Job job, const workers::Spawner& spawner,
              bool quiet) {
    const bool started = spawner(std::nullopt, [slot, id, job = std::move(job), tx = m_done.first, quiet,
                                                  wake = zorv_ui::wake::WakeHandle::create()]() mutable {
      try {
        slot->emplace(job());
      } catch (const std::exception& e) {
        slot->emplace(workers::failure_message<Result>(e.what()));
      } catch (...) {
        slot->emplace(workers::failure_message<Result>("unknown error"));
      }
      (void)tx.send(id);
      if (quiet) {
        wake.poke();
      } else {
        wake.wake();
      }
    });
    if (started) return;
    // Answered as failed at the next `take_results`, as any other result.
    slot->emplace(workers::failure_message<Result>(std::string(kNoWorkerStarted)));
    (void)m_done.first.send(id);
  }

  void publish(const std::string& operation_key, const ChangeOutcome& outcome);
  // Starts the first change kept in `lane`, once none of it runs.
  void start_queued(const std::string& lane);

  ChangeLedger m_ledger;
  std::shared_ptr<OutcomeSlots> m_lines = std::make_shared<OutcomeSlots>();
  StatusCell m_status;
  workers::Spawner m_spawner;
  PaneWidget* m_instance = nullptr;
  std::any m_kept;
  std::pair<base::Sender<std::uint64_t>, base::Receiver<std::uint64_t>> m_done = base::channel<std::uint64_t>();
  std::vector<Pending> m_pending;
  // Ended jobs whose results were not taken yet, in the order they ended.
  std::vector<std::uint64_t> m_ready;
  std::vector<Queued> m_queued;
  std::vector<std::pair<std::uint64_t, zorv_ui::widget::ControlInvocation>> m_presses;
  // The lane of each running change, by its key.
  std::vector<std::pair<std::string, std::string>> m_lanes;
  bool m_instance_took = false;
  // The requests waiting on the change whose `finish` runs now (`pass_waiting_to`).
  std::vector<std::string>* m_finishing_waiting = nullptr;
  // Set by a quiet reading's finish that changed what the pane draws.
  bool m_quiet_changed = false;
  // Passes of the root in a row in which the attached instance took nothing.
  int m_passes_untaken = 0;
  static constexpr int kPassesBeforeTakenUnattended = 3;
  std::uint64_t m_next = 0;
  // Whether an instance is attached, as the watches' workers see it.
  std::shared_ptr<std::atomic<bool>> m_shown = std::make_shared<std::atomic<bool>>(false);
  struct Watched;
  // The watches by id; a null one could not be started.
  std::map<std::string, std::unique_ptr<Watched>, std::less<>> m_watches;
};

template <class Pane, class Read, class Take>
void PaneWidget::add_part(PartSpec spec, Read read, Take take) {
  using Value = typename std::invoke_result_t<Read&>::value_type;
  constexpr bool quiet = std::is_invocable_r_v<bool, Take&, Value, Pane&, collab_doc::Document*>;
  static_assert(quiet || std::is_invocable_v<Take&, Value, Pane&, collab_doc::Document&>,
                "a part's take is take(value, pane, doc&), or bool take(value, pane, doc*) for a quiet part");
  const std::string id = spec.id;
  m_parts.add(
      std::move(spec),
      [id, read = std::move(read), take = std::move(take)](PaneWidget& self, std::uint64_t attempt) mutable {
        // What a reading that ended leaves: taken when the ledger judges it current; true when it
        // changed what the pane shows.
        auto ended = [id, attempt](std::expected<Value, std::string> value, ChangeLedger::Mark mark, Pane& pane,
                                   auto&& apply) -> bool {
          PaneWidget& base = pane;
          const PartState before = base.m_parts.state(id);
          bool shown = false;
          if (!value) {
            base.m_parts.ended(id, attempt, std::unexpected(std::move(value.error())), mark, base.m_parts.now());
          } else if (base.work().ledger().judge(mark) == ChangeLedger::Verdict::apply) {
            shown = apply(std::move(*value));
            base.m_parts.ended(id, attempt, {}, mark, base.m_parts.now());
          } else if (!before.read) {
            // A change ran or ended meanwhile, so what was read may predate it; but the part was
            // never read, and it says more than "Not read" (a pane opened during a long install or
            // pairing). It is read again once the changes have ended.
            shown = apply(std::move(*value));
            base.m_parts.ended(id, attempt, {}, mark, base.m_parts.now());
            base.m_parts.read_after_changes(id, attempt);
          } else {
            // A change ran or ended meanwhile: what was read may predate it.
            base.m_parts.read_after_changes(id, attempt);
          }
          const PartState& after = base.m_parts.state(id);
          return shown || after.read != before.read || after.failure != before.failure;
        };
        if constexpr (quiet) {
          self.work().quiet_reading<Pane>(
              ReadingKey{}, read, [ended, take](std::expected<Value, std::string> value, ChangeLedger::Mark mark, Pane& pane,
                                  collab_doc::Document* doc) mutable {
                const bool shown =
                    ended(std::move(value), mark, pane, [&](Value v) { return take(std::move(v), pane, doc); });
                if (shown) static_cast<PaneWidget&>(pane).request_rebuild();
                return shown;
              });
        } else {
          self.work().reading<Pane>(ReadingKey{}, read, [ended, take](std::expected<Value, std::string> value,
                                                        ChangeLedger::Mark mark, Pane& pane,
                                                        collab_doc::Document& doc) mutable {
            // A part that failed again the same way, or was judged stale, draws nothing new.
            const bool shown = ended(std::move(value), mark, pane, [&](Value v) {
              take(std::move(v), pane, doc);
              return true;
            });
            if (shown) static_cast<PaneWidget&>(pane).request_rebuild();
          });
        }
      },
      quiet);
  // Started at once: the pane's first frame already waits for it.
  m_parts.run(*this, work().ledger(), m_parts.now());
}

template <class Pane>
Pane* WorkPlace::as_pane(PaneWidget* pane) {
  if constexpr (std::is_same_v<Pane, PaneWidget>) {
    return pane;
  } else {
    return pane == nullptr ? nullptr : dynamic_cast<Pane*>(pane);
  }
}

}  // namespace settings_app
