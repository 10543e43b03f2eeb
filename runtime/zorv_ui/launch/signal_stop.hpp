#pragma once
// Ending a run from outside: SIGTERM and SIGINT are taken by a thread of their own (through a
// signalfd, so nothing runs in signal context), which marks the run as stopped and wakes the UI
// loop; the loop then ends as it does when its window closes.
#include <signal.h>

#include <atomic>
#include <thread>

#include "zorv_ui/launch/backend.hpp"

namespace zorv_ui::launch {

// Blocks SIGTERM and SIGINT in the calling thread and so in every thread it starts later. A
// program that starts workers before its run calls this first: a stop signal the kernel hands to a
// thread that does not block it ends the process before the run can end cleanly.
void block_stop_signals();

class SignalStop {
 public:
  // Blocks the two signals in the calling thread (and so in every thread it starts later).
  SignalStop();
  ~SignalStop();
  SignalStop(const SignalStop&) = delete;
  SignalStop& operator=(const SignalStop&) = delete;

  [[nodiscard]] bool stopped() const { return m_stopped.load(std::memory_order_acquire); }

 private:
  void watch();

  sigset_t m_set{};
  int m_signal_fd = -1;
  int m_quit_fd = -1;
  std::atomic<bool> m_stopped{false};
  std::thread m_thread;
};

// A backend that also ends its run once the signals arrived; everything else is the wrapped one's.
class StoppableBackend final : public Backend {
 public:
  StoppableBackend(Backend& inner, const SignalStop& stop) : m_inner(inner), m_stop(stop) {}

  [[nodiscard]] Size window_size() const override { return m_inner.window_size(); }
  [[nodiscard]] double scale() const override { return m_inner.scale(); }
  std::vector<widget::Event> poll_events() override { return m_inner.poll_events(); }
  void wait(wake::LoopWaker& waker, std::optional<Clock::time_point> deadline) override {
    if (!m_stop.stopped()) m_inner.wait(waker, deadline);
  }
  cairo_surface_t* frame_target() override { return m_inner.frame_target(); }
  void present(cairo_surface_t* frame) override { m_inner.present(frame); }
  [[nodiscard]] bool should_quit() const override { return m_stop.stopped() || m_inner.should_quit(); }
  void set_cursor(widget::CursorShape shape) override { m_inner.set_cursor(shape); }
  void raise() override { m_inner.raise(); }
  void hide() override { m_inner.hide(); }
  void set_icon(cairo_surface_t* icon) override { m_inner.set_icon(icon); }
  std::optional<std::string> lost_display() override { return m_inner.lost_display(); }

 private:
  Backend& m_inner;
  const SignalStop& m_stop;
};

}  // namespace zorv_ui::launch
