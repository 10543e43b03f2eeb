#pragma once
// The one rule between a pane's readings and its changes. Every change of a pane, started in the
// work place the root keeps for it (work_place.hpp), is started and ended here; every reading taken on a worker
// carries the mark taken when it began. A reading that began before a change of its pane ended,
// or while one runs, is stale: it may show the state from before that change, so it is never
// applied. When no change runs any more it is read again; while one runs, the reading is owed
// and the pane starts it once the last change has ended, after the finishing change applied its
// own fresh reading.
//
// A request that meets a running change of the same target waits on it: the change's entry holds
// the request's operation key, and the change's end hands those keys to whoever ends it, who
// publishes the change's outcome under each (the work place does).
//
// The ledger is the work place's, so it outlives every instance of the pane: a change runs here
// until its worker's result is taken, whichever instance is shown by then, and the first reading
// of an instance built meanwhile is judged against it too.
// Only the UI thread touches a ledger.
#include <cstdint>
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

  // Starts a change of `key`, called `words` when named to a person (the key itself when empty);
  // false, recording nothing, while a change of `key` runs.
  [[nodiscard]] bool start(std::string_view key, std::string words = {});
  // Ends the running change of `key` (nothing when none runs); the operation keys that waited on
  // it, in the order they came.
  std::vector<std::string> finish(std::string_view key);
  // Has the request `operation_key` wait on the running change of `key`; false when none runs.
  [[nodiscard]] bool wait(std::string_view key, std::string operation_key);
  // The words of the running change the request `operation_key` waits on; none when it waits on none.
  [[nodiscard]] std::optional<std::string> waited_on(std::string_view operation_key) const;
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
    std::string words;
    std::vector<std::string> waiting;
    bool named = false;  // started with words of its own
  };
  std::vector<Running> m_running;  // in the order they started
  Mark m_clock = 0;
  Mark m_last_end = 0;
  bool m_owed = false;
};

}  // namespace settings_app
