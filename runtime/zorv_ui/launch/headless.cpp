#include <cmath>

#include <fmt/format.h>

#include "base/log.hpp"
#include "zorv_ui/launch/backend.hpp"

namespace zorv_ui::launch {

std::vector<widget::Event> HeadlessBackend::poll_events() {
  std::vector<widget::Event> out(std::make_move_iterator(m_queue.begin()), std::make_move_iterator(m_queue.end()));
  m_queue.clear();
  return out;
}

void HeadlessBackend::wait(wake::LoopWaker& waker, std::optional<Clock::time_point> deadline) {
  if (!m_queue.empty() || m_quit) return;
  if (m_quit_when_idle) {
    // Nothing queued: a pending wake-up or a due deadline still gets its frame first.
    if (waker.take_pending()) {
      waker.notify();
      return;
    }
    if (deadline && *deadline <= Clock::now()) return;
    m_quit = true;
    return;
  }
  if (waker.wait_until(deadline)) waker.notify();  // leave the wake-up for the loop to see
}

// The loop draws each frame straight into the image kept as the last frame. A new image per
// frame cost more than the drawing: every frame of a tall window faulted in fresh pages.
cairo_surface_t* HeadlessBackend::frame_target() {
  const int w = static_cast<int>(std::ceil(m_size.width * m_scale));
  const int h = static_cast<int>(std::ceil(m_size.height * m_scale));
  if (!m_last || cairo_image_surface_get_width(m_last.get()) != w || cairo_image_surface_get_height(m_last.get()) != h) {
    m_last.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
  }
  return m_last.get();
}

void HeadlessBackend::present(cairo_surface_t* frame) {
  ++m_frames;
  if (frame != m_last.get()) {
    const int w = cairo_image_surface_get_width(frame);
    const int h = cairo_image_surface_get_height(frame);
    m_last.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    cairo_t* cr = cairo_create(m_last.get());
    cairo_set_source_surface(cr, frame, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  if (m_frame_dir) {
    const std::string path = fmt::format("{}/frame-{:03}.png", *m_frame_dir, m_frames);
    if (auto written = draw::write_png(m_last.get(), path); !written) {
      base::log::warn("failed to write frame", {.op = "headless_frame_write", .error = written.error()});
    }
  }
}

}  // namespace zorv_ui::launch
