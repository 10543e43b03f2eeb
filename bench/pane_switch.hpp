#pragma once
// Switching the window to one pane, as a sidebar click does it: the pane is loaded, its view built
// with every control bound to its live section, then laid out and drawn with the window. Only the
// switch to the pane is timed; the switch away (to About) is not. Each benchmark runs in a private
// configuration folder and simulated device of its own.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "pane_support/pane.hpp"
#include "pane_support/workers.hpp"
#include "settings_app/settings_app.hpp"
#include "zorv_ui/draw/frame.hpp"
#include "zorv_ui/theme/theme.hpp"

namespace bench_panes {

inline constexpr zorv_ui::Size kWindow{1280, 800};

inline void private_environment(const std::string& name) {
  const auto dir = std::filesystem::temp_directory_path() / ("zorv-" + name + "-bench");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "config");
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  ::setenv("ZORV_SIM_DEVICE", (dir / "device.json").c_str(), 1);
}

inline void frame(settings_app::SettingsApp& app, zorv_ui::draw::FrameRenderer& renderer,
                  const zorv_ui::theme::Theme& theme) {
  zorv_ui::widget::SyncContext ctx;
  app.sync(ctx);
  // Drawn into the one window image the program keeps (its event loop draws every frame into
  // the image the window shows), not into a new image of the whole window each time.
  static const zorv_ui::draw::Surface window(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(kWindow.width), static_cast<int>(kWindow.height)));
  renderer.layout(app, kWindow);
  renderer.draw(app, window.get(), theme);
  benchmark::DoNotOptimize(window.get());
}

inline void show(settings_app::SettingsApp& app, settings_app::Pane pane) {
  (void)app.pending_pane_cell().set(static_cast<std::uint8_t>(pane));
}

inline void switch_to(benchmark::State& state, settings_app::Pane pane, const std::string& name) {
  private_environment(name);
  const auto theme = zorv_ui::theme::Theme::dark();
  zorv_ui::draw::FrameRenderer renderer;
  auto app = settings_app::SettingsApp::create();
  frame(*app, renderer, theme);
  for (auto _ : state) {
    show(*app, pane);
    frame(*app, renderer, theme);
    state.PauseTiming();
    show(*app, settings_app::Pane::About);
    frame(*app, renderer, theme);
    state.ResumeTiming();
  }
  // The next run empties the folder: the readings this one started are done by then.
  (void)settings_app::workers::finish_workers(std::chrono::seconds(10));
}

}  // namespace bench_panes
