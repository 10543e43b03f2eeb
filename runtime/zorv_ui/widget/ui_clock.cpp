/*
 * Adds a process-wide atomic offset to the steady clock; it starts at zero and advance_for_testing
 * increases it.
 */
#include "zorv_ui/widget/ui_clock.hpp"

#include <atomic>

namespace zorv_ui::widget::ui_clock {
namespace {

std::atomic<Clock::rep> g_ahead{0};

}  // namespace

Clock::time_point now() { return Clock::now() + Clock::duration(g_ahead.load(std::memory_order_relaxed)); }

void advance_for_testing(Clock::duration by) { g_ahead.fetch_add(by.count(), std::memory_order_relaxed); }

}  // namespace zorv_ui::widget::ui_clock
