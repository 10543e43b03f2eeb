// Opening the Mouse & Keyboard pane: the pane is loaded (the keyboard layouts from the machine's
// own XKB rules files, the input preferences), its view built with every control bound to the
// live input section, then laid out and drawn with the window.
#include "../pane_switch.hpp"

namespace {

void BM_SwitchToMouseKeyboard(benchmark::State& state) {
  bench_panes::switch_to(state, settings_app::Pane::MouseKeyboard, "mouse-keyboard");
}
BENCHMARK(BM_SwitchToMouseKeyboard)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
