#pragma once
// Stand-ins for the Printers pane's tests: a print service held in memory, a work place whose
// spawner runs, holds or refuses workers, and a clock the test moves.
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "panes/printers/printers_pane.hpp"
#include "pane_support/work_place.hpp"
#include "pane_support/workers.hpp"
#include "zorv_ui/widget/widget.hpp"

namespace printers_test {

namespace printing = os_actions::printing;
using panes::printers::DiscoveryMessage;
using panes::printers::JobsResult;
using panes::printers::OperationMessage;
using panes::printers::QueuesResult;
using panes::printers::ScannersResult;

inline printing::PrintQueue queue(std::string name, printing::QueueState state = printing::QueueState::ready) {
  return printing::PrintQueue{.name = std::move(name), .accepting_jobs = true, .state = state};
}

inline printing::PrintJob job(std::string id, std::optional<printing::JobState> state = printing::JobState::printing) {
  return printing::PrintJob{.id = std::move(id), .queue = "Office", .state = state};
}

class FakeBackend final : public panes::printers::Backend {
 public:
  QueuesResult queues() const override {
    if (on_reading) on_reading();
    std::lock_guard lock(m);
    if (list_delay.count() > 0) std::this_thread::sleep_for(list_delay);
    return queue_list;
  }
  JobsResult jobs() const override {
    std::lock_guard lock(m);
    return job_list;
  }
  DiscoveryMessage discover_driverless() const override {
    std::lock_guard lock(m);
    return found;
  }
  ScannersResult scanners() const override {
    std::lock_guard lock(m);
    return scanner_list;
  }
  OperationMessage add_driverless(std::string_view identifier, std::string_view name) const override {
    return record("add " + std::string(identifier) + " " + std::string(name));
  }
  OperationMessage set_default(std::string_view q) const override { return record("default " + std::string(q)); }
  OperationMessage set_enabled(std::string_view q, bool enabled) const override {
    return record((enabled ? "resume " : "pause ") + std::string(q));
  }
  OperationMessage remove_queue(std::string_view q) const override { return record("remove " + std::string(q)); }
  OperationMessage cancel_job(std::string_view id) const override { return record("cancel " + std::string(id)); }
  OperationMessage retry_job(std::string_view id) const override { return record("retry " + std::string(id)); }

  std::vector<std::string> taken_calls() const {
    std::lock_guard lock(m);
    return std::exchange(calls, {});
  }
  template <class F>
  void edit(F f) {
    std::lock_guard lock(m);
    f(*this);
  }

  mutable std::mutex m;
  QueuesResult queue_list = std::vector<printing::PrintQueue>{};
  JobsResult job_list = std::vector<printing::PrintJob>{};
  ScannersResult scanner_list = std::vector<printing::Scanner>{};
  DiscoveryMessage found = std::vector<printing::DiscoveredPrinter>{};
  OperationMessage change_result = {};
  std::chrono::milliseconds list_delay{0};
  // Called on the reading's thread as each reading of the queues begins; set before the pane is.
  std::function<void()> on_reading;
  mutable std::vector<std::string> calls;

 private:
  OperationMessage record(std::string call) const {
    std::lock_guard lock(m);
    calls.push_back(std::move(call));
    return change_result;
  }
};

// How the rig's spawner treats a worker.
enum class SpawnMode { run, hold, refuse };

struct Rig {
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  settings_app::IntentCell intent = local_state::new_intent();
  settings_app::StatusCell status = local_state::new_status();
  std::chrono::steady_clock::time_point now{};
  SpawnMode mode = SpawnMode::run;
  std::vector<std::move_only_function<void()>> held;
  std::vector<std::string> spawned;
  // The queue names and job ids of every listing the pane handed on.
  std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> listed;

  // The pane's work place, whose workers the rig starts: run, held or refused as `mode` says.
  std::shared_ptr<settings_app::WorkPlace> place = std::make_shared<settings_app::WorkPlace>(
      status, [this](std::optional<std::string> name, std::move_only_function<void()> body) {
        spawned.push_back(name.value_or("worker"));
        switch (mode) {
          case SpawnMode::run: return settings_app::workers::spawn(std::move(name), std::move(body));
          case SpawnMode::hold: held.push_back(std::move(body)); return true;
          case SpawnMode::refuse: return false;
        }
        return false;
      });

  panes::printers::Services services() {
    return panes::printers::Services{
        .backend = backend,
        .now = [this] { return now; },
        .listed = [this](const std::vector<printing::PrintQueue>& queues, const std::vector<printing::PrintJob>& jobs) {
          std::pair<std::vector<std::string>, std::vector<std::string>> names;
          for (const auto& q : queues) names.first.push_back(q.name);
          for (const auto& j : jobs) names.second.push_back(j.id);
          listed.push_back(std::move(names));
        }};
  }

  // A pane as the root builds it, in the rig's place.
  std::unique_ptr<panes::printers::PrintersPane> load(panes::printers::Services with) {
    const settings_app::WorkPlace::Building building(place);
    return panes::printers::attach_app_operation_slot(
        panes::printers::attach_app_wake_slot(panes::printers::load_state_with(std::move(with)), intent), status);
  }
  std::unique_ptr<panes::printers::PrintersPane> load() { return load(services()); }

  // Runs the held workers on this thread, in the order they were started.
  void run_held() {
    auto bodies = std::move(held);
    held.clear();
    for (auto& b : bodies) b();
  }

  // A request as the device-local runner leaves it: running under its key, the intent in its cell.
  void request(const records::PrinterOperation& operation);
};

inline void sync(panes::printers::PrintersPane& pane) {
  zorv_ui::widget::SyncContext ctx{nullptr, {}};
  pane.sync(ctx);
}

// Syncs until no worker runs (the workers are real threads).
inline void settle(panes::printers::PrintersPane& pane) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    sync(pane);
    const auto idle = [&] {
      return !pane.refreshing() && !pane.reading_scanners() && !pane.discovering() && !pane.changing();
    };
    if (idle()) {
      sync(pane);  // a control set by the last result acts on the next pass
      if (idle()) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (std::chrono::steady_clock::now() < until);
}

}  // namespace printers_test
