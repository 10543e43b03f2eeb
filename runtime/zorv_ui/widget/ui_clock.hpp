#pragma once
// The toolkit's clock for what a control times itself: how long a list's search waits before it
// starts again, how long a confirmation has been shown. It is the steady clock, which a test may
// move ahead instead of sleeping through the time a person would take.
#include <chrono>

namespace zorv_ui::widget::ui_clock {

using Clock = std::chrono::steady_clock;

[[nodiscard]] Clock::time_point now();

// Moves the toolkit's clock ahead by `by` for the rest of the process; for tests only.
void advance_for_testing(Clock::duration by);

}  // namespace zorv_ui::widget::ui_clock
