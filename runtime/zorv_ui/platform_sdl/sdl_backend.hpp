#pragma once
// The window backend: one SDL2 window the loop draws into. Frames are drawn by Cairo straight
// into SDL's window surface, which on X11 is a shared-memory image of the window (a surface of
// another pixel layout gets Cairo ARGB images copied in): no OpenGL renderer, so no GL driver is
// loaded. Only the parts of a frame that differ from the one shown are pushed to the window. The loop sleeps in SDL_WaitEvent (or
// SDL_WaitEventTimeout up to the next deadline), so an idle window costs no CPU; a wake-up from
// another thread arrives as a user event pushed onto SDL's queue. Pointer positions are handed
// on in device pixels (widgets divide by `scale()`), window sizes in logical pixels.
#include <SDL.h>

#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zorv_ui/launch/backend.hpp"
#include "zorv_ui/platform_sdl/damage.hpp"

namespace zorv_ui::platform_sdl {

class SdlBackend final : public launch::Backend {
 public:
  // Opens a window of `size` logical pixels titled `title`; the error names what failed (no
  // display, no window surface). SDL's off-screen and dummy drivers count as no display unless
  // `allow_invisible`.
  static std::expected<std::unique_ptr<SdlBackend>, std::string> open(const std::string& title, Size size,
                                                                      bool allow_invisible = false);
  ~SdlBackend() override;
  SdlBackend(const SdlBackend&) = delete;
  SdlBackend& operator=(const SdlBackend&) = delete;

  [[nodiscard]] Size window_size() const override;
  [[nodiscard]] double scale() const override;
  std::vector<widget::Event> poll_events() override;
  void wait(wake::LoopWaker& waker, std::optional<launch::Clock::time_point> deadline) override;
  cairo_surface_t* frame_target() override;
  void present(cairo_surface_t* frame) override;
  [[nodiscard]] bool should_quit() const override { return m_quit; }
  void set_cursor(widget::CursorShape shape) override;
  void raise() override;
  void hide() override;
  // The window system keeps its own copy of the image.
  void set_icon(cairo_surface_t* icon) override;

  // On X11 and Wayland, a window system that goes away ends the loop (`should_quit`) and is
  // named here; on X11 the connection is also asked once with a round trip, so a loop that ended
  // for another reason as the server went finds out too.
  std::optional<std::string> lost_display() override;

  void request_quit() { m_quit = true; }
  [[nodiscard]] std::uint32_t window_id() const { return SDL_GetWindowID(m_window); }

 private:
  SdlBackend() = default;
  void translate(const SDL_Event& e, std::vector<widget::Event>& out);
  // The window's surface, fetched again after SDL dropped it (a resize does).
  SDL_Surface* window_surface();
  // Sleeps on the X connection and the wake-up counter: SDL's own wait wakes itself through a
  // second X connection from the waking thread, where a lost server would end the process.
  void wait_on_x(std::optional<launch::Clock::time_point> deadline);
  void set_wake_notifier(wake::LoopWaker& waker) const;

  SDL_Window* m_window = nullptr;
  SDL_Surface* m_surface = nullptr;  // owned by SDL; valid until the window's size changes
  int m_surface_w = 0;
  int m_surface_h = 0;
  bool m_surface_fresh = true;  // holds no frame yet: the next one is copied whole
  draw::Surface m_target;        // Cairo's view of m_surface's pixels, while they have Cairo's layout
  ShownTiles m_shown;            // what is kept of the frame shown, for frames drawn over it
  std::uint32_t m_wake_event = 0;
  std::shared_ptr<wake::LoopWaker> m_waker;  // the waker whose notifier posts to us
  void* m_x_display = nullptr;               // the window's X connection (Xlib's Display), on X11
  void* m_wl_display = nullptr;              // the compositor connection (wl_display), on Wayland
  std::shared_ptr<const int> m_wake_fd;      // on X11: an eventfd written by every wake-up
  std::deque<SDL_Event> m_held;  // taken from SDL while waiting, translated by the next poll
  SDL_Cursor* m_cursors[3] = {nullptr, nullptr, nullptr};
  widget::CursorShape m_cursor = widget::kCursorDefault;
  bool m_quit = false;
};

// The window the launcher uses: none (and the reason) when there is no display, or when
// ZORV_UI_BACKEND=headless asks for none.
std::expected<std::unique_ptr<launch::Backend>, std::string> open_default_window(const std::string& title,
                                                                                 Size size);

}  // namespace zorv_ui::platform_sdl
