#pragma once
// How a pane runs its jobs off the interface thread: the program's runner starts a worker per
// job and wakes the interface once the job has ended, so what the job sent is taken up at once
// rather than at the next input; tests hand in a runner of their own that runs jobs when they
// choose.
#include <functional>
#include <optional>
#include <string>

namespace settings_app {

// False when the job could not be started (it is then dropped unrun).
using JobRunner = std::function<bool(std::move_only_function<void()> job)>;

// The program's runner; `thread_name` names each worker it starts.
[[nodiscard]] JobRunner worker_runner(std::optional<std::string> thread_name = std::nullopt);

}  // namespace settings_app
