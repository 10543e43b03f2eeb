#pragma once
// What the main loop needs of a window system: its size, its input, a way to sleep until input
// or a wake-up, and a place to show a finished frame. The headless backend below serves tests
// and servers; a window backend implements the same interface.
#include <cairo.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorv_ui/draw/frame.hpp"
#include "zorv_ui/wake/wake.hpp"
#include "zorv_ui/widget/types.hpp"

namespace zorv_ui::launch {

using Clock = std::chrono::steady_clock;

class Backend {
 public:
  virtual ~Backend() = default;
  [[nodiscard]] virtual Size window_size() const = 0;
  [[nodiscard]] virtual double scale() const { return 1.0; }
  // Takes the input that arrived since the last call.
  virtual std::vector<widget::Event> poll_events() = 0;
  // Sleeps until input arrives, `waker` is notified or `deadline` passes (none: no deadline).
  virtual void wait(wake::LoopWaker& waker, std::optional<Clock::time_point> deadline) = 0;
  // An ARGB image of the window size times the scale that is what the window shows, for the loop
  // to draw its frame into in place of an image of its own (one copy of the window's pixels less);
  // none where the window's pixels cannot be drawn into as they are. Valid until the next
  // `poll_events` or `present`.
  virtual cairo_surface_t* frame_target() { return nullptr; }
  // Shows a finished frame (an ARGB image of the window size times the scale, or the image
  // `frame_target` gave).
  virtual void present(cairo_surface_t* frame) = 0;
  [[nodiscard]] virtual bool should_quit() const = 0;
  virtual void set_cursor(widget::CursorShape shape) { (void)shape; }
  // Brings the window to the front (shown, restored, raised); nothing where there is no window.
  virtual void raise() {}
  // Takes the window off the screen while the program ends; nothing where there is no window.
  virtual void hide() {}
  // Sets the window's icon from an ARGB image (the caller keeps `icon`); nothing without a window.
  virtual void set_icon(cairo_surface_t* icon) { (void)icon; }
  // Why the window's display is gone (its server or compositor went away), once it is; none while
  // it is there. A backend may ask the window system to find out, so the loop asks only after it
  // ended: a lost display ends the run, and the program with it.
  virtual std::optional<std::string> lost_display() { return std::nullopt; }
};

// The one line a program writes when its display went away and it ends with it.
inline std::string display_lost_line(std::string_view title, std::string_view reason) {
  return std::string(title) + " lost its display (" + std::string(reason) + "): ending\n";
}

// A backend without a window: input is queued by the caller, frames are kept (and optionally
// written as PNG files), and the loop ends when asked to or, with `quit_when_idle`, as soon as
// nothing is queued and nothing is due.
class HeadlessBackend : public Backend {
 public:
  explicit HeadlessBackend(Size size, double scale = 1.0) : m_size(size), m_scale(scale) {}

  void push(widget::Event event) { m_queue.push_back(std::move(event)); }
  void request_quit() { m_quit = true; }
  void resize(Size size) { m_size = size; }
  // Each presented frame is written to `<dir>/frame-NNN.png`.
  void write_frames_to(std::string dir) { m_frame_dir = std::move(dir); }
  void set_quit_when_idle(bool quit) { m_quit_when_idle = quit; }

  [[nodiscard]] std::size_t frames_presented() const { return m_frames; }
  // The last presented frame; null before the first.
  [[nodiscard]] cairo_surface_t* last_frame() const { return m_last.get(); }
  [[nodiscard]] widget::CursorShape cursor() const { return m_cursor; }

  [[nodiscard]] Size window_size() const override { return m_size; }
  [[nodiscard]] double scale() const override { return m_scale; }
  std::vector<widget::Event> poll_events() override;
  void wait(wake::LoopWaker& waker, std::optional<Clock::time_point> deadline) override;
  cairo_surface_t* frame_target() override;
  void present(cairo_surface_t* frame) override;
  [[nodiscard]] bool should_quit() const override { return m_quit; }
  void set_cursor(widget::CursorShape shape) override { m_cursor = shape; }

 private:
  Size m_size;
  double m_scale;
  std::deque<widget::Event> m_queue;
  bool m_quit = false;
  bool m_quit_when_idle = false;
  std::optional<std::string> m_frame_dir;
  std::size_t m_frames = 0;
  draw::Surface m_last;
  widget::CursorShape m_cursor = widget::kCursorDefault;
};

}  // namespace zorv_ui::launch
