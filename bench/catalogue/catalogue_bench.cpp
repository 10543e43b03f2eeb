// Cost of listing the whole action catalogue (every section rebuilt from the live state, as on
// each listing request) and of resolving one item resource the way the root widget does: find
// the owning pane, build its section, look the item up. Runs against the default simulated
// device and an empty settings folder in a private temporary directory.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "actions/catalogue.hpp"
#include "records/local_settings.hpp"

namespace {

namespace fs = std::filesystem;

struct Environment {
  Environment() {
    dir = fs::temp_directory_path() / ("bench-catalogue-" + std::to_string(::getpid()));
    fs::create_directories(dir / "config");
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("ZORV_SIM_DEVICE", (dir / "device.json").c_str(), 1);
  }
  ~Environment() { fs::remove_all(dir); }
  fs::path dir;
};

const Environment& environment() {
  static const Environment env;
  return env;
}

void BM_SettingsRootWholeTree(benchmark::State& state) {
  environment();
  for (auto _ : state) {
    auto tree = actions::settings_root(nullptr, {});
    benchmark::DoNotOptimize(tree);
  }
}
BENCHMARK(BM_SettingsRootWholeTree)->Unit(benchmark::kMicrosecond);

void BM_ResolveItemResource(benchmark::State& state) {
  environment();
  // The second output device of the default simulated device.
  const std::string id = "settings.audio-output:71";
  for (auto _ : state) {
    std::optional<zorv_actions::resource::Resource> found;
    if (auto pane = actions::item_owner(id)) {
      const auto settings = settings_app::load_local_settings();
      found = actions::find_resource(actions::section_resource(*pane, nullptr, settings, {}), id);
    }
    if (!found) {
      state.SkipWithError("the item is not published");
      break;
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_ResolveItemResource)->Unit(benchmark::kMicrosecond);

}  // namespace
