// The Time & Date pane's costs with this machine's real zone tables: one pointer move over the
// map (a hit test over every zone), one draw of the map, and building the pane (loading the state
// with the real tables, the first layout and drawing with the window).
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <cstdlib>
#include <filesystem>

#include "panes/time_date/time_date_pane.hpp"
#include "panes/time_date/timezone_map.hpp"
#include "zorv_ui/draw/draw_args.hpp"
#include "zorv_ui/draw/frame.hpp"
#include "zorv_ui/text_render/text_render.hpp"
#include "zorv_ui/theme/theme.hpp"

namespace {

using panes::time_date::TimeZoneMap;

void private_environment() {
  static const bool done = [] {
    const auto dir = std::filesystem::temp_directory_path() / "zorv-time-date-bench";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "config");
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("ZORV_SIM_DEVICE", (dir / "device.json").c_str(), 1);
    return true;
  }();
  (void)done;
}

std::unique_ptr<TimeZoneMap> real_map() {
  private_environment();
  const auto state = panes::time_date::load_state();
  auto map = std::make_unique<TimeZoneMap>(state.zone_table, state.current_zone, panes::time_date::ActionEmitter());
  map->set_rect({0, 0, 960, 176});
  return map;
}

void BM_MapPointerMove(benchmark::State& state) {
  auto map = real_map();
  zorv_ui::widget::EventContext ctx;
  double x = 10;
  for (auto _ : state) {
    x = x > 950 ? 10 : x + 3.7;
    map->handle_event(zorv_ui::widget::PointerMove{x, 60}, 1.0, ctx);
    benchmark::DoNotOptimize(map->hovered());
  }
  state.counters["zones"] = static_cast<double>(map->zones().size());
}
BENCHMARK(BM_MapPointerMove)->Unit(benchmark::kMicrosecond);

void BM_MapDraw(benchmark::State& state) {
  auto map = real_map();
  const auto theme = zorv_ui::theme::Theme::dark();
  zorv_ui::text_render::TextRenderer text;
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 960, 176);
  cairo_t* cr = cairo_create(image);
  for (auto _ : state) {
    map->draw(zorv_ui::draw::DrawArgs{.cr = cr, .text = &text, .theme = &theme});
    cairo_surface_flush(image);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(image);
}
BENCHMARK(BM_MapDraw)->Unit(benchmark::kMillisecond);

void BM_BuildPane(benchmark::State& state) {
  private_environment();
  const auto theme = zorv_ui::theme::Theme::dark();
  zorv_ui::draw::FrameRenderer renderer;
  for (auto _ : state) {
    // Loading on the spot: the program reads on a worker, the cost is the same.
    auto pane = panes::time_date::TimeDatePane::loading(panes::time_date::LoadSources{}, {});
    zorv_ui::widget::SyncContext ctx;
    pane->sync(ctx);
    auto surface = renderer.render(*pane, {1000, 800}, theme);
    benchmark::DoNotOptimize(surface.get());
  }
}
BENCHMARK(BM_BuildPane)->Unit(benchmark::kMillisecond);

}  // namespace
