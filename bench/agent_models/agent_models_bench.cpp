// Cost of building the Agent Models section as a listing does: the provider configuration loaded
// from its file each time, the local model snapshot the one the catalogue keeps (read once from
// the simulated zorv-model-manager on the default simulated device). Runs in a private temporary
// directory with a handful of providers stored.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "actions/agent_models_section.hpp"
#include "panes/agent_models/model_service.hpp"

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

}  // namespace
