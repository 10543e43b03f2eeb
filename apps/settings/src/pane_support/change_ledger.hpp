#pragma once
// The one rule between a pane's readings and its changes. Every change a pane starts, or that the
// root holds for it after a hand-over, is started and ended here; every reading taken on a worker
// carries the mark taken when it began. A reading that began before a change of its pane ended,
// or while one runs, is stale: it may show the state from before that change, so it is never
// applied. When no change runs any more it is read again; while one runs, the reading is owed
// and the pane starts it once the last change has ended, after the finishing change applied its
// own fresh reading.
//
// A request that meets a running change of the same target waits on it: the change's entry holds
// the request's operation key, and the change's end hands those keys to whoever ends it, who
// publishes the change's outcome under each (`pane_work` does).
//
// A pane built anew while its predecessor's change still runs shares that predecessor's ledger
// (`of_pane`), so the new pane's first reading is judged against it too. A change whose pane is
// dropped before its worker returned stays running here (`outlive`) until that worker returns:
// whatever the worker does to the device is still to come, and a reading taken meanwhile may
// predate it.
// Only the UI thread touches a ledger.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace settings_app {

class ChangeLedger {
 public:
  using Mark = std::uint64_t;
  enum class Verdict : std::uint8_t {
    apply,          // nothing changed since the reading began: take it
    read_again,     // a change ended meanwhile: drop it and start a new reading now
    after_changes,  // a change still runs: drop it; `take_due_reading` says when to read again
  };

  // The ledger shared by every live pane of that name; a new one once none holds it.
  [[nodiscard]] static std::shared_ptr<ChangeLedger> of_pane(std::string_view pane);

  // Starts a change of `key` for `owner` (the pane that runs it), called `words` when named to a
  // person (the key itself when empty); false, recording nothing, while a change of `key` runs.
  [[nodiscard]] bool start(std::string_view key, const void* owner = nullptr, std::string words = {});
  // Ends the running change of `key` (nothing when none runs); the operation keys that waited on
  // it, in the order they came.
  std::vector<std::string> finish(std::string_view key);
  // Has the request `operation_key` wait on the running change of `key`; false when none runs.
  [[nodiscard]] bool wait(std::string_view key, std::string operation_key);
  // The words of the running change the request `operation_key` waits on; none when it waits on none.
  [[nodiscard]] std::optional<std::string> waited_on(std::string_view operation_key) const;
  // Ends every change `owner` still runs. For a pane whose changes have no worker that says when
  // it returned; one that has says so through `outlive`.
  void release(const void* owner);
  // The running change of `key` no longer has a pane to end it: it ends once `returned` is set
  // (by its worker, once the job returned), at the next look of the ledger that may act on it.
  void outlive(std::string_view key, std::shared_ptr<const std::atomic<bool>> returned);
  [[nodiscard]] bool running(std::string_view key) const;
  [[nodiscard]] bool idle() const;
  // The change started first of those still running, in its words, to name it to a person.
  [[nodiscard]] std::optional<std::string> running_change() const;
  // The words of the running change the request `operation_key` waits on, else of the first
  // running change that was started with words; none when no running change was given any (its
  // key is no name for a person).
  [[nodiscard]] std::optional<std::string> named_work(std::string_view operation_key) const;
  // The words of the running change of `key`; none when none runs.
  [[nodiscard]] std::optional<std::string> words_of(std::string_view key) const;
  // The keys of the changes still running, in the order they started.
  [[nodiscard]] std::vector<std::string> running_keys() const;

  // Taken when a reading begins, on the UI thread, before the worker starts.
  [[nodiscard]] Mark mark() const { return m_clock; }
  // Whether a change has ended since `taken`: a reading taken then may show what it undid.
  [[nodiscard]] bool ended_since(Mark taken) const { return m_last_end > taken; }
  // What to do with a reading that began at `taken`.
  [[nodiscard]] Verdict judge(Mark taken);
  // True once when a reading was held back for running changes and none runs any more.
  [[nodiscard]] bool take_due_reading();
  // A reading not started because changes run is owed all the same: `take_due_reading` says when.
  void owe_reading() { m_owed = true; }

 private:
  struct Running {
    std::string key;
    const void* owner;
    std::string words;
    std::vector<std::string> waiting;
    bool named = false;  // started with words of its own
    // Set once the worker of a change that outlived its pane returned; none while a pane ends it.
    std::shared_ptr<const std::atomic<bool>> returned;
    [[nodiscard]] bool over() const { return returned && returned->load(std::memory_order_acquire); }
  };
  // Ends the changes that outlived their pane and whose workers have returned.
  void sweep();
  std::vector<Running> m_running;  // in the order they started
  Mark m_clock = 0;
  Mark m_last_end = 0;
  bool m_owed = false;
};

}  // namespace settings_app
