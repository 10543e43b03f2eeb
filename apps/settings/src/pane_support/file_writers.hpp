#pragma once
// One writer per file the program shares with other programs. Every change of such a file is a
// job queued on the file's writer: the jobs of one file run one at a time, in the order they were
// queued, each on the file as the jobs before it left it. So the last change asked is the one that
// stays, and a job that finds its value already stored judges that on the file as it is then.
//
// A job changes the file through the store's locked update (read, change, atomic replace under
// "<file>.lock", given up after the limit), and another program may hold that lock for the whole
// limit: the writer runs its jobs on a worker of its own, never on the interface thread. When a
// job gives up on a lock after the limit, the jobs already queued behind it fail at once with the
// same text (one try each, no second wait for the same holder); a job queued later tries afresh. The
// worker starts with the first job queued and ends when none is left, so the program's end waits
// for queued changes like for any worker (`workers::finish_workers`).
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "pane_support/job_runner.hpp"
#include "pane_support/workers.hpp"

namespace settings_app::file_writers {

enum class SharedFile : std::uint8_t {
  settings,            // settings.json, its "locale" and the sections other panes keep there
  shortcuts,           // shortcuts.json
  desktop_controls,    // desktop-controls.json
  mimeapps,            // mimeapps.list
  extension_defaults,  // the extension-defaults file beside it
  agent_providers,     // agent-providers.json
};

// "settings.json", ...: how texts name the file.
[[nodiscard]] std::string_view file_name(SharedFile file);

// Queues `job` on the file's writer. False when the writer's worker could not be started: the job
// is dropped unrun. A job that throws is logged and ends alone.
bool queue(SharedFile file, std::move_only_function<void()> job);

// Jobs queued on the file's writer that have not ended, the running one included.
[[nodiscard]] std::size_t unfinished(SharedFile file);

// A job runner (`JobRunner`) that queues on the file's writer and wakes the interface once each
// job has ended; a spawner (`workers::Spawner`) that queues the body, which wakes it itself.
[[nodiscard]] JobRunner runner(SharedFile file);
[[nodiscard]] workers::Spawner spawner(SharedFile file);

// Runs `change` on the file's writer and waits for its answer: for one step of a worker's own
// job, never for the interface thread, which must not wait behind a lock. What `change` throws is
// thrown here. Where no writer's worker can be started, `change` runs here.
template <class Change, class Result = std::invoke_result_t<Change&>>
Result through(SharedFile file, Change change) {
  auto answer = std::make_shared<std::promise<Result>>();
  std::future<Result> answered = answer->get_future();
  auto shared = std::make_shared<Change>(std::move(change));
  const bool queued = queue(file, [answer, shared] {
    try {
      if constexpr (std::is_void_v<Result>) {
        (*shared)();
        answer->set_value();
      } else {
        answer->set_value((*shared)());
      }
    } catch (...) {
      answer->set_exception(std::current_exception());
    }
  });
  if (!queued) return (*shared)();
  return answered.get();
}

}  // namespace settings_app::file_writers
