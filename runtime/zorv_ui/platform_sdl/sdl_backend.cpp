#include "zorv_ui/platform_sdl/sdl_backend.hpp"

#include "base/environment.hpp"
#include "zorv_ui/clipboard/clipboard.hpp"
#include "zorv_ui/platform_sdl/damage.hpp"

// The window system's own headers last: Xlib defines macros (None, Bool, Status) that would
// rewrite names in the headers above.
#include <SDL_syswm.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client-core.h>
// X.h's name for a size class; here it is the toolkit's cursor type.
#undef CursorShape

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace zorv_ui::platform_sdl {
namespace {

using widget::NamedKey;

// What is known of a lost display, for the whole process: the X library reports a broken
// connection on whichever thread touched it.
std::mutex g_lost_mutex;
std::optional<std::string> g_lost_reason;
std::string g_title;
std::atomic<Display*> g_window_display{nullptr};

void note_lost(std::string reason) {
  const std::lock_guard lock(g_lost_mutex);
  if (!g_lost_reason) g_lost_reason = std::move(reason);
}

std::optional<std::string> noted_lost() {
  const std::lock_guard lock(g_lost_mutex);
  return g_lost_reason;
}

std::string x_reason(Display* display) {
  const char* name = DisplayString(display);
  return std::string("X connection to ") + (name != nullptr ? name : "the X server") + " broken";
}

// Called by the X library for every connection it finds broken, before that connection's exit
// handler, which by default ends the process through exit(): static objects would then be
// destroyed under a loop, panes and workers that still run.
int on_x_io_error(Display* display) {
  note_lost(x_reason(display));
  // The window's own connection: its exit handler (below) ends the loop, which ends the program.
  if (display == g_window_display.load()) return 0;
  // Another connection of SDL's, only touched as it closes its video system, once the loop and
  // the action socket are gone: nothing is left to end but the process itself.
  const std::string line = launch::display_lost_line(g_title, x_reason(display));
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  std::_Exit(1);
}

// In place of the library's exit(): the loop ends at its next look at the backend.
void on_x_connection_lost(Display* /*display*/, void* backend) { static_cast<SdlBackend*>(backend)->request_quit(); }

// Whether a key comes with the X keyboard's level-three shift (AltGr) held, which changes which
// character the key means and has no name in a chord. SDL reports the key the German, French and
// Nordic layouts use for it as Right Alt: Right Alt counts as AltGr while the keymap maps it to
// the level-three shift (or to the older group switch); any key counts while the keyboard's state
// says a level-three modifier is in effect. A keyboard that cannot be asked counts as AltGr.
bool level_three_shift(Display* display, bool right_alt_held) {
  XkbStateRec state{};
  if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return true;
  const unsigned level_three = XkbKeysymToModifiers(display, XK_ISO_Level3_Shift) |
                               XkbKeysymToModifiers(display, XK_Mode_switch);
  if ((state.mods & level_three) != 0) return true;
  if (!right_alt_held) return false;
  XkbDescPtr keyboard = XkbGetMap(display, 0, XkbUseCoreKbd);
  if (keyboard == nullptr) return true;
  bool altgr = true;
  if (XkbGetNames(display, XkbKeyNamesMask, keyboard) == Success && keyboard->names != nullptr &&
      keyboard->names->keys != nullptr) {
    // The key by its XKB name: its code differs between keyboards, its name does not.
    for (int code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
      if (std::strncmp(keyboard->names->keys[code].name, "RALT", XkbKeyNameLength) != 0) continue;
      const KeySym sym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), state.group, 0);
      altgr = sym == XK_ISO_Level3_Shift || sym == XK_Mode_switch;
      break;
    }
  }
  XkbFreeKeyboard(keyboard, 0, True);
  return altgr;
}

std::string wayland_name() {
  return base::environment::non_empty_value("WAYLAND_DISPLAY").value_or("wayland-0");
}

// Why SDL had nothing better than an invisible driver: the display the environment names that did
// not answer (the person then knows which one to look at), or that none is named.
std::string no_display_reason(const char* driver) {
  const auto x = base::environment::non_empty_value("DISPLAY");
  const auto wayland = base::environment::non_empty_value("WAYLAND_DISPLAY");
  if (x && wayland) return "neither the X display " + *x + " nor the Wayland display " + *wayland + " answered";
  if (x) return "the X display " + *x + " did not answer";
  if (wayland) return "the Wayland display " + *wayland + " did not answer";
  return std::string("no display is named (SDL offered the ") + driver + " driver)";
}

// Closes the wake-up counter once the last notifier holding it is gone.
std::shared_ptr<const int> make_wake_fd() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return nullptr;
  return std::shared_ptr<const int>(new int(fd), [](const int* p) {
    ::close(*p);
    delete p;
  });
}

class SdlClipboard final : public clipboard::Clipboard {
 public:
  void set_text(std::string_view text) override { SDL_SetClipboardText(std::string(text).c_str()); }
  std::optional<std::string> text() override {
    if (SDL_HasClipboardText() != SDL_TRUE) return std::nullopt;
    char* raw = SDL_GetClipboardText();
    if (raw == nullptr) return std::nullopt;
    std::string out(raw);
    SDL_free(raw);
    return out;
  }
};

NamedKey named_key(SDL_Keycode sym) {
  switch (sym) {
    case SDLK_TAB:
      return NamedKey::tab;
    case SDLK_ESCAPE:
      return NamedKey::escape;
    case SDLK_BACKSPACE:
      return NamedKey::backspace;
    case SDLK_DELETE:
      return NamedKey::del;
    case SDLK_LEFT:
      return NamedKey::left;
    case SDLK_RIGHT:
      return NamedKey::right;
    case SDLK_UP:
      return NamedKey::up;
    case SDLK_DOWN:
      return NamedKey::down;
    case SDLK_HOME:
      return NamedKey::home;
    case SDLK_END:
      return NamedKey::end;
    case SDLK_PAGEUP:
      return NamedKey::page_up;
    case SDLK_PAGEDOWN:
      return NamedKey::page_down;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
      return NamedKey::shift;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return NamedKey::enter;
    case SDLK_LCTRL:
    case SDLK_RCTRL:
      return NamedKey::control;
    case SDLK_SPACE:
      return NamedKey::space;
    default:
      return NamedKey::none;
  }
}

std::uint8_t button_of(std::uint8_t sdl_button) {
  switch (sdl_button) {
    case SDL_BUTTON_LEFT:
      return 0;
    case SDL_BUTTON_MIDDLE:
      return 1;
    case SDL_BUTTON_RIGHT:
      return 2;
    default:
      return static_cast<std::uint8_t>(sdl_button + 2);  // extra buttons: out of the way of the three
  }
}

}  // namespace

std::expected<std::unique_ptr<SdlBackend>, std::string> SdlBackend::open(const std::string& title, Size size,
                                                                        bool allow_invisible) {
  // SDL's own handlers turn SIGINT and SIGTERM into a quit event, which ends the loop cleanly.
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    std::string error = SDL_GetError();
    SDL_Quit();
    return std::unexpected(std::move(error));
  }
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!allow_invisible && driver != nullptr &&
      (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
    std::string reason = no_display_reason(driver);
    SDL_Quit();
    return std::unexpected(std::move(reason));
  }
  // SDL backs the window surface with a GL texture unless told not to; that loads the whole GL
  // driver stack (with its compiler) for what is a copy of finished pixels. Wayland has no
  // surface of SDL's own, so there SDL's default stays. A value set in the environment wins.
  if (driver == nullptr || std::strcmp(driver, "wayland") != 0) {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  }
  std::unique_ptr<SdlBackend> b(new SdlBackend());
  b->m_window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                 static_cast<int>(size.width), static_cast<int>(size.height),
                                 SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (b->m_window == nullptr) return std::unexpected(std::string(SDL_GetError()));
  SDL_SetWindowMinimumSize(b->m_window, 360, 400);
  if (b->window_surface() == nullptr) return std::unexpected(std::string(SDL_GetError()));
  b->m_wake_event = SDL_RegisterEvents(1);
  if (b->m_wake_event == static_cast<std::uint32_t>(-1)) return std::unexpected(std::string("no SDL user event left"));
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(b->m_window, &info) == SDL_TRUE) {
    if (info.subsystem == SDL_SYSWM_X11 && info.info.x11.display != nullptr) {
      b->m_wake_fd = make_wake_fd();
      if (b->m_wake_fd) {
        b->m_x_display = info.info.x11.display;
        g_title = title;
        g_window_display.store(info.info.x11.display);
        // Set after SDL's start, which may set a handler of its own.
        XSetIOErrorHandler(&on_x_io_error);
        XSetIOErrorExitHandler(info.info.x11.display, &on_x_connection_lost, b.get());
      }
    } else if (info.subsystem == SDL_SYSWM_WAYLAND) {
      b->m_wl_display = info.info.wl.display;
    }
  }
  b->m_waker = wake::LoopWaker::current();
  b->set_wake_notifier(*b->m_waker);
  b->m_cursors[0] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
  b->m_cursors[1] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
  b->m_cursors[2] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_IBEAM);
  clipboard::install(std::make_shared<SdlClipboard>());
  // Typed text arrives as SDL_TEXTINPUT only while text input is on; fields need it, and the
  // other widgets ignore typed text.
  SDL_StartTextInput();
  return b;
}

void SdlBackend::set_wake_notifier(wake::LoopWaker& waker) const {
  if (m_wake_fd) {
    // Called from any thread; touches no connection to the window system.
    waker.set_notifier([fd = m_wake_fd] {
      const std::uint64_t one = 1;
      (void)!::write(*fd, &one, sizeof one);
    });
    return;
  }
  const std::uint32_t type = m_wake_event;
  // Called from any thread; SDL_PushEvent is safe there and wakes SDL_WaitEvent.
  waker.set_notifier([type] {
    SDL_Event e{};
    e.type = type;
    SDL_PushEvent(&e);
  });
}

SdlBackend::~SdlBackend() {
  if (m_waker) m_waker->set_notifier({});
  clipboard::install(nullptr);
  // A connection that is gone is left as it is: closing the window would talk to it again.
  if (noted_lost()) return;
  for (SDL_Cursor* c : m_cursors) {
    if (c != nullptr) SDL_FreeCursor(c);
  }
  if (m_window != nullptr) SDL_DestroyWindow(m_window);
  SDL_Quit();
}

Size SdlBackend::window_size() const {
  int w = 0;
  int h = 0;
  SDL_GetWindowSize(m_window, &w, &h);
  return {static_cast<double>(w), static_cast<double>(h)};
}

double SdlBackend::scale() const {
  int w = 0;
  int h = 0;
  SDL_GetWindowSize(m_window, &w, &h);
  // Frames are drawn at the window surface's size: that is the pixel size to draw for.
  if (w <= 0 || m_surface == nullptr || m_surface->w <= 0) return 1.0;
  return static_cast<double>(m_surface->w) / static_cast<double>(w);
}

SDL_Surface* SdlBackend::window_surface() {
  SDL_Surface* now = SDL_GetWindowSurface(m_window);
  // A replaced surface holds nothing shown yet, even where SDL reused the address.
  if (now != m_surface || now == nullptr || now->w != m_surface_w || now->h != m_surface_h) m_surface_fresh = true;
  m_surface = now;
  m_surface_w = now != nullptr ? now->w : 0;
  m_surface_h = now != nullptr ? now->h : 0;
  return m_surface;
}

void SdlBackend::translate(const SDL_Event& e, std::vector<widget::Event>& out) {
  const double s = scale();
  switch (e.type) {
    case SDL_QUIT:
      // SDL says quit when the compositor went away too; that is no person's choice.
      if (m_wl_display != nullptr && wl_display_get_error(static_cast<wl_display*>(m_wl_display)) != 0) {
        note_lost("Wayland connection to " + wayland_name() + " broken");
      }
      m_quit = true;
      break;
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          m_quit = true;
          break;
        case SDL_WINDOWEVENT_EXPOSED:
          // The surface still holds the last frame; only a surface SDL replaced needs a new one,
          // which the loop draws as it sees the new size.
          if (window_surface() != nullptr && !m_surface_fresh) SDL_UpdateWindowSurface(m_window);
          break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          m_surface = nullptr;
          m_surface_fresh = true;
          break;
        case SDL_WINDOWEVENT_LEAVE:
          // Far outside every widget: hover ends everywhere.
          out.emplace_back(widget::PointerMove{-1e6, -1e6});
          break;
        default:
          break;
      }
      break;
    case SDL_MOUSEMOTION:
      out.emplace_back(widget::PointerMove{e.motion.x * s, e.motion.y * s});
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      out.emplace_back(widget::PointerButton{button_of(e.button.button), e.type == SDL_MOUSEBUTTONDOWN,
                                             e.button.x * s, e.button.y * s});
      break;
    case SDL_MOUSEWHEEL: {
      int mx = 0;
      int my = 0;
      SDL_GetMouseState(&mx, &my);
      const double flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0 : 1.0;
      // SDL counts a notch away from the person as +1; the toolkit's positive moves the content
      // towards its end.
      out.emplace_back(widget::Wheel{e.wheel.preciseX * flip, -e.wheel.preciseY * flip, mx * s, my * s});
      break;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const NamedKey key = named_key(e.key.keysym.sym);
      // A held Enter or Space repeats; one stroke must activate once.
      if (e.key.repeat != 0 && (key == NamedKey::enter || key == NamedKey::space)) break;
      widget::Key k;
      k.key = key;
      k.released = e.type == SDL_KEYUP;
      k.shift = (e.key.keysym.mod & KMOD_SHIFT) != 0;
      k.ctrl = (e.key.keysym.mod & KMOD_CTRL) != 0;
      k.alt = (e.key.keysym.mod & KMOD_ALT) != 0;
      k.super = (e.key.keysym.mod & KMOD_GUI) != 0;
      // AltGr (SDL's "mode", or on X11 the level-three shift SDL calls Right Alt) changes which
      // key was meant and has no name in a chord.
      k.modifiers_known = (e.key.keysym.mod & KMOD_MODE) == 0;
      if (k.modifiers_known && !k.released && m_x_display != nullptr) {
        k.modifiers_known =
            !level_three_shift(static_cast<Display*>(m_x_display), (e.key.keysym.mod & KMOD_RALT) != 0);
      } else if (k.modifiers_known && m_wl_display != nullptr) {
        // A Wayland client gets no way through SDL to ask the compositor's keymap what Right Alt
        // is, and SDL reports the level-three shift as Right Alt: as with a keyboard that cannot
        // be asked on X11, Right Alt counts as AltGr. Left Alt still makes an Alt chord.
        k.modifiers_known = (e.key.keysym.mod & KMOD_RALT) == 0;
      }
      const SDL_Keycode sym = e.key.keysym.sym;
      if (key == NamedKey::none && sym > 32 && sym < 127) k.text = std::string(1, static_cast<char>(sym));
      out.emplace_back(std::move(k));
      break;
    }
    case SDL_TEXTINPUT:
      out.emplace_back(widget::TextEntry{std::string(e.text.text)});
      break;
    default:
      break;  // the wake-up event and the rest: only their arrival matters
  }
}

std::vector<widget::Event> SdlBackend::poll_events() {
  std::vector<widget::Event> out;
  while (!m_held.empty()) {
    translate(m_held.front(), out);
    m_held.pop_front();
  }
  SDL_Event e;
  while (SDL_PollEvent(&e) != 0) translate(e, out);
  return out;
}

void SdlBackend::wait(wake::LoopWaker& waker, std::optional<launch::Clock::time_point> deadline) {
  if (m_quit || !m_held.empty()) return;
  if (&waker != m_waker.get()) set_wake_notifier(waker);
  if (m_x_display != nullptr) {
    wait_on_x(deadline);
    return;
  }
  SDL_Event e;
  int got = 0;
  if (!deadline) {
    got = SDL_WaitEvent(&e);
  } else {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - launch::Clock::now()).count();
    if (left <= 0) return;
    got = SDL_WaitEventTimeout(&e, static_cast<int>(std::min<long long>(left, INT_MAX)));
  }
  if (got != 0) m_held.push_back(e);
}

void SdlBackend::wait_on_x(std::optional<launch::Clock::time_point> deadline) {
  // Takes in what the X library has read and sends what it holds, so that what is left to wait
  // for arrives on the connection.
  SDL_PumpEvents();
  if (m_quit || SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE) return;
  int timeout = -1;
  if (deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - launch::Clock::now()).count();
    if (left <= 0) return;
    timeout = static_cast<int>(std::min<long long>(left, INT_MAX));
  }
  std::array<pollfd, 2> fds{pollfd{ConnectionNumber(static_cast<Display*>(m_x_display)), POLLIN, 0},
                            pollfd{*m_wake_fd, POLLIN, 0}};
  if (::poll(fds.data(), fds.size(), timeout) > 0 && fds[1].revents != 0) {
    std::uint64_t count = 0;
    (void)!::read(*m_wake_fd, &count, sizeof count);
  }
}

std::optional<std::string> SdlBackend::lost_display() {
  if (auto lost = noted_lost()) return lost;
  // A round trip: a server that went while the loop ended for another reason answers with the
  // broken connection's handler.
  if (m_x_display != nullptr) XSync(static_cast<Display*>(m_x_display), False);
  return noted_lost();
}

cairo_surface_t* SdlBackend::frame_target() {
  SDL_Surface* surface = window_surface();
  // Cairo's ARGB32 is a native-endian 32-bit word per pixel, as SDL's ARGB8888 and XRGB8888 (the
  // X server's 24-bit visual); any other layout gets frames copied in by `present`.
  if (surface == nullptr || SDL_MUSTLOCK(surface) ||
      (surface->format->format != SDL_PIXELFORMAT_ARGB8888 && surface->format->format != SDL_PIXELFORMAT_RGB888) ||
      surface->pitch % 4 != 0) {
    m_target.reset();
    return nullptr;
  }
  if (!m_target || cairo_image_surface_get_data(m_target.get()) != surface->pixels ||
      cairo_image_surface_get_width(m_target.get()) != surface->w ||
      cairo_image_surface_get_height(m_target.get()) != surface->h) {
    m_target.reset(cairo_image_surface_create_for_data(static_cast<unsigned char*>(surface->pixels),
                                                       CAIRO_FORMAT_ARGB32, surface->w, surface->h, surface->pitch));
    if (cairo_surface_status(m_target.get()) != CAIRO_STATUS_SUCCESS) {
      m_target.reset();
      return nullptr;
    }
  }
  return m_target.get();
}

void SdlBackend::present(cairo_surface_t* frame) {
  cairo_surface_flush(frame);
  SDL_Surface* target = window_surface();
  if (target == nullptr) return;
  if (m_target && frame == m_target.get()) {
    // Drawn in place; the window still shows the frame before until it is told what changed.
    if (target->pixels != cairo_image_surface_get_data(frame)) return;  // replaced while drawn
    if (m_surface_fresh) m_shown.forget();
    const PixelView drawn{static_cast<const std::uint8_t*>(target->pixels), target->w, target->h, target->pitch};
    const std::vector<PixelRect> changed = m_shown.take(drawn);
    if (changed.empty()) return;
    std::vector<SDL_Rect> rects;
    rects.reserve(changed.size());
    for (const PixelRect& r : changed) rects.push_back({r.x, r.y, r.w, r.h});
    if (m_surface_fresh) {
      SDL_UpdateWindowSurface(m_window);
    } else {
      SDL_UpdateWindowSurfaceRects(m_window, rects.data(), static_cast<int>(rects.size()));
    }
    m_surface_fresh = false;
    return;
  }
  const int w = std::min(cairo_image_surface_get_width(frame), target->w);
  const int h = std::min(cairo_image_surface_get_height(frame), target->h);
  const PixelView drawn{cairo_image_surface_get_data(frame), w, h, cairo_image_surface_get_stride(frame)};
  // Cairo's ARGB32 is a native-endian 32-bit word per pixel, as SDL's ARGB8888 and XRGB8888 (the
  // X server's 24-bit visual): those are compared and copied word for word.
  const bool same_layout =
      target->format->format == SDL_PIXELFORMAT_ARGB8888 || target->format->format == SDL_PIXELFORMAT_RGB888;
  if (!same_layout || SDL_MUSTLOCK(target)) {
    SDL_Surface* from = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(drawn.data), w, h, 32,
                                                           drawn.stride, SDL_PIXELFORMAT_ARGB8888);
    if (from == nullptr) return;
    SDL_SetSurfaceBlendMode(from, SDL_BLENDMODE_NONE);
    SDL_BlitSurface(from, nullptr, target, nullptr);
    SDL_FreeSurface(from);
    SDL_UpdateWindowSurface(m_window);
    m_surface_fresh = false;
    return;
  }
  std::vector<PixelRect> changed;
  if (m_surface_fresh) {
    changed.push_back({0, 0, w, h});
  } else {
    const PixelView shown{static_cast<const std::uint8_t*>(target->pixels), w, h, target->pitch};
    changed = changed_rects(shown, drawn);
  }
  if (changed.empty()) return;
  auto* pixels = static_cast<std::uint8_t*>(target->pixels);
  std::vector<SDL_Rect> rects;
  rects.reserve(changed.size());
  for (const PixelRect& r : changed) {
    for (int y = r.y; y < r.y + r.h; ++y) {
      std::memcpy(pixels + static_cast<std::ptrdiff_t>(y) * target->pitch + r.x * 4,
                  drawn.data + static_cast<std::ptrdiff_t>(y) * drawn.stride + r.x * 4,
                  static_cast<std::size_t>(r.w) * 4);
    }
    rects.push_back({r.x, r.y, r.w, r.h});
  }
  if (m_surface_fresh) {
    SDL_UpdateWindowSurface(m_window);
  } else {
    SDL_UpdateWindowSurfaceRects(m_window, rects.data(), static_cast<int>(rects.size()));
  }
  m_surface_fresh = false;
}

void SdlBackend::set_icon(cairo_surface_t* icon) {
  if (icon == nullptr || cairo_surface_status(icon) != CAIRO_STATUS_SUCCESS) return;
  cairo_surface_flush(icon);
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(
      cairo_image_surface_get_data(icon), cairo_image_surface_get_width(icon), cairo_image_surface_get_height(icon),
      32, cairo_image_surface_get_stride(icon), SDL_PIXELFORMAT_ARGB8888);
  if (s == nullptr) return;
  SDL_SetWindowIcon(m_window, s);  // copied by SDL
  SDL_FreeSurface(s);
}

void SdlBackend::raise() {
  SDL_ShowWindow(m_window);
  if ((SDL_GetWindowFlags(m_window) & SDL_WINDOW_MINIMIZED) != 0) SDL_RestoreWindow(m_window);
  SDL_RaiseWindow(m_window);
}

void SdlBackend::hide() {
  SDL_HideWindow(m_window);
  SDL_PumpEvents();  // sends the request now, while the program may still wait a moment
}

void SdlBackend::set_cursor(widget::CursorShape shape) {
  if (shape == m_cursor) return;
  m_cursor = shape;
  SDL_Cursor* c = m_cursors[0];
  if (shape == widget::kCursorPointer) c = m_cursors[1];
  if (shape == widget::kCursorText) c = m_cursors[2];
  if (c != nullptr) SDL_SetCursor(c);
}

std::expected<std::unique_ptr<launch::Backend>, std::string> open_default_window(const std::string& title,
                                                                                 Size size) {
  if (base::environment::value("ZORV_UI_BACKEND") == "headless") {
    return std::unexpected(std::string("ZORV_UI_BACKEND=headless"));
  }
  // Without a display SDL falls back to its off-screen driver: a window nobody sees would keep
  // the program running for ever, where the headless backend ends once there is nothing to do.
  // Asked for by name (SDL_VIDEODRIVER), such a driver is taken as meant.
  auto opened = SdlBackend::open(title, size, base::environment::value("SDL_VIDEODRIVER").has_value());
  if (!opened) return std::unexpected(opened.error());
  return std::unique_ptr<launch::Backend>(std::move(*opened));
}

}  // namespace zorv_ui::platform_sdl
