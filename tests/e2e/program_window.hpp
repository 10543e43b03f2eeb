#pragma once
// The program's window worked as a person works it, through an X server: the program's own
// window, or a compositor's output window the program draws into. Every control is found by its
// name in the program's own layout, which the program writes after each frame it shows when
// started with its window report named (`report_env`); a click fails when the press did not land
// on the control meant, and every input waits until the program took it and showed a frame after
// it, never for a picture that holds still. Include gtest before this header: the X headers
// define macros (None, Bool) that gtest's own names would run into.
//
// The program's header comes before the X headers, whose macros would rewrite its names.
#include "zorv_ui/launch/window_report.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harness/peer_guard.hpp"
#include "process.hpp"
#include "zorv_ui/testing/x11.hpp"

#include <X11/extensions/XTest.h>

namespace e2e {

using zorv_ui::launch::ReportedButton;
using zorv_ui::launch::ReportedControl;
using zorv_ui::launch::TakenInput;
using zorv_ui::launch::WindowReport;
using zorv_ui::testing::x11::Box;

// What has the program write its window report into `file`.
inline Env report_env(const std::filesystem::path& file) {
  return {{zorv_ui::launch::kWindowReportVariable, file.string()}};
}

// How much input of each kind the program is to take (moves are not counted: the window system
// drops a move that goes nowhere).
struct Taking {
  std::uint64_t presses = 0;
  std::uint64_t releases = 0;
  std::uint64_t keys = 0;
  std::uint64_t texts = 0;
  double wheel = 0;
};

class ProgramWindow {
 public:
  static constexpr std::chrono::milliseconds kTakeLimit{10000};
  // Where the wheel is turned over the content of the default 1280×800 window.
  static constexpr int kContentX = 800, kContentY = 500;

  // How clicks reach the window: sent to it (the program's own X window), or made by the X
  // server's pointer itself (XTest), for a window that hands its input on (a compositor's).
  enum class Clicks : std::uint8_t { sent, pointer };

  ProgramWindow(Display* display, Window window, std::filesystem::path report, std::string display_name = {},
                Clicks clicks = Clicks::sent)
      : m_display(display),
        m_window(window),
        m_report(std::move(report)),
        m_display_name(std::move(display_name)),
        m_clicks(clicks) {}

  // The report as the program last wrote it; none before its first frame.
  [[nodiscard]] std::optional<WindowReport> report() const {
    std::ifstream in(m_report, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto parsed = base::json::from_text<WindowReport>(text);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  }

  // Waits until a frame the program showed has a report for which `done` holds.
  ::testing::AssertionResult until(const std::function<bool(const WindowReport&)>& done,
                                   std::chrono::milliseconds limit, std::string_view what) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto r = report(); r && done(*r)) return ::testing::AssertionSuccess();
      if (std::chrono::steady_clock::now() >= end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ::testing::AssertionFailure() << what << " within " << limit.count() << " ms" << last_words();
  }

  // The window's first frame.
  ::testing::AssertionResult shown(std::chrono::milliseconds limit) const {
    return until([](const WindowReport& r) { return r.frame > 0; }, limit, "the program showed no frame");
  }

  // The part in sight of the control named `id` (or of its open list's entry `option`) in the last
  // frame; none unless exactly one such control is in sight.
  [[nodiscard]] std::optional<Box> place(std::string_view id, std::string_view option = {}) const {
    const auto r = report();
    if (!r) return std::nullopt;
    const ReportedControl* c = only(*r, id, option);
    if (c == nullptr) return std::nullopt;
    return box_of(*c);
  }
  // What the control holds in the last frame; none when it is not in sight.
  [[nodiscard]] std::optional<std::string> value(std::string_view id) const {
    const auto r = report();
    const ReportedControl* c = r ? only(*r, id, {}) : nullptr;
    if (c == nullptr) return std::nullopt;
    return c->value;
  }
  // Waits until the control is in sight (`whole`: none of it cut off).
  ::testing::AssertionResult showing(std::string_view id, std::chrono::milliseconds limit = kTakeLimit,
                                     bool whole = false) const {
    return until([&](const WindowReport& r) { return in_sight(r, id, {}, whole); }, limit,
                 "the window never showed " + std::string(id));
  }
  // Waits until no control named `id` is in sight.
  ::testing::AssertionResult gone(std::string_view id, std::chrono::milliseconds limit = kTakeLimit) const {
    return until([&](const WindowReport& r) { return count(r, id, {}) == 0; }, limit,
                 "the window still shows " + std::string(id));
  }
  // Waits until the control, in sight, holds `value`.
  ::testing::AssertionResult holding(std::string_view id, std::string_view value,
                                     std::chrono::milliseconds limit = kTakeLimit) const {
    return until(
        [&](const WindowReport& r) {
          const ReportedControl* c = only(r, id, {});
          return c != nullptr && c->value == value;
        },
        limit, std::string(id) + " never held \"" + std::string(value) + "\"");
  }

  // Waits until the program has shown no frame for `quiet`: what it was asked, woken or timed to
  // draw is drawn.
  ::testing::AssertionResult resting(std::chrono::milliseconds quiet, std::chrono::milliseconds limit = kTakeLimit) const {
    std::uint64_t frame = 0;
    auto since = std::chrono::steady_clock::now();
    return until(
        [&](const WindowReport& r) {
          const auto now = std::chrono::steady_clock::now();
          if (r.frame != frame) {
            frame = r.frame;
            since = now;
          }
          return now - since >= quiet;
        },
        limit, "the program kept drawing");
  }

  // The window's pixels within `b`.
  [[nodiscard]] std::vector<unsigned long> shot(const Box& b) const {
    return zorv_ui::testing::x11::shot(m_display, m_window, b);
  }

  // The id of the one control in sight whose id starts with `prefix` (a row's control named by
  // what the test cannot know, a key), once there is exactly one; none after `limit`.
  [[nodiscard]] std::optional<std::string> named(std::string_view prefix,
                                                 std::chrono::milliseconds limit = kTakeLimit) const {
    std::optional<std::string> found;
    (void)until(
        [&](const WindowReport& r) {
          found.reset();
          std::size_t n = 0;
          for (const auto& c : r.controls) {
            if (c.option.empty() && c.id.starts_with(prefix) && ++n == 1) found = c.id;
          }
          if (n != 1) found.reset();
          return found.has_value();
        },
        limit, "");
    return found;
  }

  // A left click at the middle of the control's part in sight (of its open list's entry
  // `option`), once the window shows it taking input. Fails unless the program took the press and
  // the release, showed a frame after them, and the press landed on that control.
  ::testing::AssertionResult click(std::string_view id, std::string_view option = {}) {
    if (auto in = until(
            [&](const WindowReport& r) {
              const ReportedControl* c = only(r, id, option);
              return c != nullptr && !c->disabled;
            },
            kTakeLimit, "the window never showed " + name(id, option) + " taking input");
        !in) {
      return in;
    }
    const auto at = place(id, option);
    if (!at) return ::testing::AssertionFailure() << name(id, option) << " is not in sight once" << last_words();
    return click_at(at->cx(), at->cy(), name(id, option));
  }
  // A left click at a point of the window, for a test that checks what lies there: the press
  // must land on the control `expected` names ("" for none; an open list's entry as
  // "<list>><entry>"), or on anything when none is named.
  ::testing::AssertionResult click_at(int x, int y, std::optional<std::string> expected = std::nullopt) {
    if (m_clicks == Clicks::pointer) {
      // The pointer is where the press goes before it is pressed.
      if (auto moved = point_at(x, y); !moved) return moved;
    }
    const auto before = report();
    if (!before) return ::testing::AssertionFailure() << "the program showed no frame yet";
    if (m_clicks == Clicks::pointer) {
      XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
      XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
      XFlush(m_display);
    } else {
      zorv_ui::testing::x11::click(m_display, m_window, x, y);
    }
    if (auto took = took_input(*before, {.presses = 1, .releases = 1}, "the click at " + point(x, y)); !took) return took;
    return landed(*before, expected, 1, "the click at " + point(x, y));
  }
  // Two clicks of the primary button at the middle of the control, 120 ms apart, as a
  // double-click makes them (xdotool: the X server's own input). The first press must land on the
  // control; the second on `second` when named (what stands there once the first was taken).
  ::testing::AssertionResult double_click(std::string_view id, std::optional<std::string> second = std::nullopt) {
    if (auto in = until(
            [&](const WindowReport& r) {
              const ReportedControl* c = only(r, id, {});
              return c != nullptr && !c->disabled;
            },
            kTakeLimit, "the window never showed " + std::string(id) + " taking input");
        !in) {
      return in;
    }
    const auto at = place(id);
    const auto before = report();
    if (!at || !before) return ::testing::AssertionFailure() << id << " is not in sight once" << last_words();
    if (auto done = xdo({"mousemove", "--window", std::to_string(m_window), std::to_string(at->cx()),
                         std::to_string(at->cy()), "click", "--repeat", "2", "--delay", "120", "1"});
        !done) {
      return done;
    }
    if (auto took = took_input(*before, {.presses = 2, .releases = 2}, "the double-click on " + std::string(id)); !took) {
      return took;
    }
    if (auto first = landed(*before, std::string(id), 1, "the double-click's first press"); !first) return first;
    if (second) return landed(*before, second, 2, "the double-click's second press");
    return ::testing::AssertionSuccess();
  }

  // A key typed into the window (Shift held around it when asked).
  ::testing::AssertionResult key(KeySym sym, bool shift = false) {
    const auto before = report();
    if (!before) return ::testing::AssertionFailure() << "the program showed no frame yet";
    zorv_ui::testing::x11::key(m_display, m_window, sym, shift);
    return took_input(*before, {.keys = shift ? 2U : 1U}, std::string("the key ") + XKeysymToString(sym));
  }
  // Letters, digits, spaces and slashes typed one key at a time, Shift held for capitals.
  ::testing::AssertionResult type(std::string_view text) {
    const auto before = report();
    if (!before) return ::testing::AssertionFailure() << "the program showed no frame yet";
    for (const char c : text) {
      KeySym sym = XK_space;
      if (c == '/') sym = XK_slash;
      if (c != ' ' && c != '/') {
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        sym = XStringToKeysym(std::string(1, lower).c_str());
      }
      zorv_ui::testing::x11::key(m_display, m_window, sym, std::isupper(static_cast<unsigned char>(c)) != 0);
    }
    return took_input(*before, {.texts = text.size()}, "the typed \"" + std::string(text) + "\"");
  }

  // Turns the wheel as a person's mouse does (XTest) with the pointer at a point of the window,
  // `notches` times towards the end, or towards the start when negative.
  ::testing::AssertionResult wheel_at(int x, int y, int notches) {
    const auto before = report();
    if (!before) return ::testing::AssertionFailure() << "the program showed no frame yet";
    move_pointer(x, y);
    const unsigned button = notches < 0 ? 4 : 5;
    for (int i = 0; i < std::abs(notches); ++i) {
      XTestFakeButtonEvent(m_display, button, True, CurrentTime);
      XTestFakeButtonEvent(m_display, button, False, CurrentTime);
    }
    XFlush(m_display);
    return took_input(*before, {.wheel = static_cast<double>(std::abs(notches))},
                      std::to_string(notches) + " wheel notches at " + point(x, y));
  }
  // The same over the content of the default window.
  ::testing::AssertionResult wheel(int notches) { return wheel_at(kContentX, kContentY, notches); }
  // Turns the wheel over the content, a notch at a time, until the control lies wholly in sight.
  ::testing::AssertionResult reveal(std::string_view id, int x = kContentX, int y = kContentY) {
    constexpr int kMostNotches = 120;
    for (int turned = 0; turned < kMostNotches; ++turned) {
      const auto r = report();
      if (!r) break;
      const ReportedControl* c = only(*r, id, {});
      if (c != nullptr && !c->cut) return ::testing::AssertionSuccess();
      // Cut above the point the wheel turns at: back a notch; below the fold or cut below it:
      // on a notch.
      const bool up = c != nullptr && (c->rect[1] + c->rect[3]) / 2 < y;
      if (auto turned_one = wheel_at(x, y, up ? -1 : 1); !turned_one) return turned_one;
    }
    return ::testing::AssertionFailure() << "the wheel never brought " << id << " wholly into sight" << last_words();
  }

  // Moves the pointer to a point of the window without pressing (XTest), so that nothing under
  // it is drawn hovered, once the program took the move.
  ::testing::AssertionResult point_at(int x, int y) {
    const auto before = report();
    if (!before) return ::testing::AssertionFailure() << "the program showed no frame yet";
    if (at_point(*before, x, y)) return ::testing::AssertionSuccess();
    move_pointer(x, y);
    return until([&](const WindowReport& r) { return at_point(r, x, y); }, kTakeLimit,
                 "the program never took the pointer's move to " + point(x, y));
  }

  // A left-button drag along the row `y` from `x0` to `x1` in `moves` steps, `pause` after each
  // event: the press must land on the control `id`.
  ::testing::AssertionResult drag(std::string_view id, int x0, int x1, int y, int moves, std::chrono::milliseconds pause) {
    const auto before = report();
    if (!before) return ::testing::AssertionFailure() << "the program showed no frame yet";
    zorv_ui::testing::x11::drag(m_display, m_window, x0, x1, y, moves, pause);
    if (auto took = took_input(*before, {.presses = 1, .releases = 1}, "the drag of " + std::string(id)); !took) return took;
    return landed(*before, std::string(id), 1, "the drag's press");
  }

  // Runs xdotool on the window's display with `words`, then waits until the program took
  // `taking` (nothing: only xdotool's own end).
  ::testing::AssertionResult xdo(std::vector<std::string> words, Taking taking = {}) {
    const auto xdotool = harness::find_tool("xdotool");
    if (!xdotool) return ::testing::AssertionFailure() << xdotool.error();
    const auto before = report();
    if (!before) return ::testing::AssertionFailure() << "the program showed no frame yet";
    std::string said;
    for (const auto& w : words) said += " " + w;
    words.insert(words.begin(), xdotool->string());
    const auto done = run(words, Env{{"DISPLAY", m_display_name}}, std::chrono::seconds(10));
    if (!done.status || !WIFEXITED(*done.status) || WEXITSTATUS(*done.status) != 0) {
      return ::testing::AssertionFailure() << "xdotool" << said << ": " << done.out;
    }
    return took_input(*before, taking, "xdotool" + said);
  }
  // Presses `chord` (xdotool's "ctrl+alt+h") with the input focus on the window.
  ::testing::AssertionResult chord(const std::string& keys) {
    XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
    XFlush(m_display);
    const auto parts = static_cast<std::uint64_t>(std::ranges::count(keys, '+') + 1);
    return xdo({"key", keys}, {.keys = parts});
  }

  // Waits until the program took what `taking` counts beyond `before`, and showed a frame after.
  ::testing::AssertionResult took_input(const WindowReport& before, Taking taking, const std::string& what) const {
    const TakenInput& b = before.taken;
    return until(
        [&](const WindowReport& r) {
          const TakenInput& t = r.taken;
          return t.presses >= b.presses + taking.presses && t.releases >= b.releases + taking.releases &&
                 t.keys >= b.keys + taking.keys && t.texts >= b.texts + taking.texts &&
                 t.wheel >= b.wheel + taking.wheel - 0.01;
        },
        kTakeLimit, "the program never took " + what);
  }

 private:
  static std::string point(int x, int y) { return std::to_string(x) + "," + std::to_string(y); }
  static std::string name(std::string_view id, std::string_view option) {
    return option.empty() ? std::string(id) : std::string(id) + ">" + std::string(option);
  }
  static Box box_of(const ReportedControl& c) {
    return Box{static_cast<int>(std::ceil(c.rect[0])), static_cast<int>(std::ceil(c.rect[1])),
               static_cast<int>(std::floor(c.rect[2])), static_cast<int>(std::floor(c.rect[3]))};
  }
  static std::size_t count(const WindowReport& r, std::string_view id, std::string_view option) {
    return static_cast<std::size_t>(
        std::ranges::count_if(r.controls, [&](const ReportedControl& c) { return c.id == id && c.option == option; }));
  }
  static const ReportedControl* only(const WindowReport& r, std::string_view id, std::string_view option) {
    if (count(r, id, option) != 1) return nullptr;
    return &*std::ranges::find_if(r.controls, [&](const ReportedControl& c) { return c.id == id && c.option == option; });
  }
  static bool in_sight(const WindowReport& r, std::string_view id, std::string_view option, bool whole) {
    const ReportedControl* c = only(r, id, option);
    return c != nullptr && (!whole || !c->cut);
  }
  static bool at_point(const WindowReport& r, int x, int y) {
    return std::abs(r.pointer[0] - x) < 0.5 && std::abs(r.pointer[1] - y) < 0.5;
  }

  // The `nth` press (from 1) the program took after `before` landed on the control `expected`
  // names, when one is named.
  ::testing::AssertionResult landed(const WindowReport& before, const std::optional<std::string>& expected, int nth,
                                    const std::string& what) const {
    if (!expected) return ::testing::AssertionSuccess();
    const auto r = report();
    if (!r) return ::testing::AssertionFailure() << "the report went away";
    int seen = 0;
    for (const ReportedButton& b : r->buttons) {
      if (b.serial <= before.serial || !b.pressed || b.button != 0 || ++seen != nth) continue;
      const std::string on = name(b.control, b.option);
      if (on == *expected) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << what << " landed on " << (on.empty() ? "no control" : on) << ", not on "
                                           << (expected->empty() ? "no control" : *expected);
    }
    return ::testing::AssertionFailure() << what << " is not among the presses the program took";
  }

  void move_pointer(int x, int y) const {
    Window child = 0;
    int rx = 0;
    int ry = 0;
    XTranslateCoordinates(m_display, m_window, DefaultRootWindow(m_display), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(m_display, -1, rx, ry, CurrentTime);
    XFlush(m_display);
  }

  // What the program's last report says, for a failure's message.
  [[nodiscard]] std::string last_words() const {
    const auto r = report();
    if (!r) return " (no report)";
    constexpr std::size_t kNamed = 60;
    std::ostringstream out;
    out << " (frame " << r->frame << ", focus \"" << r->focus << "\"; in sight:";
    for (std::size_t i = 0; i < std::min(kNamed, r->controls.size()); ++i) {
      out << " " << name(r->controls[i].id, r->controls[i].option);
    }
    if (r->controls.size() > kNamed) out << " …";
    out << ")";
    return out.str();
  }

  Display* m_display;
  Window m_window;
  std::filesystem::path m_report;
  std::string m_display_name;
  Clicks m_clicks;
};

}  // namespace e2e
