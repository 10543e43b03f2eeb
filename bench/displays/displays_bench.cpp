// Opening the Displays pane on the default device: the pane is loaded (snapshot, layout,
// preferences, its two workers) and its view built with every control bound to the live Displays
// section (each binder rebuilds it), then laid out and drawn with the window.
#include "../pane_switch.hpp"

namespace {

void BM_SwitchToDisplays(benchmark::State& state) {
  bench_panes::switch_to(state, settings_app::Pane::Displays, "displays");
}
BENCHMARK(BM_SwitchToDisplays)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
