// One pass over the Apps & Files pane with many installed applications: 200 desktop entries in a
// private data folder, declaring 1000 kinds between them (five of their own each, plain text all
// of them). The pane is loaded and seeded once, as opening it does; each iteration is one pass of
// the loop over it, with nothing changed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "collab_doc/document.hpp"
#include "panes/personal_apps/personal_apps_pane.hpp"

namespace {

constexpr int kApps = 200;
constexpr int kOwnKinds = 5;

void generated_folder() {
  const auto dir = std::filesystem::temp_directory_path() / "zorv-personal-apps-bench";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "config");
  std::filesystem::create_directories(dir / "data" / "applications");
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  // The launcher registry of a simulated device of its own: its few packages join the entries.
  ::setenv("ZORV_SIM_DEVICE", (dir / "device.json").c_str(), 1);
  // Only the generated entries: none of the machine's own applications.
  ::setenv("XDG_DATA_DIRS", (dir / "none").c_str(), 1);
  for (int app = 0; app < kApps; ++app) {
    std::string types = "text/plain;";
    for (int kind = 0; kind < kOwnKinds; ++kind) types += fmt::format("application/x-bench-{};", app * kOwnKinds + kind);
    std::ofstream(dir / "data" / "applications" / fmt::format("org.bench.App{}.desktop", app))
        << fmt::format("[Desktop Entry]\nType=Application\nName=Bench App {:03}\nExec=/bin/true\nMimeType={}\n", app,
                       types);
  }
}

void BM_AppsAndFilesPass(benchmark::State& state) {
  generated_folder();
  auto pane = panes::personal_apps::load_state();
  collab_doc::Document doc;
  const auto pass = [&] {
    zorv_ui::widget::SyncContext ctx{&doc, zorv_ui::widget::Deadline::from(std::chrono::steady_clock::now())};
    pane->sync(ctx);
  };
  pass();
  state.counters["apps"] = static_cast<double>(pane->apps().size());
  state.counters["kinds"] = static_cast<double>(panes::personal_apps::declared_kinds(pane->apps()).size());
  for (auto _ : state) pass();
}
BENCHMARK(BM_AppsAndFilesPass)->Unit(benchmark::kMillisecond);

}  // namespace
