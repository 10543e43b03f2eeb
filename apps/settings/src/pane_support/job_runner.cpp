/*
 * Runs each job through a worker spawned for it, then wakes the interface with a handle made once
 * per runner and copied into each job.
 */
#include "pane_support/job_runner.hpp"

#include <utility>

#include "pane_support/workers.hpp"
#include "zorv_ui/wake/wake.hpp"

namespace settings_app {

JobRunner worker_runner(std::optional<std::string> thread_name) {
  return [thread_name = std::move(thread_name),
          wake = zorv_ui::wake::WakeHandle::create()](std::move_only_function<void()> job) {
    return workers::spawn(thread_name, [job = std::move(job), wake]() mutable {
      job();
      wake.wake();
    });
  };
}

}  // namespace settings_app
