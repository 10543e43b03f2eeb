#pragma once
// The UI loop. It is event driven: a frame (sync, layout, draw) happens after input, a wake-up,
// a due deadline or while a widget asks for animation frames; it never happens just because a
// widget answers `needs_redraw`. Focus and pointer capture are kept as tree paths together with
// the control id by the input router, so they survive a rebuild without holding widget pointers.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "zorv_ui/app/app.hpp"
#include "zorv_ui/draw/frame.hpp"
#include "zorv_ui/focus/input_router.hpp"
#include "zorv_ui/launch/backend.hpp"
#include "zorv_ui/launch/window_report.hpp"
#include "zorv_ui/theme/theme.hpp"
#include "zorv_ui/wake/wake.hpp"
#include "zorv_ui/widget/widget.hpp"

namespace zorv_ui::launch {

// The first theme override in the tree (depth first), which the window then draws with.
[[nodiscard]] std::optional<widget::ThemeOverride> find_theme_override(widget::Widget& root);

struct LoopStats {
  std::size_t iterations = 0;
  std::size_t frames = 0;
  std::size_t syncs = 0;
};

class EventLoop {
 public:
  EventLoop(app::App& app, widget::WidgetBox root, Backend& backend, theme::Theme theme = theme::Theme::dark());
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Runs until the backend asks to quit; then shuts the loop's wake-ups down.
  void run();
  // The same, leaving the wake-ups on for what the end of a served run still does.
  void run_until_quit();
  // The end of a served run, after `run_until_quit`: the window is hidden and the application's
  // endpoint steps down at once (a start meanwhile becomes the instance); the requests of other
  // programs already waiting keep their place, and passes go on until each has its outcome, at
  // most `grace`; then the loop's wake-ups shut down.
  void finish_requests(std::chrono::milliseconds grace);
  // One pass: takes input and wake-ups, and when anything happened syncs, lays out and draws.
  // Before and after it the application's action requests are served: those of other programs
  // and the outcome of every request started, by a control or from outside. True when a frame
  // was drawn.
  bool run_once();
  // Sleeps until something is due (input, a wake-up, a deadline or an animation frame).
  void wait();

  [[nodiscard]] widget::Widget& root() { return *m_root; }
  [[nodiscard]] const LoopStats& stats() const { return m_stats; }
  [[nodiscard]] wake::LoopWaker& waker() { return *m_waker; }
  [[nodiscard]] draw::FrameRenderer& renderer() { return m_frame; }
  // The focused widget, found again by control id or path; null when none.
  widget::Widget* focused();
  void set_theme(theme::Theme theme) { m_theme = std::move(theme); }
  // The theme the last frame was drawn with (a widget's theme override applied).
  [[nodiscard]] const theme::Theme& current_theme() const { return m_theme; }
  // The interface scale the last frame was laid out with: window units per layout unit.
  [[nodiscard]] double ui_scale() const { return m_ui_scale; }
  // From now on every frame shown rewrites `file` with the input taken and the named controls'
  // places (see window_report.hpp).
  void report_to(std::filesystem::path file) { m_report = std::make_unique<WindowReporter>(std::move(file)); }

 private:
  bool pass();
  void serve_actions();
  widget::SyncContext sync_context();
  void dispatch(const widget::Event& event);
  void draw_tooltip(cairo_surface_t* target, const widget::Tooltip& tip, double scale);
  void deliver_invocations();
  void frame();
  // The window's size in layout units: the interface scale makes everything larger by laying
  // out a smaller area and drawing it scaled up.
  [[nodiscard]] Size layout_size() const;

  app::App& m_app;
  widget::WidgetBox m_root;
  Backend& m_backend;
  theme::Theme m_theme;
  std::shared_ptr<wake::LoopWaker> m_waker;
  draw::FrameRenderer m_frame;
  draw::Surface m_surface;  // the frame, when the backend has no image of the window to draw into
  Size m_surface_size;
  double m_ui_scale = 1.0;  // the interface scale the theme override asks for
  focus::InputRouter m_router;
  bool m_first = true;
  bool m_animating = false;
  std::optional<widget::Deadline> m_deadline;
  std::optional<Clock::time_point> m_tooltip_at;
  LoopStats m_stats;
  std::unique_ptr<WindowReporter> m_report;  // only for a test that asked for it
};

}  // namespace zorv_ui::launch
