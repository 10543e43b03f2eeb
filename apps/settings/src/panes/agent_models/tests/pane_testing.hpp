#pragma once
// A fake local model manager and a pane over it whose worker jobs run when the test says, on a
// clock the test moves.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include "actions/operation_keys.hpp"
#include "lib/control_doc.hpp"
#include "panes/agent_models/agent_models_pane.hpp"
#include "pane_support/work_place.hpp"
#include "settings_store/testing/temp_config.hpp"

namespace agent_models_testing {

namespace am = panes::agent_models;
using records::InstalledLocalModel;
using records::LocalModelPackage;
using records::LocalModelPhase;
using records::LocalModelSnapshot;
using PhaseValue = decltype(records::LocalModelPhase::value);

inline LocalModelPackage package(std::string id, std::string revision = "r1") {
  LocalModelPackage p;
  p.id = id;
  p.name = "Model " + id;
  p.description = "A model.";
  p.source = "models.example/" + id;
  p.revision = std::move(revision);
  p.license = "Apache-2.0";
  p.license_url = "https://www.apache.org/licenses/LICENSE-2.0";
  p.download_bytes = 5ULL << 30;
  p.installed_bytes = 2ULL << 30;
  return p;
}

inline InstalledLocalModel model(std::string id, PhaseValue phase) {
  return {package(std::move(id)), LocalModelPhase{std::move(phase)}};
}
inline PhaseValue ready(bool running = false) { return LocalModelPhase::Ready{running, std::nullopt}; }
inline PhaseValue failed() { return LocalModelPhase::Error{"the download was interrupted"}; }
inline PhaseValue downloading(std::uint64_t done, std::uint64_t total) {
  return LocalModelPhase::Downloading{done, total};
}

inline LocalModelSnapshot snapshot_with(std::vector<InstalledLocalModel> models, bool recommend = true) {
  LocalModelSnapshot s;
  s.hardware = {records::HardwareFit::good, 24, "Intel Arc", 16, 214, "Balanced."};
  if (recommend) s.recommendation = package("qwen3-8b", "2026.11.2");
  s.models = std::move(models);
  return s;
}

// Answers from what the test put in; records every call as "verb argument".
class FakeService final : public am::LocalModelService {
 public:
  am::SnapshotResult reading = snapshot_with({});
  std::vector<std::string> calls;
  std::map<std::string, std::string, std::less<>> refusals;  // verb -> failure text
  std::string throws;                                        // a verb whose call throws
  // Runs after an accepted change, to play the manager's new state.
  std::function<void(const std::string& verb, const std::string& arg)> after;

  am::SnapshotResult snapshot() override {
    calls.emplace_back("snapshot");
    return reading;
  }
  am::ServiceResult install(const LocalModelPackage& p) override { return call("install", p.id + "@" + p.revision); }
  am::ServiceResult start(std::string_view id) override { return call("start", std::string(id)); }
  am::ServiceResult stop(std::string_view id) override { return call("stop", std::string(id)); }
  am::ServiceResult remove(std::string_view id) override { return call("remove", std::string(id)); }
  am::ServiceResult stage_accelerator() override { return call("stage-accelerator", ""); }

  // The calls other than readings.
  [[nodiscard]] std::vector<std::string> changes() const {
    std::vector<std::string> out;
    for (const auto& c : calls) {
      if (c != "snapshot") out.push_back(c);
    }
    return out;
  }
  [[nodiscard]] std::size_t readings() const { return calls.size() - changes().size(); }

 private:
  am::ServiceResult call(const std::string& verb, const std::string& arg) {
    calls.push_back(arg.empty() ? verb : verb + " " + arg);
    if (verb == throws) throw std::runtime_error("the manager's answer could not be read");
    if (auto it = refusals.find(verb); it != refusals.end()) return std::unexpected(it->second);
    if (after) after(verb, arg);
    return {};
  }
};

class PaneTest : public ::testing::Test {
 protected:
  // Jobs run at once unless `hold_jobs` is set; held jobs run on `run_held`. Each pane is built on
  // a work place of its own, as the root makes one per pane, unless `same_place` builds it on the
  // last one, as the root builds the next instance of a pane.
  std::unique_ptr<am::AgentModelsPane> make_pane(bool same_place = false) {
    if (!same_place || !place) {
      place = std::make_shared<settings_app::WorkPlace>(
          status, [this](std::optional<std::string>, std::move_only_function<void()> job) {
            if (!hold_jobs) {
              job();
            } else {
              held.push_back(std::move(job));
            }
            return true;
          });
    }
    am::PaneOptions options;
    options.clock = [this] { return now; };
    options.memory = [] { return am::fit_for_memory(12); };
    options.keys = {.stored = key_stored, .save = key_save, .remove = key_remove};
    const settings_app::WorkPlace::Building building(place);
    auto pane = std::make_unique<am::AgentModelsPane>(service, std::move(options));
    pane->attach_app_wake_slot(intent);
    pane->attach_app_operation_slot(status);
    return pane;
  }

  // What the key store answers for every provider; asked on the pane's worker.
  am::KeyQuery key_stored = [](std::string_view) -> std::expected<bool, std::string> { return false; };
  // The key changes; left empty, they go to the Zorv vault under the test's folder.
  am::KeySave key_save;
  am::KeyRemove key_remove;

  void run_held() {
    while (!held.empty()) {
      auto job = std::move(held.front());
      held.pop_front();
      job();
    }
  }

  static void pass(am::AgentModelsPane& pane) {
    zorv_ui::widget::SyncContext ctx;
    pane.sync(ctx);
  }
  static void press(am::AgentModelsPane& pane, std::string_view control_id) {
    (void)pane.document().put(control_doc::ROOT, std::string(control_id), collab_doc::ScalarValue(true));
  }
  static std::string control_of(std::string_view id, am::LifecycleAction action) {
    return am::model_control(id, action);
  }

  // Hands the request to the pane as the runner does, and lets the pane take it.
  settings_app::OperationStatus request(am::AgentModelsPane& pane, const records::AgentModelOperation& op) {
    (void)local_state::set_status(status, settings_app::OperationStatus::running(key_of(op)));
    (void)local_state::set_device_result(intent, op);
    pass(pane);
    return local_state::get_status(status);
  }
  static std::string key_of(const records::AgentModelOperation& op) { return actions::agent_model_operation_key(op); }

  settings_store::testing::TempConfig config;
  std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point(std::chrono::hours(100));
  bool hold_jobs = false;
  std::deque<std::move_only_function<void()>> held;
  settings_app::StatusCell status = local_state::new_status();
  settings_app::IntentCell intent = local_state::new_intent();
  std::shared_ptr<settings_app::WorkPlace> place;
};

}  // namespace agent_models_testing
