// Cost of building the Agent Models section as a listing does: the provider configuration loaded
// from its file each time, the local model snapshot the one the catalogue keeps (read once from
// the simulated zorv-model-manager on the default simulated device). Runs in a private temporary
// directory with a handful of providers stored.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "panes/agent_models/agent_models_section.hpp"
#include "panes/agent_models/agent_models_pane.hpp"
#include "panes/agent_models/model_service.hpp"
#include "pane_support/workers.hpp"
#include "zorv_ui/testing/tree.hpp"

namespace {

namespace fs = std::filesystem;
using agent_provider_config::ProviderConfig;
using agent_provider_config::ProviderProfile;
using agent_provider_config::ProviderProtocol;

struct Environment {
  Environment() {
    dir = fs::temp_directory_path() / ("bench-agent-models-" + std::to_string(::getpid()));
    fs::create_directories(dir / "config");
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("ZORV_SIM_DEVICE", (dir / "device.json").c_str(), 1);
    const char* path = std::getenv("PATH");
    const std::string manager = fs::path(ZORV_MODEL_MANAGER_BINARY).parent_path().string();
    ::setenv("PATH", (std::string(path != nullptr ? path : "/usr/bin:/bin") + ":" + manager).c_str(), 1);
    ProviderConfig config;
    std::vector<std::string> taken;
    for (int i = 0; i < 8; ++i) {
      ProviderProfile p = ProviderProfile::hosted(i % 2 == 0 ? ProviderProtocol::anthropic
                                                             : ProviderProtocol::openai_compatible,
                                                  taken);
      p.selected_model = "model-" + std::to_string(i);
      p.models.push_back({.id = *p.selected_model, .display_name = *p.selected_model});
      taken.push_back(p.id);
      config.profiles.push_back(std::move(p));
    }
    (void)config.save();
    snapshot = panes::agent_models::CommandModelService().snapshot();
  }
  ~Environment() { fs::remove_all(dir); }
  fs::path dir;
  panes::agent_models::SnapshotResult snapshot;
};

const Environment& environment() {
  static const Environment env;
  return env;
}

void BM_AgentModelsSectionCachedSnapshot(benchmark::State& state) {
  const Environment& env = environment();
  if (!env.snapshot) {
    state.SkipWithError(("the simulated manager did not answer: " + env.snapshot.error()).c_str());
    return;
  }
  for (auto _ : state) {
    auto section = actions::agent_models_section_from(ProviderConfig::load(), env.snapshot);
    benchmark::DoNotOptimize(section);
  }
}
BENCHMARK(BM_AgentModelsSectionCachedSnapshot)->Unit(benchmark::kMicrosecond);

// One refresh of the Agent Models pane while a model downloads, as the pane does every 750 ms:
// the manager's snapshot command on the pane's worker, then reading its answer, rebuilding the
// pane's view and laying it out. The simulated manager moves a download on at every snapshot, so
// the device is put back to the download before each refresh (not timed).
void BM_AgentModelsRefreshWhileDownloading(benchmark::State& state) {
  const Environment& env = environment();
  const auto device = env.dir / "device.json";
  const std::string downloading = R"({"local_models": {
    "hardware": {"fit": "good", "memory_gib": 24, "accelerator": "Intel Arc", "reason": "Balanced."},
    "recommendation": {"id": "qwen3-8b", "name": "Qwen3 8B", "description": "d", "source": "s", "revision": "1",
                       "license": "Apache-2.0", "license_url": "u", "download_bytes": 5368709120,
                       "installed_bytes": 5905580032},
    "models": [
      {"package": {"id": "llama", "name": "Llama", "description": "d", "source": "s", "revision": "1", "license": "l",
                   "license_url": "u", "download_bytes": 1, "installed_bytes": 2},
       "phase": {"state": "ready", "running": true, "endpoint": {"url": "http://127.0.0.1:8000/v1", "model_id": "llama"}}},
      {"package": {"id": "mistral", "name": "Mistral", "description": "d", "source": "s", "revision": "1",
                   "license": "l", "license_url": "u", "download_bytes": 14495514624, "installed_bytes": 15032385536},
       "phase": {"state": "downloading", "downloaded_bytes": 6012954214, "total_bytes": 14495514624}},
      {"package": {"id": "pixtral", "name": "Pixtral", "description": "d", "source": "s", "revision": "1",
                   "license": "l", "license_url": "u", "download_bytes": 1, "installed_bytes": 2},
       "phase": {"state": "error", "message": "interrupted"}}
    ]}})";
  auto reset = [&] { std::ofstream(device, std::ios::trunc) << downloading; };
  reset();

  auto clock = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  panes::agent_models::PaneOptions options;
  options.clock = [clock] { return *clock; };
  auto owned = std::make_unique<panes::agent_models::AgentModelsPane>(panes::agent_models::command_model_service(),
                                                                      std::move(options));
  auto* pane = owned.get();
  zorv_ui::testing::Harness harness(std::move(owned), {1280, 2400});
  // The interface thread's share: the rebuild and layout once the answer is back.
  std::chrono::nanoseconds ui{0};
  auto settle = [&] {
    do {
      harness.sync();
      if (pane->busy()) std::this_thread::yield();
    } while (pane->busy() || pane->loading());
    const auto laid = std::chrono::steady_clock::now();
    harness.layout();
    ui += std::chrono::steady_clock::now() - laid;
  };
  settle();
  ui = {};
  for (auto _ : state) {
    state.PauseTiming();
    reset();
    *clock += panes::agent_models::kRefreshInterval;
    state.ResumeTiming();
    settle();
  }
  if (!pane->service_available()) state.SkipWithError("the simulated manager did not answer");
  state.counters["rebuild_and_layout_ms"] =
      benchmark::Counter(std::chrono::duration<double, std::milli>(ui).count(), benchmark::Counter::kAvgIterations);
  harness.sync();
  (void)settings_app::workers::finish_workers(std::chrono::seconds(5));
}
BENCHMARK(BM_AgentModelsRefreshWhileDownloading)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
