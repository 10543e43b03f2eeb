// Opening the Displays pane on the default device, as a sidebar click does it: the pane is
// loaded (snapshot, layout, preferences, its two workers), its view built with every control
// bound to the live Displays section (each binder rebuilds it), then laid out and drawn with the
// window. Only the switch to Displays is timed; the switch away is not.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "settings_app/pane.hpp"
#include "settings_app/settings_app.hpp"
#include "zorv_ui/draw/frame.hpp"
#include "zorv_ui/theme/theme.hpp"

namespace {

constexpr zorv_ui::Size kWindow{1280, 800};

void private_environment() {
  static const bool done = [] {
    const auto dir = std::filesystem::temp_directory_path() / "zorv-displays-bench";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "config");
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("ZORV_SIM_DEVICE", (dir / "device.json").c_str(), 1);
    return true;
  }();
  (void)done;
}

void frame(settings_app::SettingsApp& app, zorv_ui::draw::FrameRenderer& renderer, const zorv_ui::theme::Theme& theme) {
  zorv_ui::widget::SyncContext ctx;
  app.sync(ctx);
  auto surface = renderer.render(app, kWindow, theme);
  benchmark::DoNotOptimize(surface.get());
}

void show(settings_app::SettingsApp& app, settings_app::Pane pane) {
  (void)app.pending_pane_cell().set(static_cast<std::uint8_t>(pane));
}

void BM_SwitchToDisplays(benchmark::State& state) {
  private_environment();
  const auto theme = zorv_ui::theme::Theme::dark();
  zorv_ui::draw::FrameRenderer renderer;
  auto app = settings_app::SettingsApp::create();
  frame(*app, renderer, theme);
  for (auto _ : state) {
    show(*app, settings_app::Pane::Displays);
    frame(*app, renderer, theme);
    state.PauseTiming();
    show(*app, settings_app::Pane::About);
    frame(*app, renderer, theme);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SwitchToDisplays)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);


}  // namespace


