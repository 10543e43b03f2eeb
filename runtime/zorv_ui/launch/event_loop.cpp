#include "zorv_ui/launch/event_loop.hpp"

#include <cmath>

#include "base/interface_thread.hpp"

#include "zorv_ui/action_endpoint/widget_root.hpp"
#include "zorv_ui/launch/control_actions.hpp"
#include "zorv_ui/surface/surface.hpp"
#include "zorv_ui/widget/base.hpp"

namespace zorv_ui::launch {

namespace {

constexpr auto kAnimationFrame = std::chrono::milliseconds(16);

// The interface scale a theme override may ask for, within what keeps the window usable; anything
// else (not finite, out of range) leaves the layout unscaled.
double interface_scale(float asked) {
  constexpr float kSmallest = 0.5F;
  constexpr float kLargest = 3.0F;
  if (!std::isfinite(asked) || asked < kSmallest || asked > kLargest) return 1.0;
  return asked;
}

}  // namespace

std::optional<widget::ThemeOverride> find_theme_override(widget::Widget& w) {
  if (auto t = w.theme_override()) return t;
  for (widget::Widget& c : w.children_mut()) {
    if (auto t = find_theme_override(c)) return t;
  }
  return std::nullopt;
}

EventLoop::EventLoop(app::App& app, widget::WidgetBox root, Backend& backend, theme::Theme theme)
    : m_app(app),
      m_root(std::move(root)),
      m_backend(backend),
      m_theme(std::move(theme)),
      m_waker(wake::LoopWaker::current()) {}

EventLoop::~EventLoop() = default;

void EventLoop::run() {
  run_until_quit();
  m_waker->shut_down();
}

void EventLoop::run_until_quit() {
  while (!m_backend.should_quit()) {
    run_once();
    if (m_backend.should_quit()) break;
    wait();
  }
}

void EventLoop::finish_requests(std::chrono::milliseconds grace) {
  m_backend.hide();
  m_app.endpoint().step_down();
  const auto end = Clock::now() + grace;
  // A pass serves the endpoint, which collects the outcomes, and syncs when a worker woke the
  // loop with the end of its work. The backend no longer waits once asked to quit: the loop waits
  // on its own waker, until a wake-up, a widget's deadline or the grace's end.
  while (m_app.endpoint().in_flight() > 0 && Clock::now() < end) {
    run_once();
    if (m_app.endpoint().in_flight() == 0) break;
    auto until = end;
    if (m_deadline) until = std::min(until, m_deadline->time_point());
    if (m_waker->wait_until(until)) m_waker->notify();  // the pass takes the wake-up
  }
  m_waker->shut_down();
}

void EventLoop::wait() {
  std::optional<Clock::time_point> deadline;
  if (m_deadline) deadline = m_deadline->time_point();
  const auto now = Clock::now();
  if (m_animating) deadline = deadline ? std::min(*deadline, now + kAnimationFrame) : now + kAnimationFrame;
  m_tooltip_at = m_router.tooltip_deadline(now);
  if (m_tooltip_at) deadline = deadline ? std::min(*deadline, *m_tooltip_at) : *m_tooltip_at;
  m_backend.wait(*m_waker, deadline);
}

bool EventLoop::run_once() {
  const base::interface_thread::Mark interface;
  ++m_stats.iterations;
  serve_actions();
  if (m_root->take_quiet_work()) m_waker->notify();
  const bool drew = pass();
  // An outcome the pass produced goes out (and the root's hold on it ends) at once.
  serve_actions();
  return drew;
}

// The root works on the application's action document, where "settings.action" requests from
// other programs land, so a widget that publishes preferences sees them even while closed.
widget::SyncContext EventLoop::sync_context() {
  return widget::SyncContext{&m_app.action_document(), widget::Deadline::from(Clock::now()), &m_app.action_host()};
}

void EventLoop::serve_actions() {
  // A stop seen during this pass (a signal, the window closed) ends the run at the pass's end:
  // a start handing over meanwhile must be told so and become the instance, never be answered
  // "opened" by a program about to go.
  if (m_backend.should_quit()) m_app.endpoint().step_down();
  if (action_endpoint::serve_pending(m_app.endpoint(), *m_root, m_app.action_host())) m_waker->notify();
  if (m_app.endpoint().take_opened()) m_backend.raise();
}

bool EventLoop::pass() {
  bool due = m_first || m_animating;
  const auto events = m_backend.poll_events();
  if (!events.empty()) due = true;
  if (m_waker->take_pending()) due = true;
  const auto now = Clock::now();
  if (m_tooltip_at && *m_tooltip_at <= now) {
    m_tooltip_at.reset();
    due = true;
  }
  if (const Size s = m_backend.window_size(); s != m_surface_size) due = true;
  if (m_deadline && *m_deadline <= widget::Deadline::from(now)) {
    // A tick that only looks at work and finds nothing changed draws no frame.
    if (!due && m_root->settle_due_work()) {
      m_deadline = m_root->next_wake_deadline();
      return false;
    }
    due = true;
  }
  if (!due) return false;

  if (m_first) {
    // The first input needs rectangles to hit.
    widget::SyncContext sync = sync_context();
    m_root->sync(sync);
    ++m_stats.syncs;
    m_frame.layout(*m_root, layout_size());
    m_first = false;
  }
  for (const auto& e : events) dispatch(e);
  deliver_invocations();
  frame();
  return true;
}

void EventLoop::frame() {
  widget::SyncContext sync = sync_context();
  m_root->sync(sync);
  ++m_stats.syncs;
  deliver_invocations();
  (void)m_root->take_structure_dirty();
  if (auto o = find_theme_override(*m_root)) {
    m_theme = o->applied();
    m_frame.text().set_text_scale(o->text_scale);
    m_ui_scale = interface_scale(o->ui_scale);
  }
  const Size size = m_backend.window_size();
  const double scale = m_backend.scale() * m_ui_scale;
  m_frame.layout(*m_root, layout_size());
  m_router.revalidate(*m_root);
  const int pixels_w = static_cast<int>(std::ceil(size.width * m_backend.scale()));
  const int pixels_h = static_cast<int>(std::ceil(size.height * m_backend.scale()));
  cairo_surface_t* target = m_backend.frame_target();
  if (target != nullptr && (cairo_image_surface_get_width(target) != pixels_w ||
                            cairo_image_surface_get_height(target) != pixels_h)) {
    target = nullptr;
  }
  if (target != nullptr) {
    // Drawn where the window shows it: a second image of the whole window would only be copied.
    m_surface.reset();
  } else {
    if (!m_surface || size != m_surface_size) {
      m_surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels_w, pixels_h));
    }
    target = m_surface.get();
  }
  m_surface_size = size;
  m_frame.draw(*m_root, target, m_theme, scale);
  if (auto tip = m_router.tooltip(*m_root, Clock::now())) draw_tooltip(target, *tip, scale);
  m_backend.present(target);
  ++m_stats.frames;
  if (m_report) m_report->shown(*m_root, layout_size(), m_ui_scale, m_router.focused_id());
  m_animating = m_root->needs_animation_frame();
  m_deadline = m_root->next_wake_deadline();
}

void EventLoop::draw_tooltip(cairo_surface_t* target, const widget::Tooltip& tip, double scale) {
  constexpr float kSize = 12.0F;
  constexpr double kPad = 6;
  cairo_t* cr = cairo_create(target);
  cairo_scale(cr, scale, scale);
  const Size text = m_frame.text().measure(tip.text, kSize, 320.0);
  const Size window = layout_size();
  double x = std::min(tip.rect.x0, window.width - text.width - 2 * kPad);
  double y = tip.rect.y1 + 4;
  if (y + text.height + 2 * kPad > window.height) y = tip.rect.y0 - text.height - 2 * kPad - 4;
  x = std::max(0.0, x);
  y = std::max(0.0, y);
  const Rect box = Rect::from_xywh(x, y, text.width + 2 * kPad, text.height + 2 * kPad);
  surface::fill_rounded(cr, box, 6, m_theme.surface_raised);
  surface::stroke_rounded(cr, box, 6, 1, m_theme.border);
  m_frame.text().draw_text(cr, tip.text, {x + kPad, y + kPad}, kSize, 320.0, m_theme.text);
  cairo_destroy(cr);
}

Size EventLoop::layout_size() const {
  const Size window = m_backend.window_size();
  return {window.width / m_ui_scale, window.height / m_ui_scale};
}

void EventLoop::dispatch(const widget::Event& event) {
  // Pointer positions come in window units; the widgets were laid out in layout units.
  widget::Event scaled = event;
  std::visit(
      [&](auto& e) {
        if constexpr (requires { e.x; e.y; }) {
          e.x /= m_ui_scale;
          e.y /= m_ui_scale;
        }
      },
      scaled);
  if (m_report) m_report->took(scaled, m_backend.scale(), *m_root, m_router);
  const auto result = m_router.dispatch(*m_root, scaled, m_backend.scale());
  if (result.needs_layout) m_frame.layout(*m_root, layout_size());
  if (std::holds_alternative<widget::PointerMove>(event)) {
    m_backend.set_cursor(m_router.cursor(*m_root).value_or(widget::kCursorDefault));
  }
}

widget::Widget* EventLoop::focused() {
  m_router.revalidate(*m_root);
  if (!m_router.focused()) return nullptr;
  return focus::resolve(*m_root, *m_router.focused());
}

void EventLoop::deliver_invocations() {
  while (auto inv = m_root->take_control_invocation()) {
    if (m_app.invocation_sink) {
      m_app.invocation_sink(*m_root, std::move(*inv));
    } else {
      deliver_control_invocation(m_app, *m_root, std::move(*inv));
    }
  }
}

}  // namespace zorv_ui::launch
