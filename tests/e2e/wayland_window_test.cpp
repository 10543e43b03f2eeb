// The Settings program as a Wayland client: weston runs in a window on a virtual X server (its
// X11 backend, which offers a seat, with the kiosk shell), and the program runs with
// WAYLAND_DISPLAY set and DISPLAY unset. A pointer click that the X server sends into weston's
// window opens a pane, a second start hands its pane over, and the compositor going away ends
// the program with status 1 and one line.
// gtest first: the X headers define macros (None, Bool) that its own names would run into.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harness/peer_guard.hpp"
#include "settings_home.hpp"
#include "program_window.hpp"

namespace e2e {
namespace wayland_window_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zorv_ui::testing::x11::Box;
using zorv_ui::testing::x11::differing;

constexpr int kWidth = 1280, kHeight = 800;
constexpr std::string_view kSocketName = "wayland-settings-test";
// The content of the default 1280×800 window, which the kiosk shell gives the whole output, so
// the window's places are the output's.
constexpr Box kContent{280, 0, 1280, 800};
// A control of the Sound pane and one of the Network pane, to tell which pane is shown.
constexpr std::string_view kMute = "audio.mute";
constexpr std::string_view kWifi = "network.wifi";

// weston's output window on the X server: the mapped top-level window of the output's size.
Window output_window(Display* d) {
  Window root = 0;
  Window parent = 0;
  Window* kids = nullptr;
  unsigned int n = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n) == 0) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < n && found == 0; ++i) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(d, kids[i], &a) != 0 && a.map_state == IsViewable && a.width == kWidth &&
        a.height == kHeight) {
      found = kids[i];
    }
  }
  if (kids != nullptr) XFree(kids);
  return found;
}

class WaylandWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto tools = harness::find_tools({"Xvfb", "weston"});
    ZORV_REQUIRE_PEER(tools, tools.error());
    m_xserver = std::make_unique<Process>(
        std::vector<std::string>{harness::find_tool("Xvfb")->string(), "-displayfd", "1", "-screen", "0",
                                 "1600x1000x24", "-nolisten", "tcp"},
        Env{});
    const auto number = m_xserver->wait_line("", 10s);
    ASSERT_TRUE(number && !number->empty()) << "Xvfb did not say which display it took";
    const std::string x_name = ":" + *number;
    ASSERT_TRUE(eventually([&] { return (m_display = XOpenDisplay(x_name.c_str())) != nullptr; }, 10s));
    ASSERT_NO_FATAL_FAILURE(before_compositor(x_name));
    // The compositor's socket lies in the test's own runtime folder.
    const fs::path runtime = m_home.dir() / "runtime";
    fs::permissions(runtime, fs::perms::owner_all);
    m_weston = std::make_unique<Process>(
        std::vector<std::string>{harness::find_tool("weston")->string(), "--backend=x11-backend.so",
                                 "--shell=kiosk-shell.so", "--use-pixman", "--socket=" + std::string(kSocketName),
                                 "--width=" + std::to_string(kWidth), "--height=" + std::to_string(kHeight),
                                 "--idle-time=0"},
        Env{{"DISPLAY", x_name}, {"XDG_RUNTIME_DIR", runtime.string()}}, weston_log().string());
    const bool up = eventually(
        [&] {
          m_output = output_window(m_display);
          return fs::exists(runtime / kSocketName) && m_output != 0;
        },
        20s);
    ZORV_REQUIRE_PEER(up, "weston did not start on its X11 backend:\n" + file_text(weston_log()));
  }

  void TearDown() override {
    m_settings.reset();
    m_weston.reset();
    if (m_display != nullptr && m_xserver) XCloseDisplay(m_display);
    m_xserver.reset();
  }

  // What the X server is given before the compositor starts and takes its keymap from it.
  virtual void before_compositor(const std::string& /*x_name*/) {}

  [[nodiscard]] fs::path weston_log() const { return m_home.dir() / "weston.log"; }
  [[nodiscard]] fs::path settings_log() const { return m_home.dir() / "settings.log"; }

  [[nodiscard]] fs::path report() const { return m_home.dir() / "window-report.json"; }

  // The program as a Wayland client only: DISPLAY and a chosen video driver are taken away. The
  // first start writes its window report; a second one hands over and ends.
  [[nodiscard]] std::unique_ptr<Process> start(const std::vector<std::string>& args, const fs::path& log) const {
    std::vector<std::string> argv = {"/usr/bin/env", "-u", "DISPLAY", "-u", "SDL_VIDEODRIVER", "-u", "ZORV_UI_BACKEND",
                                     "-u", "ZORV_HEADLESS_SERVE", ZORV_SETTINGS_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    // The window system's libraries keep allocations for the life of the process; leaks are checked headless.
    Env env{{"WAYLAND_DISPLAY", std::string(kSocketName)}, {"ASAN_OPTIONS", "detect_leaks=0"}};
    for (auto& entry : report_env(report())) env.push_back(std::move(entry));
    return std::make_unique<Process>(argv, m_home.env_with(env), log.string());
  }
  // Starts the program and waits until it showed its first frame; clicks reach it as the pointer
  // makes them, through the X server into weston's window and on to the client.
  void start_window() {
    m_settings = start({}, settings_log());
    ASSERT_TRUE(m_home.wait_for_socket(*m_settings)) << file_text(settings_log());
    // The keyboard is given to weston's window once, before any input: a focus change while keys
    // follow would have weston drop its seat's focus and take it back as those keys arrive.
    XSetInputFocus(m_display, m_output, RevertToParent, CurrentTime);
    XSync(m_display, False);
    m_window = std::make_unique<ProgramWindow>(m_display, m_output, report(), "", ProgramWindow::Clicks::pointer);
    ASSERT_TRUE(m_window->shown(20s)) << "the window never showed its first frame:\n" << file_text(settings_log());
  }

  [[nodiscard]] std::vector<unsigned long> shot() const { return m_window->shot(kContent); }
  // What weston's window shows once the program drew `shown`, a control of a pane: the compositor
  // puts the client's frame on its output a moment after the client drew it, and the picture
  // then holds still.
  [[nodiscard]] std::vector<unsigned long> picture_of(std::string_view shown) const {
    EXPECT_TRUE(m_window->showing(shown));
    EXPECT_TRUE(settles([&] { return shot(); }, 10s)) << "weston's window never showed the client's frame";
    return shot();
  }

  SettingsHome m_home;
  std::unique_ptr<Process> m_xserver;
  std::unique_ptr<Process> m_weston;
  std::unique_ptr<Process> m_settings;
  std::unique_ptr<ProgramWindow> m_window;
  Display* m_display = nullptr;
  Window m_output = 0;
};

TEST_F(WaylandWindow, ClickedHandedOverAndEndedWithTheCompositor) {
  ASSERT_NO_FATAL_FAILURE(start_window());

  // A click on the Sound row shows Sound; back on Network, a second start names Sound again and
  // the running window shows the very frame the click showed.
  ASSERT_TRUE(m_window->click("Sound"));
  const auto sound = picture_of(kMute);
  ASSERT_TRUE(m_window->click("Network"));
  const auto network = picture_of(kWifi);
  ASSERT_GT(differing(sound, network), sound.size() / 20) << "weston's window shows Network as it showed Sound";
  const fs::path second_log = m_home.dir() / "second.log";
  const auto second = start({"settings.section:sound"}, second_log);
  const auto second_status = second->wait_exit(15s);
  ASSERT_TRUE(second_status && WIFEXITED(*second_status)) << describe_end(second_status) << "\n" << file_text(second_log);
  EXPECT_EQ(WEXITSTATUS(*second_status), 0) << file_text(second_log);
  ASSERT_TRUE(m_window->gone(kWifi)) << "the running window still shows Network";
  // Live levels may move, but the pane is the same one.
  EXPECT_LT(differing(sound, picture_of(kMute)), sound.size() / 20) << "the handed-over pane is not Sound";

  // The compositor goes while the program waits for input: what it was given to draw is drawn.
  ASSERT_TRUE(m_window->resting(1s));
  m_weston->signal(SIGKILL);
  const auto killed = Clock::now();
  // The bound is on the program's own end, which it says in its last line: what the system then
  // takes to reclaim a sanitizer build's memory is the system's.
  const bool said = eventually([&] { return file_text(settings_log()).find("lost its display") != std::string::npos; }, 10s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed);
  const auto status = m_settings->wait_exit(10s);
  const std::string log = file_text(settings_log());
  ASSERT_TRUE(said && status) << "the program outlived its compositor by 10 s:\n" << log;
  EXPECT_LT(took, 1000ms) << "the program said it ends " << took.count() << " ms after its compositor";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << describe_end(status) << "\n" << log;
  std::vector<std::string> lost;
  std::stringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("lost its display") != std::string::npos) lost.push_back(line);
  }
  ASSERT_EQ(lost.size(), 1u) << log;
  EXPECT_EQ(lost[0], "Settings lost its display (Wayland connection to " + std::string(kSocketName) + " broken): ending");
  EXPECT_FALSE(fs::exists(m_home.socket())) << "the program left its socket behind";
  m_settings.reset();
}

// The compositor with a German keymap, taken from the X server it runs on: its right Alt key is
// AltGr, the level-three shift ("€" with E).
class GermanWaylandWindow : public WaylandWindow {
 protected:
  void before_compositor(const std::string& x_name) override {
    const auto setxkbmap = harness::find_tool("setxkbmap");
    ZORV_REQUIRE_PEER(setxkbmap, setxkbmap.error());
    const auto set = run({setxkbmap->string(), "-display", x_name, "de"}, Env{}, 10s);
    ASSERT_TRUE(set.status && WIFEXITED(*set.status) && WEXITSTATUS(*set.status) == 0) << set.out;
  }
};

// AltGr with E in a shortcut recorder of the Wayland window: the recorder takes nothing and says
// why in its face, and the shortcuts file stays as it was; no Alt chord is saved in its place.
TEST_F(GermanWaylandWindow, AnAltGrChordIsNotRecordedAsAnAltChord) {
  constexpr std::string_view kHelpRecorder = "shortcuts.help";
  const fs::path shortcuts_file = m_home.dir() / "config" / "zorv" / "shortcuts.json";
  const auto bytes = [&] {
    std::ifstream in(shortcuts_file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };

  ASSERT_NO_FATAL_FAILURE(start_window());
  ASSERT_EQ(m_home.action({"open", "settings.section:keyboard_shortcuts#open"}).status, 0);
  ASSERT_TRUE(m_window->showing(kHelpRecorder)) << "the window does not show Keyboard Shortcuts";
  // The recorder's face inside its border and focus ring: what it draws as its label.
  const auto at = m_window->place(kHelpRecorder);
  ASSERT_TRUE(at.has_value());
  const Box face_box{at->cx() - 66, at->cy() - 10, at->cx() + 66, at->cy() + 10};
  const auto face = [&] { return m_window->shot(face_box); };
  (void)picture_of(kHelpRecorder);

  const std::string before = bytes();
  const auto idle = face();
  ASSERT_TRUE(m_window->click(kHelpRecorder));
  ASSERT_TRUE(eventually([&] { return differing(idle, face()) > 0; }, 5s)) << "not recording";
  ASSERT_TRUE(settles(face, 5s)) << "weston's window never showed the recording face";
  const auto recording = face();

  // Right Alt (AltGr here) held with E, through the X server into the compositor's window.
  const auto taken = m_window->report();
  ASSERT_TRUE(taken.has_value());
  Window focused = 0;
  int revert = 0;
  XGetInputFocus(m_display, &focused, &revert);
  ASSERT_EQ(focused, m_output) << "the X server's keyboard is not on weston's window";
  const KeyCode right_alt = 108;
  const KeyCode e = XKeysymToKeycode(m_display, XK_e);
  XTestFakeKeyEvent(m_display, right_alt, True, CurrentTime);
  XTestFakeKeyEvent(m_display, e, True, CurrentTime);
  XTestFakeKeyEvent(m_display, e, False, CurrentTime);
  XTestFakeKeyEvent(m_display, right_alt, False, CurrentTime);
  XSync(m_display, False);
  ASSERT_TRUE(m_window->took_input(*taken, {.keys = 2}, "AltGr with E")) << "weston:\n" << file_text(weston_log());

  EXPECT_TRUE(eventually([&] { return differing(recording, face()) > 0; }, 5s))
      << "the recorder does not say why it took nothing";
  EXPECT_TRUE(bytes() == before) << "a chord with AltGr was saved as another: " << bytes();
}

}  // namespace wayland_window_test
}  // namespace e2e
