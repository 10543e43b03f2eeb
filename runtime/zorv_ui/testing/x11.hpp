#pragma once
// Driving a real window on an X server from a test, as a window manager or another client would:
// finding it by title, reading its pixels, and sending it pointer and key events. Include gtest
// before this header: the X headers define macros (None, Bool) that gtest's own names run into.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zorv_ui::testing::x11 {

struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  [[nodiscard]] int cx() const { return (x0 + x1) / 2; }
  [[nodiscard]] int cy() const { return (y0 + y1) / 2; }
};

// The first window below `w` (itself included) titled `name`; 0 when there is none.
inline Window find_window(Display* d, Window w, const char* name) {
  char* title = nullptr;
  if (XFetchName(d, w, &title) != 0 && title != nullptr) {
    const bool match = std::string(title) == name;
    XFree(title);
    if (match) return w;
  }
  Window root = 0;
  Window parent = 0;
  Window* kids = nullptr;
  unsigned int n = 0;
  if (XQueryTree(d, w, &root, &parent, &kids, &n) == 0) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < n && found == 0; ++i) found = find_window(d, kids[i], name);
  if (kids != nullptr) XFree(kids);
  return found;
}

// The window's pixels within `b`, row by row; empty when the server gives none.
inline std::vector<unsigned long> shot(Display* d, Window w, const Box& b) {
  std::vector<unsigned long> px;
  XImage* img = XGetImage(d, w, b.x0, b.y0, static_cast<unsigned>(b.x1 - b.x0), static_cast<unsigned>(b.y1 - b.y0),
                          AllPlanes, ZPixmap);
  if (img == nullptr) return px;
  for (int y = 0; y < b.y1 - b.y0; ++y) {
    for (int x = 0; x < b.x1 - b.x0; ++x) px.push_back(XGetPixel(img, x, y));
  }
  XDestroyImage(img);
  return px;
}

// A left click at (x, y) of the window, after the pointer moved there.
inline void click(Display* d, Window w, int x, int y) {
  Window root = DefaultRootWindow(d);
  int rx = 0;
  int ry = 0;
  Window child = 0;
  XTranslateCoordinates(d, w, root, x, y, &rx, &ry, &child);
  XEvent e{};
  e.xmotion = XMotionEvent{MotionNotify, 0, True, d, w, root, 0, CurrentTime, x, y, rx, ry, 0, 0, True};
  XSendEvent(d, w, True, PointerMotionMask, &e);
  for (bool press : {true, false}) {
    XEvent b{};
    b.xbutton = XButtonEvent{press ? ButtonPress : ButtonRelease, 0, True, d, w, root, 0, CurrentTime, x, y, rx, ry,
                             press ? 0U : Button1Mask, Button1, True};
    XSendEvent(d, w, True, press ? ButtonPressMask : ButtonReleaseMask, &b);
  }
  XFlush(d);
}

// A left-button drag along the row `y` of the window: the pointer moves to `x0`, is pressed, makes
// `moves` even steps to `x1` with `pause` after each event, as a hand takes its time, and is
// released there.
inline void drag(Display* d, Window w, int x0, int x1, int y, int moves, std::chrono::milliseconds pause) {
  Window root = DefaultRootWindow(d);
  const auto motion = [&](int x, unsigned state) {
    int rx = 0;
    int ry = 0;
    Window child = 0;
    XTranslateCoordinates(d, w, root, x, y, &rx, &ry, &child);
    XEvent e{};
    e.xmotion = XMotionEvent{MotionNotify, 0, True, d, w, root, 0, CurrentTime, x, y, rx, ry, state, 0, True};
    XSendEvent(d, w, True, PointerMotionMask, &e);
    XFlush(d);
    std::this_thread::sleep_for(pause);
  };
  const auto button = [&](int x, bool press) {
    int rx = 0;
    int ry = 0;
    Window child = 0;
    XTranslateCoordinates(d, w, root, x, y, &rx, &ry, &child);
    XEvent b{};
    b.xbutton = XButtonEvent{press ? ButtonPress : ButtonRelease, 0, True, d, w, root, 0, CurrentTime, x, y, rx, ry,
                             press ? 0U : Button1Mask, Button1, True};
    XSendEvent(d, w, True, press ? ButtonPressMask : ButtonReleaseMask, &b);
    XFlush(d);
    std::this_thread::sleep_for(pause);
  };
  motion(x0, 0);
  button(x0, true);
  for (int i = 1; i <= moves; ++i) motion(x0 + (x1 - x0) * i / std::max(moves, 1), Button1Mask);
  button(x1, false);
}

// A key typed into the window (with Shift held around it when asked), as the X server would
// deliver it to the focused window.
inline void key(Display* d, Window w, KeySym sym, bool shift = false) {
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  const Window root = DefaultRootWindow(d);
  const auto send = [&](KeySym which, bool press, unsigned state) {
    XEvent e{};
    e.xkey = XKeyEvent{press ? KeyPress : KeyRelease, 0, True, d, w, root, 0, CurrentTime, 1, 1, 1, 1,
                       state, XKeysymToKeycode(d, which), True};
    XSendEvent(d, w, True, press ? KeyPressMask : KeyReleaseMask, &e);
  };
  if (shift) send(XK_Shift_L, true, 0);
  const unsigned state = shift ? ShiftMask : 0;
  send(sym, true, state);
  send(sym, false, state);
  if (shift) send(XK_Shift_L, false, ShiftMask);
  XFlush(d);
}

// The processor time a process has used so far (user and system), in clock ticks.
inline long cpu_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command name (which may hold blanks) start after the last ')'.
  std::stringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; rest >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stol(field);
    if (i == 15) break;
  }
  return ticks;
}

// How many pixels two shots of the same box differ in.
inline std::size_t differing(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) n += a[i] != b[i] ? 1 : 0;
  return n;
}

}  // namespace zorv_ui::testing::x11
