// The shell's responsiveness: from nothing to the first frame, switching panes, and one search
// keystroke, each measured as the window would do it (sync, layout and drawing of 1280 x 800).
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../pane_switch.hpp"
#include "pane_support/pane.hpp"
#include "settings_app/settings_app.hpp"
#include "zorv_ui/draw/frame.hpp"
#include "zorv_ui/theme/theme.hpp"

namespace {

constexpr zorv_ui::Size kWindow{1280, 800};

// Settings and device state go to a private folder, so the bench reads no one's real files.
void private_environment() {
  static const bool done = [] {
    const auto dir = std::filesystem::temp_directory_path() / "zorv-shell-bench";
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
  // Drawn into the one window image the program keeps (its event loop draws every frame into
  // the image the window shows), not into a new image of the whole window each time.
  static const zorv_ui::draw::Surface window(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(kWindow.width), static_cast<int>(kWindow.height)));
  renderer.layout(app, kWindow);
  renderer.draw(app, window.get(), theme);
  benchmark::DoNotOptimize(window.get());
}

// Everything a start does before the window shows: the text renderer and its fonts, the root
// widget with its cells and catalog, the first sync, layout and drawing.
void BM_FirstFrame(benchmark::State& state) {
  private_environment();
  const auto theme = zorv_ui::theme::Theme::dark();
  for (auto _ : state) {
    zorv_ui::draw::FrameRenderer renderer;
    auto app = settings_app::SettingsApp::create();
    // A start makes its window's image too.
    zorv_ui::widget::SyncContext ctx;
    app->sync(ctx);
    auto surface = renderer.render(*app, kWindow, theme);
    benchmark::DoNotOptimize(surface.get());
  }
}
BENCHMARK(BM_FirstFrame)->Unit(benchmark::kMillisecond);

// A sidebar click: the new pane is built, laid out and drawn with the window.
void BM_PaneSwitch(benchmark::State& state) {
  private_environment();
  const auto theme = zorv_ui::theme::Theme::dark();
  zorv_ui::draw::FrameRenderer renderer;
  auto app = settings_app::SettingsApp::create();
  frame(*app, renderer, theme);
  std::size_t next = 0;
  for (auto _ : state) {
    next = (next + 1) % settings_app::kPaneCount;
    (void)app->pending_pane_cell().set(static_cast<std::uint8_t>(settings_app::sidebar_order()[next]));
    frame(*app, renderer, theme);
  }
}
BENCHMARK(BM_PaneSwitch)->Unit(benchmark::kMicrosecond);

// Back and forth to the Sound pane, whose loader reads the audio graph and its preferences.
void BM_PaneSwitchToSound(benchmark::State& state) {
  private_environment();
  const auto theme = zorv_ui::theme::Theme::dark();
  zorv_ui::draw::FrameRenderer renderer;
  auto app = settings_app::SettingsApp::create();
  frame(*app, renderer, theme);
  bool sound = false;
  for (auto _ : state) {
    sound = !sound;
    (void)app->pending_pane_cell().set(
        static_cast<std::uint8_t>(sound ? settings_app::Pane::Sound : settings_app::Pane::Network));
    frame(*app, renderer, theme);
  }
}
BENCHMARK(BM_PaneSwitchToSound)->Unit(benchmark::kMicrosecond);

// A sidebar click on each pane in turn, timed alone (the switch away is not): every pane is held
// to the same figure, not only the mean of all of them.
void BM_SwitchToEachPane(benchmark::State& state) {
  const auto pane = settings_app::sidebar_order()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(std::string(settings_app::id(pane)));
  bench_panes::switch_to(state, pane, "each-" + std::string(settings_app::id(pane)));
}
BENCHMARK(BM_SwitchToEachPane)->DenseRange(0, settings_app::kPaneCount - 1)->Unit(benchmark::kMicrosecond);

// One key typed into the search field: the sidebar is filtered anew, laid out and drawn.
void BM_SearchKeystroke(benchmark::State& state) {
  private_environment();
  const auto theme = zorv_ui::theme::Theme::dark();
  zorv_ui::draw::FrameRenderer renderer;
  auto app = settings_app::SettingsApp::create();
  frame(*app, renderer, theme);
  const std::string typed = "keyboard shortcuts";
  std::size_t length = 0;
  for (auto _ : state) {
    length = length % typed.size() + 1;
    (void)app->search_text_cell().set(typed.substr(0, length));
    frame(*app, renderer, theme);
  }
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMicrosecond);

#ifdef ZORV_SETTINGS_EXE
extern "C" char** environ;

// The whole program: process start, runtime start-up, the first frame in the headless window,
// and the exit that follows once nothing is left to do.
void BM_ProcessToFirstFrame(benchmark::State& state) {
  private_environment();
  char exe[] = ZORV_SETTINGS_EXE;
  char* argv[] = {exe, nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawn(&pid, exe, nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("could not start the program");
      return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the program did not end normally");
      return;
    }
  }
}
BENCHMARK(BM_ProcessToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
