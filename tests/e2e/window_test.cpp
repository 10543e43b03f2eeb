// The Settings program in a real window on a virtual X server (Xvfb, started for the test):
// pointer input sent to its window through the X protocol selects a pane and works its
// controls, and a control's change reaches the (simulated) device. Skipped where Xvfb is not
// installed (a failure under CI=true).
// gtest first: the X headers define macros (None, Bool) that its own names would run into.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "list_watch.hpp"
#include "nmcli_stand_in.hpp"
#include "private_cupsd.hpp"
#include "serving.hpp"
#include "harness/driverless_printer.hpp"
#include "harness/lock_holder.hpp"
#include "harness/private_namespace.hpp"
#include "accounts/key_custody.hpp"
#include "accounts/paths.hpp"
#include "accounts/records.hpp"
#include "accounts/vault.hpp"
#include "os_actions/testing/bus_standins.hpp"
#include "os_actions/testing/private_bus.hpp"
#include "settings_home.hpp"
#include "sim_device/device.hpp"
#include "zorv_ui/testing/x11.hpp"
#include "harness/peer_guard.hpp"

#include <X11/extensions/XTest.h>

namespace e2e {
namespace window_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kWindowTitle = "Settings";  // what people read, not the application id

using zorv_ui::testing::x11::Box;
using zorv_ui::testing::x11::cpu_ticks;
using zorv_ui::testing::x11::differing;
using zorv_ui::testing::x11::find_window;

// Where the default 1280×800 window shows what the test works: the Sound row of the sidebar, the
// content area right of the sidebar, and two controls of the Sound pane's Output card.
constexpr Box kContent{280, 0, 1280, 800};
constexpr int kSoundRowX = 90, kSoundRowY = 277;
constexpr int kMuteX = 1219, kMuteY = 247;
constexpr int kVolumeRightEndX = 1228, kVolumeY = 212;
// The search field at the top of the sidebar, the sidebar below it, and the dark theme's focus colour.
constexpr int kSearchX = 130, kSearchY = 27;
constexpr Box kWindow{0, 0, 1280, 800};
constexpr Box kSearchField{0, 0, 264, 48};
constexpr unsigned long kFocusColour = 0x8AB8FF;
// The About pane's "Create encrypted backup…" button.
constexpr int kBackupButtonX = 438, kBackupButtonY = 479;
// The Users pane on the default device: the lower half of robin's "Make administrator" button
// (the pane still reading its accounts shows a plain card there), and where it is clicked. The
// accounts card keeps a line for its status above the accounts.
constexpr Box kMakeRobinAdmin{790, 392, 931, 403};
constexpr int kMakeRobinAdminX = 861, kMakeRobinAdminY = 389;
// Sidebar rows at the default text size.
constexpr int kAppearanceRowX = 111, kAppearanceRowY = 540;
constexpr int kAccessibilityRowX = 111, kAccessibilityRowY = 584;
constexpr int kNotificationsRowX = 112, kNotificationsRowY = 628;
// The Appearance pane at the default text size: the "Text size" dropdown and its "Larger" entry.
constexpr int kTextSizeX = 1179, kTextSizeY = 261;
constexpr int kLargerEntryX = 1160, kLargerEntryY = 383;
// Once the text is larger the window lays itself out again: the sidebar rows and Appearance's
// "High contrast" switch move down, and Accessibility's own switch sits at the top of its pane.
constexpr int kLargerAppearanceRowX = 122, kLargerAppearanceRowY = 602;
constexpr int kLargerAccessibilityRowX = 122, kLargerAccessibilityRowY = 646;
constexpr int kLargerHighContrastX = 1219, kLargerHighContrastY = 406;
// Where a switch that is on shows its track (left of the knob): the high-contrast theme's yellow.
constexpr int kLargerAppearanceTrackX = 1205, kLargerAppearanceTrackY = 406;
constexpr int kLargerAccessibilityTrackX = 1205, kLargerAccessibilityTrackY = 193;
constexpr unsigned long kHighContrastOn = 0xFFD400;
// The Mouse & Keyboard pane's "Key repeat speed" slider: its row, its thumb at the middle of the
// track (the stored 0.5) and the track's right end.
constexpr int kKeyRepeatY = 212;
constexpr int kKeyRepeatMiddleX = 1130, kKeyRepeatEndX = 1231, kKeyRepeatPastEndX = 1250;
// A switch of each pane at the default text size: Accessibility's "Large cursor" and
// Notifications' "Do Not Disturb".
constexpr int kLargeCursorX = 1219, kLargeCursorY = 481;
constexpr int kDoNotDisturbX = 1219, kDoNotDisturbY = 198;
// Appearance's "Reduce motion" switch; the Displays row of the sidebar, and Displays' "Night
// light" switch once the pane is scrolled to its end (and inside it, where the knob and the track
// show its state but a focus ring around it does not).
constexpr int kReduceMotionX = 1219, kReduceMotionY = 428;
constexpr int kDisplaysRowX = 97, kDisplaysRowY = 321;
constexpr int kNightLightX = 1219, kNightLightY = 678;
constexpr Box kNightLightSwitch{1203, 671, 1237, 685};
// The switches of Sound's "Mono audio", and, with the pane scrolled to its end, Mouse &
// Keyboard's "Mouse natural scrolling", Power's "Suspend when idle" and Updates' "Automatic
// updates"; the rows of those panes in the sidebar (Updates' with the sidebar scrolled to its end,
// by the wheel turned over the sidebar).
constexpr int kMonoX = 1219, kMonoY = 318;
constexpr int kMouseKeyboardRowX = 133, kMouseKeyboardRowY = 365;
constexpr int kMouseNaturalScrollX = 1219, kMouseNaturalScrollY = 176;
constexpr int kPowerRowX = 89, kPowerRowY = 760;
constexpr int kSuspendWhenIdleX = 1219, kSuspendWhenIdleY = 197;
constexpr int kSidebarWheelX = 130, kSidebarWheelY = 500;
constexpr int kScrolledUpdatesRowX = 97, kScrolledUpdatesRowY = 720;
constexpr int kAutomaticUpdatesX = 1219, kAutomaticUpdatesY = 25;
// Displays scrolled to its end: DELL's "Scale" choice, its open list and the list's "150%", and
// the display configuration card below (its line, where a staged layout's card comes instead).
constexpr int kScrolledDellScaleX = 1179, kScrolledDellScaleY = 109;
constexpr Box kScrolledDellScale{1122, 95, 1238, 123};
constexpr Box kScrolledScaleList{1122, 132, 1238, 300};
constexpr int kScrolledScale150X = 1152, kScrolledScale150Y = 203;
constexpr Box kScrolledDisplayConfiguration{290, 460, 1250, 520};
// The "Large cursor" switch whole, and the pane's header (its title and the line under it).
constexpr Box kLargeCursorSwitch{1190, 470, 1240, 492};
constexpr Box kPaneHeader{280, 0, 1280, 130};
// The Bluetooth pane on the default device: the headphones' "Details" button, then in their
// details the name field and "Rename".
constexpr int kHeadphonesDetailsX = 1203, kHeadphonesDetailsY = 220;
constexpr int kAliasFieldX = 700, kAliasFieldY = 410;
constexpr int kRenameX = 344, kRenameY = 454;
// The Refresh button of a pane whose service is absent.
constexpr int kAbsentRefreshX = 348, kAbsentRefreshY = 153;
// The Agent Models pane with one compatible provider: its name field and its "Save details"
// button, and the line kept under the provider's buttons where it says why a save failed.
constexpr Box kProviderName{300, 515, 1244, 554};
constexpr int kProviderNameX = 700, kProviderNameY = 534;
constexpr Box kSaveDetails{300, 648, 414, 687};
constexpr int kSaveDetailsX = 357, kSaveDetailsY = 667;
// Right of "Save details" in its row: the buttons there move when its label changes.
constexpr Box kBesideSaveDetails{416, 648, 780, 687};
constexpr Box kProviderNotice{300, 694, 800, 712};

// The Displays pane on the default device, scrolled to its top: the built-in display's and the
// DELL's "Use this display" switches. Scrolled to its end with a layout staged: the "Apply display
// changes" card's title line, where a refused edit says why.
constexpr int kBuiltInUseX = 1219, kBuiltInUseY = 300;
constexpr int kDellUseX = 1219, kDellUseY = 765;
constexpr Box kApplyCardTitle{288, 405, 1256, 452};
// Below the top rows, where the end of the pane shows the edge of the switch that was clicked.
constexpr Box kBelowTopRows{280, 20, 1280, 800};
// The Time & Date pane's zone list, and the Mouse & Keyboard pane's "Add a language or layout".
constexpr int kZoneListX = 1130, kZoneListY = 241;
constexpr int kAddSourceX = 1130, kAddSourceY = 670;

class WindowedSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    start_display();
    if (HasFatalFailure() || IsSkipped()) return;
    prepare_home();
    start_settings();
  }

  // Starts the virtual X server and connects to it.
  void start_display() {
    const auto xvfb = harness::find_tool("Xvfb");
    ZORV_REQUIRE_PEER(xvfb, xvfb.error());
    // Xvfb picks a free display itself and names it on its output, so parallel tests never race.
    m_server = std::make_unique<Process>(
        std::vector<std::string>{xvfb->string(), "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}, Env{});
    const auto number = m_server->wait_line("", 10s);
    ASSERT_TRUE(number && !number->empty()) << "Xvfb did not say which display it took";
    m_display_name = ":" + *number;
    const auto end = Clock::now() + 10s;
    while (m_display == nullptr && Clock::now() < end) {
      m_display = XOpenDisplay(m_display_name.c_str());
      if (m_display == nullptr) std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(m_display, nullptr) << "Xvfb did not come up on " << m_display_name;
  }

  // Starts the program on the display and waits for its window's first frame.
  void start_settings() {
    // The window system's libraries keep allocations for the life of the process (some in
    // modules they unload, which no suppression can name); leaks are checked headless.
    Env env{{"DISPLAY", m_display_name}, {"SDL_VIDEODRIVER", "x11"}, {"ASAN_OPTIONS", "detect_leaks=0"}};
    for (auto& entry : more_env()) env.push_back(std::move(entry));
    std::vector<std::string> argv{ZORV_SETTINGS_BINARY};
    for (auto& arg : start_args()) argv.push_back(std::move(arg));
    m_settings = std::make_unique<Process>(argv, m_home.env_with(env));
    ASSERT_TRUE(m_home.wait_for_socket(*m_settings)) << "the program did not start";
    ASSERT_TRUE(eventually(
        [&] {
          m_window = find_window(m_display, DefaultRootWindow(m_display), kWindowTitle);
          return m_window != 0;
        },
        10s))
        << "no window titled " << kWindowTitle;
    ASSERT_TRUE(settled(20s)) << "the window never showed its first frame";
  }

  // Ends the program as a session ends it (SIGTERM) and starts it again.
  void restart_settings() {
    m_settings->signal(SIGTERM);
    const auto status = m_settings->wait_exit(20s);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "the window did not close cleanly";
    m_settings.reset();
    m_window = 0;
    ASSERT_TRUE(eventually([&] { return find_window(m_display, DefaultRootWindow(m_display), kWindowTitle) == 0; }, 10s))
        << "the first window stayed";
    start_settings();
  }

  // What the home holds before the program starts (a device file).
  virtual void prepare_home() {}
  // What the program is started with besides the display: variables, and its arguments.
  [[nodiscard]] virtual Env more_env() const { return {}; }
  [[nodiscard]] virtual std::vector<std::string> start_args() const { return {}; }

  // True once the content is drawn (not a plain fill) and stays the same for a moment.
  bool settled(std::chrono::milliseconds timeout) {
    return settles([&] { return shot(kContent); }, timeout);
  }

  void TearDown() override { stop_window(); }

  // Closes the window as a session ends it (SIGTERM), then the X server.
  void stop_window() {
    if (m_settings) {
      m_settings->signal(SIGTERM);
      const auto status = m_settings->wait_exit(20s);
      EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "the window did not close cleanly";
      m_settings.reset();
    }
    if (m_display != nullptr) XCloseDisplay(m_display);
    m_display = nullptr;
    m_server.reset();
  }

  [[nodiscard]] std::filesystem::path settings_file() const { return m_home.dir() / "config" / "zorv" / "settings.json"; }
  // The file's bytes; empty when it is missing.
  [[nodiscard]] std::string settings_bytes() const {
    std::ifstream in(settings_file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  [[nodiscard]] unsigned long pixel(int x, int y) { return shot(Box{x, y, x + 1, y + 1}).at(0) & 0xFFFFFF; }
  // Clicks a sidebar row and waits until the content shows another pane and stays still.
  void open_row(int x, int y) {
    const auto before = shot(kContent);
    click(x, y);
    ASSERT_TRUE(eventually([&] { return differing(before, shot(kContent)) > before.size() / 20; }, 5s))
        << "the content did not change after clicking the row at " << x << "," << y;
    ASSERT_TRUE(settled(10s));
  }

  std::vector<unsigned long> shot(const Box& b) { return zorv_ui::testing::x11::shot(m_display, m_window, b); }
  void click(int x, int y) { zorv_ui::testing::x11::click(m_display, m_window, x, y); }
  void key(KeySym sym, bool shift = false) { zorv_ui::testing::x11::key(m_display, m_window, sym, shift); }
  // Letters, digits, spaces and slashes typed one key at a time, Shift held for capitals.
  void type(std::string_view text) {
    for (const char c : text) {
      if (c == ' ') {
        key(XK_space);
      } else if (c == '/') {
        key(XK_slash);
      } else {
        const bool upper = std::isupper(static_cast<unsigned char>(c)) != 0;
        key(XStringToKeysym(std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(c)))).c_str()),
            upper);
      }
    }
  }

  // Turns the wheel over the content as a person's mouse does (XTest), `notches` times down, or
  // up when negative, and waits for the picture to settle. Each notch moves the content 48 pixels.
  // `wheel_at` turns it over another point of the window (the sidebar).
  void wheel(int notches) { wheel_at(800, 500, notches); }
  void wheel_at(int x, int y, int notches) {
    Window child = 0;
    int rx = 0;
    int ry = 0;
    XTranslateCoordinates(m_display, m_window, DefaultRootWindow(m_display), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(m_display, -1, rx, ry, CurrentTime);
    const unsigned button = notches < 0 ? 4 : 5;
    for (int i = 0; i < std::abs(notches); ++i) {
      XTestFakeButtonEvent(m_display, button, True, CurrentTime);
      XTestFakeButtonEvent(m_display, button, False, CurrentTime);
    }
    XFlush(m_display);
    ASSERT_TRUE(settled(10s));
  }
  // Moves the pointer to a point of the window without pressing, so that nothing under it is
  // drawn hovered.
  void point_at(int x, int y) {
    Window child = 0;
    int rx = 0;
    int ry = 0;
    XTranslateCoordinates(m_display, m_window, DefaultRootWindow(m_display), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(m_display, -1, rx, ry, CurrentTime);
    XFlush(m_display);
  }

  // Other programs' lists and searches were answered while a save waited for a held lock. One
  // that waited for the lock would take most of its two seconds; a list builds the section's
  // resource, a few hundred milliseconds in a sanitizer build at rest, and a loaded machine adds
  // to both.
  static void expect_answered_at_once(ListWatch& watch) {
    watch.stop();
    EXPECT_GT(watch.search_answers(), 0);
    EXPECT_LT(watch.slowest_search_ms(), 500) << "a search waited for the held lock";
    EXPECT_LT(watch.slowest_ms(), 1000) << "a list waited for the held lock";
  }

  // Runs xdotool on the test's display (the test checked that it is installed).
  void xdo(std::vector<std::string> words) {
    const auto xdotool = harness::find_tool("xdotool");
    ASSERT_TRUE(xdotool) << xdotool.error();
    words.insert(words.begin(), xdotool->string());
    const auto done = run(words, Env{{"DISPLAY", m_display_name}}, 10s);
    ASSERT_TRUE(done.status && WIFEXITED(*done.status) && WEXITSTATUS(*done.status) == 0) << done.out;
  }
  // Two clicks of the primary button at a point of the window, 120 ms apart, as a double-click
  // makes them.
  void double_click(int x, int y) {
    xdo({"mousemove", "--window", std::to_string(m_window), std::to_string(x), std::to_string(y), "click", "--repeat",
         "2", "--delay", "120", "1"});
  }

  // Where the window shows the focus colour, within `b`; none when it shows it nowhere.
  std::optional<Box> focus_ring(const Box& b) {
    const auto px = shot(b);
    const int w = b.x1 - b.x0;
    std::optional<Box> found;
    for (std::size_t i = 0; i < px.size(); ++i) {
      if ((px[i] & 0xFFFFFF) != kFocusColour) continue;
      const int x = b.x0 + static_cast<int>(i) % w;
      const int y = b.y0 + static_cast<int>(i) / w;
      if (!found) found = Box{x, y, x, y};
      found = Box{std::min(found->x0, x), std::min(found->y0, y), std::max(found->x1, x), std::max(found->y1, y)};
    }
    return found;
  }

  SettingsHome m_home;
  std::unique_ptr<Process> m_server;
  std::unique_ptr<Process> m_settings;
  std::string m_display_name;
  Display* m_display = nullptr;
  Window m_window = 0;
};

TEST_F(WindowedSettings, TabFromTheSearchFieldLandsOnAVisibleFocus) {
  click(kSearchX, kSearchY);
  ASSERT_TRUE(settled(5s));
  key(XK_Tab);
  // Wherever the focus went, it shows outside the field it left.
  EXPECT_TRUE(eventually(
      [&] {
        const auto ring = focus_ring(kWindow);
        return ring && (ring->y0 >= kSearchField.y1 || ring->x0 >= kSearchField.x1);
      },
      5s))
      << "after Tab from the search field no focus ring shows";
}

TEST_F(WindowedSettings, ShiftTabIntoALongPaneShowsTheFocusedControlWhole) {
  click(kSoundRowX, kSoundRowY);
  ASSERT_TRUE(settled(10s));
  click(kSearchX, kSearchY);
  ASSERT_TRUE(settled(5s));
  // Backwards from the first stop: the last control of the Sound pane, far below the fold.
  key(XK_Tab, true);
  std::optional<Box> ring;
  ASSERT_TRUE(eventually(
      [&] {
        ring = focus_ring(kContent);
        return ring.has_value();
      },
      5s))
      << "no focus ring shows in the pane after Shift+Tab";
  ASSERT_TRUE(settled(5s));
  ring = focus_ring(kContent);
  ASSERT_TRUE(ring.has_value());
  // A ring cut by the window's edge would reach it; a whole one ends above it.
  EXPECT_LT(ring->y1, kContent.y1 - 2) << "the focused control is cut off at the bottom edge";
  EXPECT_GT(ring->y0, kContent.y0);
}

TEST_F(WindowedSettings, TheWindowCarriesTheApplicationsIcon) {
  // Found by its title "Settings" in SetUp; the icon is what the window system shows beside it.
  const Atom icon = XInternAtom(m_display, "_NET_WM_ICON", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  ASSERT_EQ(XGetWindowProperty(m_display, m_window, icon, 0, 2, False, AnyPropertyType, &type, &format, &count, &after,
                               &data),
            Success);
  ASSERT_EQ(count, 2u) << "the window has no icon";
  const auto* size = reinterpret_cast<const unsigned long*>(data);
  EXPECT_EQ(size[0], 64u);
  EXPECT_EQ(size[1], 64u);
  XFree(data);
}

TEST_F(WindowedSettings, ASecondStartHandsOverToTheRunningWindow) {
  // A sanitizer build takes about a second just to start, so the hand-over is held to one second
  // over what a start that ends at once (an unknown argument) takes on this machine.
  auto bare = Clock::now();
  const Finished refused = run({ZORV_SETTINGS_BINARY, "settings.section:none"}, m_home.env(), 10s);
  const auto bare_start = Clock::now() - bare;
  ASSERT_TRUE(refused.status && WIFEXITED(*refused.status));
  EXPECT_EQ(WEXITSTATUS(*refused.status), 2) << "an unknown pane is refused";

  const auto first = shot(kContent);
  const auto started = Clock::now();
  const Finished second =
      run({ZORV_SETTINGS_BINARY, "settings.section:sound"},
          m_home.env_with({{"DISPLAY", m_display_name}, {"SDL_VIDEODRIVER", "x11"}, {"ASAN_OPTIONS", "detect_leaks=0"}}),
          10s);
  const auto took = Clock::now() - started;
  ASSERT_TRUE(second.status && WIFEXITED(*second.status)) << second.out;
  EXPECT_EQ(WEXITSTATUS(*second.status), 0) << second.out;
  EXPECT_LT(took - bare_start, 1s) << "the second start took "
                                   << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                                   << " ms, a bare start "
                                   << std::chrono::duration_cast<std::chrono::milliseconds>(bare_start).count() << " ms";
  // The running window went to the named pane: what it shows now is what the Sound row shows.
  ASSERT_TRUE(eventually([&] { return differing(first, shot(kContent)) > first.size() / 20; }, 5s))
      << "the running window still shows the first pane";
  ASSERT_TRUE(settled(10s));
  const auto handed = shot(kContent);
  click(kSoundRowX, kSoundRowY);
  ASSERT_TRUE(settled(5s));
  // Live values (levels, the device's answers) may still move, but the pane is the same one.
  EXPECT_LT(differing(handed, shot(kContent)), handed.size() / 20) << "the pane opened by the second start is not Sound";
  // The first instance still serves: no second endpoint took its socket.
  const auto listed = m_home.action({"search", "sound"});
  EXPECT_EQ(listed.status, 0) << listed.out;
}

TEST_F(WindowedSettings, ClickingASidebarRowAndAControlChangesTheWindowAndTheDevice) {
  const auto network = shot(kContent);
  click(kSoundRowX, kSoundRowY);
  ASSERT_TRUE(eventually([&] { return differing(network, shot(kContent)) > network.size() / 20; }, 5s))
      << "the content still shows the first pane after clicking the Sound row";
  ASSERT_TRUE(settled(10s)) << "the Sound pane never settled";

  // The mute switch's change travels as its bound action, through the runner, to the device.
  ASSERT_FALSE(m_home.device_state()["audio"]["sinks"][0]["muted"].get<bool>());
  const auto sound = shot(kContent);
  click(kMuteX, kMuteY);
  EXPECT_TRUE(eventually([&] { return m_home.device_state()["audio"]["sinks"][0]["muted"] == true; }, 10s))
      << "clicking Mute did not mute the output";
  // The device is written while the pass that performs the request runs; that pass's frame
  // reaches the screen only after its layout and drawing, so the switch is looked at until it shows.
  EXPECT_TRUE(eventually([&] { return differing(sound, shot(kContent)) > 0; }, 5s))
      << "the window looks the same after clicking Mute";

  // The runner was left free for the next control: the volume slider.
  click(kVolumeRightEndX, kVolumeY);
  EXPECT_TRUE(eventually(
      [&] { return m_home.device_state()["audio"]["sinks"][0]["volume"].get<double>() > 0.9; }, 10s))
      << "clicking the right end of the volume slider did not raise the volume";
}

// Another program opens About; the window shows it, and a click on "Create encrypted backup…"
// reaches the (simulated) identity backup tool through the button's own control action.
TEST_F(WindowedSettings, AboutOpenedByAnotherProgramHandsTheBackupButtonToTheBackupTool) {
  const auto network = shot(kContent);
  const auto opened = m_home.action({"open", "settings.section:about#open"});
  ASSERT_EQ(opened.status, 0) << opened.out;
  ASSERT_TRUE(eventually([&] { return differing(network, shot(kContent)) > network.size() / 20; }, 5s))
      << "the content still shows the first pane after opening About";
  ASSERT_TRUE(settled(10s)) << "the About pane never settled";

  const auto tools = [&] {
    const auto state = m_home.device_state();
    if (state.is_discarded() || !state.contains("tools")) return nlohmann::json::array();
    return state["tools"].value("opened", nlohmann::json::array());
  };
  ASSERT_TRUE(tools().empty());
  click(kBackupButtonX, kBackupButtonY);
  ASSERT_TRUE(eventually([&] { return !tools().empty(); }, 10s)) << "the backup button opened no tool";
  const auto records = tools();
  ASSERT_EQ(records.size(), 1u) << records.dump();
  EXPECT_EQ(records[0].value("tool", ""), "identity-backup") << records.dump();
}

// The simulated accounts service answers each call after a delay, so that a change takes a while.
class WindowedDisplays : public WindowedSettings {
 protected:
  [[nodiscard]] std::vector<std::string> start_args() const override { return {"settings.section:displays"}; }
};

// With the built-in display switched off, switching off the DELL as well is refused (no display
// would be left on as the primary one). The click is answered in the window: the switch is on
// again, the "Apply display changes" card says why on its title line, and nothing else in the
// pane moved or changed.
TEST_F(WindowedDisplays, ARefusedUseThisDisplaySaysWhyInTheApplyCardAndMovesNothing) {
  int event = 0;
  int error = 0;
  int major = 0;
  int minor = 0;
  ZORV_REQUIRE_PEER(XTestQueryExtension(m_display, &event, &error, &major, &minor), "Xvfb offers no XTEST");
  const auto dell_on = pixel(kDellUseX + 10, kDellUseY);

  const auto top = shot(kContent);
  click(kBuiltInUseX, kBuiltInUseY);
  ASSERT_TRUE(eventually([&] { return differing(top, shot(kContent)) > 0; }, 5s)) << "the click staged nothing";
  ASSERT_TRUE(settled(10s));
  wheel(40);
  const auto staged = shot(kBelowTopRows);
  wheel(-40);

  click(kDellUseX, kDellUseY);
  // The refusal comes back on the pane's next passes; the switch shows the DELL on again.
  ASSERT_TRUE(settled(10s));
  EXPECT_TRUE(eventually([&] { return pixel(kDellUseX + 10, kDellUseY) == dell_on; }, 5s)) << "the switch stayed off";
  wheel(40);
  const auto refused = shot(kBelowTopRows);

  const int w = kBelowTopRows.x1 - kBelowTopRows.x0;
  std::size_t in_title = 0;
  std::size_t elsewhere = 0;
  for (std::size_t i = 0; i < staged.size(); ++i) {
    if (staged[i] == refused[i]) continue;
    const int x = kBelowTopRows.x0 + static_cast<int>(i) % w;
    const int y = kBelowTopRows.y0 + static_cast<int>(i) / w;
    const bool inside = x >= kApplyCardTitle.x0 && x < kApplyCardTitle.x1 && y >= kApplyCardTitle.y0 && y < kApplyCardTitle.y1;
    ++(inside ? in_title : elsewhere);
  }
  EXPECT_GT(in_title, 0U) << "no reason drawn on the card's title line";
  EXPECT_EQ(elsewhere, 0U) << "the refusal moved or changed what lies outside the card's title line";
  const auto transaction = m_home.device_state()["displays"].value("transaction", nlohmann::json());
  EXPECT_FALSE(transaction.is_object() && transaction.value("state", 0) == 1) << "nothing was applied";
}

class WindowedUsers : public WindowedSettings {
 protected:
  void prepare_home() override {
    auto device = sim_device::default_state();
    device["users"]["answer_delay_ms"] = 600;
    std::ofstream(m_home.device()) << device.dump();
  }
  [[nodiscard]] bool robin_is_administrator() const {
    const auto group = m_home.device_state()["users"].value("group", "");
    const auto sudo = group.find("sudo:");
    return sudo != std::string::npos && group.substr(sudo, group.find('\n', sudo) - sudo).find("robin") != std::string::npos;
  }
  [[nodiscard]] bool automatic_login(std::string_view user) const {
    const auto users = m_home.device_state()["users"].value("automatic_login", nlohmann::json::array());
    return std::ranges::any_of(users, [&](const nlohmann::json& u) { return u.is_string() && u.get<std::string>() == user; });
  }
};

// A person's click whose change is still being made when another program asks for another
// account's change: the request is refused at once, naming the click's change, and changes
// nothing; the click's change is made without being reported as the request's.
TEST_F(WindowedUsers, ARequestMeetingAClicksChangeIsRefusedAtOnceNamingIt) {
  const auto network = shot(kContent);
  ASSERT_EQ(m_home.action({"open", "settings.section:users#open"}).status, 0);
  ASSERT_TRUE(eventually([&] { return differing(network, shot(kContent)) > network.size() / 20; }, 5s))
      << "the content still shows the first pane after opening Users";
  // Robin's button shows once the accounts have been read.
  ASSERT_TRUE(eventually(
      [&] {
        const auto px = shot(kMakeRobinAdmin);
        return std::ranges::any_of(px, [&](auto p) { return p != px[0]; });
      },
      30s))
      << "the Users pane never listed robin";
  ASSERT_TRUE(settled(10s));
  ASSERT_FALSE(robin_is_administrator());
  ASSERT_FALSE(automatic_login("sam"));
  // From here on each call answers 2 s late, so that the click's change still runs when the
  // request comes, even on a loaded machine.
  m_home.answer_late("users", 2000);

  click(kMakeRobinAdminX, kMakeRobinAdminY);
  Process request({ZORV_ACTION_BINARY, "invoke", "settings.user:sam", "set-autologin", "--confirm"}, m_home.env());
  ASSERT_TRUE(request.wait_line("running", 10s)) << "the request never ran";
  EXPECT_FALSE(robin_is_administrator()) << "the click's change ended before the request came";
  const auto outcome = request.wait_line("", 10s);
  ASSERT_TRUE(outcome) << "the request was not answered at once";
  EXPECT_EQ(*outcome, "failed: making robin an administrator is still running");
  EXPECT_TRUE(eventually([&] { return robin_is_administrator(); }, 10s)) << "the click's change was not made";
  EXPECT_FALSE(automatic_login("sam")) << "the refused request changed the account";
}

// Bluetooth shown at start with no device named, on a system bus that accepts connections and never
// answers: the pane waits, then says BlueZ is absent. Once the bus answers and carries BlueZ's
// objects, a person's click on Refresh takes it: its devices are listed, and a pairing reaches it.
// Sam's "Remove…" on the Users pane at the default size: "Remove account and files" is drawn
// where it was once it is pressed.
constexpr int kRemoveSamX = 1193, kRemoveSamY = 305;

// A double-click on Sam's "Remove…" only asks: the device's accounts stay as they were. A click on
// the question once the person could read it removes Sam.
TEST_F(WindowedSettings, ADoubleClickOnRemoveOnlyAsksWhetherToRemoveTheAccount) {
  const auto xdotool = harness::find_tool("xdotool");
  ZORV_REQUIRE_PEER(xdotool, xdotool.error());
  const auto passwd = [&] { return m_home.device_state()["users"].value("passwd", std::string()); };
  const auto first = shot(kContent);
  ASSERT_EQ(m_home.action({"open", "settings.section:users#open"}).status, 0);
  ASSERT_TRUE(eventually([&] { return differing(first, shot(kContent)) > first.size() / 20; }, 5s));
  ASSERT_TRUE(settled(10s));
  const std::string before = passwd();
  ASSERT_NE(before.find("\nsam:"), std::string::npos);
  const auto pane = shot(kContent);

  ASSERT_NO_FATAL_FAILURE(double_click(kRemoveSamX, kRemoveSamY));
  ASSERT_TRUE(eventually([&] { return differing(pane, shot(kContent)) > 0; }, 5s)) << "no question was drawn";
  ASSERT_TRUE(settled(10s));
  EXPECT_EQ(passwd(), before) << "the second click of the double-click removed the account";

  // The confirmation takes a press made half a second after it was first drawn; the frame the
  // test saw was drawn no earlier than that.
  std::this_thread::sleep_for(600ms);
  click(kRemoveSamX, kRemoveSamY);
  EXPECT_TRUE(eventually([&] { return passwd().find("\nsam:") == std::string::npos; }, 10s))
      << "the confirmation did not remove the account";
}

// The Devices & Sync pane over the fixture device mesh, with the device-mesh programs replaced
// by the stand-ins.
class WindowedDevicesSync : public WindowedSettings {
 protected:
  void prepare_home() override {
    std::filesystem::create_directories(helpers());
    for (const char* name : {"pkexec", "zorv-home-peer-control", "zorv-enroll", "zorv-relay-admin"}) {
      ASSERT_EQ(::symlink(ZORV_MESH_STANDIN, (helpers() / name).c_str()), 0) << name;
    }
    const auto fixture = run({ZORV_MESH_FIXTURE, "--identity-root", (m_home.dir() / "mesh").string(), "--identity-dir",
                              (m_home.dir() / "identities").string(), "--config-dir", (m_home.dir() / "config").string()},
                             m_home.env(), 20s);
    ASSERT_EQ(fixture.status, 0) << fixture.out;
    const auto said = lines_of(fixture.out);
    ASSERT_FALSE(said.empty()) << "the fixture did not name its fleet file";
    fleet = said.back();
  }
  [[nodiscard]] Env more_env() const override {
    return {{"ZORV_IDENTITY_ROOT", (m_home.dir() / "mesh").string()},
            {"ZORV_IDENTITY_DIR", (m_home.dir() / "identities").string()},
            {kStandInVariable, helpers().string()},
            {"ZORV_RELAY_CONFIG", relay_file().string()}};
  }
  [[nodiscard]] std::vector<std::string> start_args() const override { return {"settings.section:devices_sync"}; }
  [[nodiscard]] std::string fleet_bytes() const {
    std::ifstream in(fleet, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  [[nodiscard]] std::filesystem::path helpers() const { return m_home.dir() / "helpers"; }
  [[nodiscard]] std::filesystem::path relay_file() const { return m_home.dir() / "relay.toml"; }
  std::filesystem::path fleet;
};

// The fixture phone's "Decommission" in the trusted devices card, once the pane is scrolled down
// by `kToTrustedDevices` notches: "Revoke access" is drawn where it was once it is pressed.
constexpr int kToTrustedDevices = 24;
constexpr int kDecommissionPhoneX = 1177, kDecommissionPhoneY = 452;

// A double-click on the phone's "Decommission" only asks: the fleet file, whose revocation is
// signed and cannot be undone, stays byte for byte as it was. A click on the question once the
// person could read it revokes the phone.
TEST_F(WindowedDevicesSync, ADoubleClickOnDecommissionOnlyAsks) {
  const auto xdotool = harness::find_tool("xdotool");
  ZORV_REQUIRE_PEER(xdotool, xdotool.error());
  const std::string before = fleet_bytes();
  ASSERT_FALSE(before.empty()) << fleet;
  wheel(kToTrustedDevices);
  ASSERT_TRUE(settled(10s));
  const auto pane = shot(kContent);

  ASSERT_NO_FATAL_FAILURE(double_click(kDecommissionPhoneX, kDecommissionPhoneY));
  ASSERT_TRUE(eventually([&] { return differing(pane, shot(kContent)) > 0; }, 5s)) << "no question was drawn";
  ASSERT_TRUE(settled(10s));
  EXPECT_TRUE(fleet_bytes() == before) << "the second click of the double-click revoked the phone";

  // As for the account above: the frame the test saw was drawn no earlier than the question.
  std::this_thread::sleep_for(600ms);
  click(kDecommissionPhoneX, kDecommissionPhoneY);
  EXPECT_TRUE(eventually([&] { return fleet_bytes() != before; }, 10s)) << "the confirmation did not revoke the phone";
}

class WindowedAbsentBluetooth : public WindowedSettings {
 protected:
  void prepare_home() override {
    auto started = os_actions::testing::PrivateBus::start();
    ZORV_REQUIRE_PEER(started, started.error());
    m_bus = std::move(*started);
    m_bus->freeze();
  }
  [[nodiscard]] Env more_env() const override {
    return m_bus ? m_home.machine_services(m_bus->address()) : m_home.machine_services();
  }
  [[nodiscard]] std::vector<std::string> start_args() const override { return {"settings.section:bluetooth"}; }
  void TearDown() override {
    WindowedSettings::TearDown();
    m_service.reset();
    m_bus.reset();
  }

  std::unique_ptr<os_actions::testing::PrivateBus> m_bus;
  std::unique_ptr<os_actions::testing::BusService> m_service;
  os_actions::testing::BluezStandin m_bluez{{
      {.path = "/org/bluez/hci0/dev_AA_BB_CC_00_00_02", .address = "AA:BB:CC:00:00:02", .alias = "Travel Mouse"},
  }};
};

TEST_F(WindowedAbsentBluetooth, RefreshClickedOnceBlueZAnswersListsItsDevicesAndAPairingReachesIt) {
  ASSERT_TRUE(m_bus) << "no private system bus";
  const std::string mouse = "settings.bluetooth-device:/org/bluez/hci0/dev_AA_BB_CC_00_00_02";
  Finished refused;
  ASSERT_TRUE(eventually(
      [&] {
        refused = m_home.action({"invoke", "settings.section:bluetooth", "bluetooth", "value=false"});
        return refused.out.find("Bluetooth is not available on this device: BlueZ does not answer") != std::string::npos;
      },
      30s))
      << refused.out;
  ASSERT_TRUE(settled(10s));

  m_bus->thaw();
  auto served = os_actions::testing::BusService::start(m_bus->address(), [this](sd_bus* b) { return m_bluez.serve_on(b); });
  ASSERT_TRUE(served) << served.error();
  m_service = std::move(*served);
  // Nothing asks again by itself.
  EXPECT_EQ(m_home.action({"list"}).out.find(mouse), std::string::npos);

  const auto before = shot(kContent);
  click(kAbsentRefreshX, kAbsentRefreshY);
  ASSERT_TRUE(eventually([&] { return differing(before, shot(kContent)) > 0; }, 5s)) << "the click changed nothing";
  std::string listed;
  EXPECT_TRUE(eventually(
      [&] {
        listed = m_home.action({"list"}).out;
        return listed.find(mouse) != std::string::npos;
      },
      30s))
      << listed;
  const auto paired = m_home.action({"invoke", mouse, "pair"});
  EXPECT_NE(paired.out.find("succeeded"), std::string::npos) << paired.out;
  EXPECT_EQ(m_bluez.device("/org/bluez/hci0/dev_AA_BB_CC_00_00_02").paired, 1);
}

// The program started on a system bus that takes connections and never answers: its first build
// waits for the first pane's service with the window already mapped. A close of that window or a
// SIGTERM meanwhile ends the program within its exit grace, and a start 50 ms later becomes the
// instance and shows its window.
class WindowedStartOnAFrozenBus : public WindowedSettings {
 protected:
  void SetUp() override {
    start_display();
    if (HasFatalFailure() || IsSkipped()) return;
    auto started = os_actions::testing::PrivateBus::start();
    ZORV_REQUIRE_PEER(started, started.error());
    m_bus = std::move(*started);
    m_bus->freeze();
  }
  void TearDown() override {
    WindowedSettings::TearDown();
    m_bus.reset();
  }
  [[nodiscard]] Env start_env() const {
    Env env{{"DISPLAY", m_display_name}, {"SDL_VIDEODRIVER", "x11"}, {"ASAN_OPTIONS", "detect_leaks=0"}};
    for (auto& entry : m_home.machine_services(m_bus->address())) env.push_back(std::move(entry));
    return m_home.env_with(env);
  }
  // What a window manager sends when the window's close button is pressed.
  void ask_to_close(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_display, window, False, NoEventMask, &event);
    XFlush(m_display);
  }

  std::unique_ptr<os_actions::testing::PrivateBus> m_bus;
};

TEST_F(WindowedStartOnAFrozenBus, AQuitDuringTheFirstBuildEndsTheProgramAndAStartMeanwhileShowsItsWindow) {
  for (const bool close : {true, false}) {
    SCOPED_TRACE(close ? "the window closed" : "SIGTERM");
    Process first({ZORV_SETTINGS_BINARY}, start_env());
    ASSERT_TRUE(m_home.wait_for_socket(first)) << "the program did not start";
    Window window = 0;
    ASSERT_TRUE(eventually(
        [&] {
          window = find_window(m_display, DefaultRootWindow(m_display), kWindowTitle);
          return window != 0;
        },
        10s));
    if (close) {
      ask_to_close(window);
    } else {
      first.signal(SIGTERM);
    }
    const auto asked = Clock::now();
    std::this_thread::sleep_for(50ms);
    m_settings = std::make_unique<Process>(std::vector<std::string>{ZORV_SETTINGS_BINARY}, start_env());

    const auto ended = first.wait_exit(10s);
    EXPECT_LT(Clock::now() - asked, 4000ms) << "the program outlived its exit grace";
    EXPECT_TRUE(ended && WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << describe_end(ended);
    ASSERT_FALSE(m_settings->wait_exit(0ms)) << "the start meanwhile did not become the instance";
    ASSERT_TRUE(eventually(
        [&] {
          m_window = find_window(m_display, DefaultRootWindow(m_display), kWindowTitle);
          return m_window != 0;
        },
        10s))
        << "the start meanwhile shows no window";
    EXPECT_TRUE(settled(20s)) << "the window never showed its first frame";
    EXPECT_EQ(m_home.action({"list"}).status, 0) << "the start meanwhile does not answer";
    m_settings->signal(SIGTERM);
    const auto second_end = m_settings->wait_exit(20s);
    EXPECT_TRUE(second_end && WIFEXITED(*second_end) && WEXITSTATUS(*second_end) == 0) << describe_end(second_end);
    m_settings.reset();
    m_window = 0;
    ASSERT_TRUE(eventually([&] { return find_window(m_display, DefaultRootWindow(m_display), kWindowTitle) == 0; }, 10s));
  }
}

// Values chosen by clicks are written to settings.json; moving between panes that show them
// writes nothing, and each pane shows them as the file holds them.
TEST_F(WindowedSettings, ChosenLookIsSavedOnceAndPanesOpeningWriteNothing) {
  ASSERT_NO_FATAL_FAILURE(open_row(kAppearanceRowX, kAppearanceRowY));
  click(kTextSizeX, kTextSizeY);
  ASSERT_TRUE(settled(5s));
  click(kLargerEntryX, kLargerEntryY);
  const auto appearance = [&](const char* member) {
    const auto doc = read_json(settings_file());
    return doc.is_object() && doc.contains("appearance") && doc["appearance"].is_object()
               ? doc["appearance"].value(member, nlohmann::json())
               : nlohmann::json();
  };
  ASSERT_TRUE(eventually([&] { return appearance("text_scale") == 1.3; }, 10s))
      << "choosing Larger did not save text_scale 1.3: " << settings_bytes();
  ASSERT_TRUE(settled(10s));
  click(kLargerHighContrastX, kLargerHighContrastY);
  ASSERT_TRUE(eventually([&] { return appearance("high_contrast") == true; }, 10s))
      << "the High contrast switch did not save: " << settings_bytes();
  ASSERT_TRUE(settled(10s));
  EXPECT_EQ(appearance("text_scale"), 1.3);
  const auto saved = settings_bytes();
  const auto written = std::filesystem::last_write_time(settings_file());

  ASSERT_NO_FATAL_FAILURE(open_row(kLargerAccessibilityRowX, kLargerAccessibilityRowY));
  EXPECT_EQ(pixel(kLargerAccessibilityTrackX, kLargerAccessibilityTrackY), kHighContrastOn)
      << "Accessibility does not show high contrast on";
  ASSERT_NO_FATAL_FAILURE(open_row(kLargerAppearanceRowX, kLargerAppearanceRowY));
  EXPECT_EQ(pixel(kLargerAppearanceTrackX, kLargerAppearanceTrackY), kHighContrastOn)
      << "Appearance does not show high contrast on";

  EXPECT_EQ(settings_bytes(), saved) << "opening the panes rewrote settings.json";
  EXPECT_EQ(std::filesystem::last_write_time(settings_file()), written) << "opening the panes wrote settings.json";
}

// A pane shown before settings.json was edited by hand: a click on one of its switches saves that
// switch and keeps the hand edit, rather than writing back what the pane read earlier.
TEST_F(WindowedSettings, AClickAfterAHandEditKeepsTheEdit) {
  struct Case {
    const char* pane;
    int row_x, row_y;
    const char* edited;  // where the hand edit goes, and what it writes
    nlohmann::json edit;
    int switch_x, switch_y;
    const char* clicked;  // what the click saves
  };
  const std::vector<Case> cases{
      {"Accessibility", kAccessibilityRowX, kAccessibilityRowY, "/appearance/theme", "Nord", kLargeCursorX,
       kLargeCursorY, "/accessibility/large_cursor"},
      {"Notifications", kNotificationsRowX, kNotificationsRowY, "/notifications/per_app/org.example.chat/banners",
       false, kDoNotDisturbX, kDoNotDisturbY, "/notifications/do_not_disturb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pane);
    ASSERT_NO_FATAL_FAILURE(open_row(c.row_x, c.row_y));
    // What an editor does: read the file (none yet is an empty one), change one field, replace it.
    auto doc = read_json(settings_file());
    if (!doc.is_object()) doc = nlohmann::json{{"version", 1}};
    const nlohmann::json::json_pointer edited(c.edited);
    doc[edited] = c.edit;
    const auto draft = settings_file().string() + ".edit";
    std::filesystem::create_directories(settings_file().parent_path());
    std::ofstream(draft) << doc.dump(2);
    std::filesystem::rename(draft, settings_file());

    click(c.switch_x, c.switch_y);
    const nlohmann::json::json_pointer clicked(c.clicked);
    const auto holds = [&](const nlohmann::json::json_pointer& at, const nlohmann::json& want) {
      const auto now = read_json(settings_file());
      return now.is_object() && now.contains(at) && now[at] == want;
    };
    ASSERT_TRUE(eventually([&] { return holds(clicked, true); }, 10s))
        << "the click was not saved: " << settings_bytes();
    EXPECT_TRUE(holds(edited, c.edit)) << "the hand edit was lost: " << settings_bytes();
    ASSERT_TRUE(settled(10s));
    EXPECT_TRUE(holds(edited, c.edit)) << "the hand edit was lost after the save: " << settings_bytes();
  }
}

// Another program holds settings.json's lock and is stopped. A click on a switch shows it on
// while its save waits (Accessibility's "Large cursor", saved by "settings.action"; Displays'
// "Night light", saved by its pane, at the end of the pane); the window keeps drawing and other
// programs' searches are answered at once; when the save gives up, the switch is off again, the
// pane's header says why, and the file is as it was.
TEST_F(WindowedSettings, FrozenSettingsHolderLeavesTheWindowDrawingWhileASwitchWaitsThenSaysWhy) {
  struct Case {
    const char* pane;
    int row_x, row_y;
    int notches;  // the wheel turned down to reach the switch
    int switch_x, switch_y;
    Box whole;
  };
  const Case cases[] = {
      {"Accessibility", kAccessibilityRowX, kAccessibilityRowY, 0, kLargeCursorX, kLargeCursorY, kLargeCursorSwitch},
      {"Displays", kDisplaysRowX, kDisplaysRowY, 40, kNightLightX, kNightLightY, kNightLightSwitch},
  };
  std::filesystem::create_directories(settings_file().parent_path());
  std::ofstream(settings_file()) << "{\"accessibility\": {\"large_cursor\": false}, \"other_tool\": 1}\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pane);
    ASSERT_NO_FATAL_FAILURE(open_row(c.row_x, c.row_y));
    const auto header = shot(kPaneHeader);
    if (c.notches != 0) wheel(c.notches);
    const auto switch_off = shot(c.whole);
    const std::string before = settings_bytes();
    harness::LockHolder holder(settings_file().string() + ".lock");
    ASSERT_TRUE(holder.holding());
    holder.freeze();

    ListWatch watch(m_home, "sound", {"settings.section:sound"});
    const auto clicked = Clock::now();
    click(c.switch_x, c.switch_y);
    EXPECT_TRUE(eventually([&] { return differing(switch_off, shot(c.whole)) > 0; }, 1s))
        << "the switch does not show the change while it is being saved";
    // Frames keep coming while the save waits: the focus moves on at a key.
    key(XK_Tab);
    EXPECT_TRUE(eventually([&] { return focus_ring(kWindow).has_value(); }, 1s)) << "the window stopped drawing";
    EXPECT_LT(Clock::now() - clicked, 2s) << "the window was looked at only after the save gave up";

    ASSERT_TRUE(eventually([&] { return differing(switch_off, shot(c.whole)) == 0; }, 5s))
        << "the switch never went back to the stored value";
    const auto back = Clock::now() - clicked;
    EXPECT_GE(back, 1900ms);
    EXPECT_LT(back, 3500ms);
    if (c.notches != 0) wheel(-c.notches);
    EXPECT_TRUE(eventually([&] { return differing(header, shot(kPaneHeader)) > 0; }, 1s))
        << "the pane does not say why the switch went back";
    expect_answered_at_once(watch);
    EXPECT_EQ(settings_bytes(), before);
  }
}

// Another program holds settings.json's lock for over a second. A switch clicked, and 0.4 s later
// clicked back: it is drawn as it was from the second click on, also when the first write lands,
// and once the lock is free the file holds it so. On Appearance and Notifications both writes
// queue for the file; on the other panes the second press waits for the pane's own change, whose
// save waits on the lock, and runs once that change has ended.
TEST_F(WindowedSettings, TwoClicksWhileTheLockIsHeldEndOnTheSecondOnTheSwitchAndInTheFile) {
  struct Case {
    const char* pane;
    int row_x, row_y;
    int sidebar_notches;  // the sidebar's wheel turned down to reach the row
    int notches;          // the pane's wheel turned down to reach the switch
    int switch_x, switch_y;
    const char* stored;
    bool before;  // what the file holds before the clicks, and so after them
    std::chrono::milliseconds hold;
  };
  const Case cases[] = {
      {"Appearance", kAppearanceRowX, kAppearanceRowY, 0, 0, kReduceMotionX, kReduceMotionY,
       "/appearance/reduce_motion", false, 1500ms},
      {"Notifications", kNotificationsRowX, kNotificationsRowY, 0, 0, kDoNotDisturbX, kDoNotDisturbY,
       "/notifications/do_not_disturb", false, 1500ms},
      {"Sound", kSoundRowX, kSoundRowY, 0, 0, kMonoX, kMonoY, "/audio/mono_output", false, 1200ms},
      {"Displays", kDisplaysRowX, kDisplaysRowY, 0, 40, kNightLightX, kNightLightY,
       "/display/night_light", false, 1200ms},
      {"Mouse & Keyboard", kMouseKeyboardRowX, kMouseKeyboardRowY, 0, 40, kMouseNaturalScrollX, kMouseNaturalScrollY,
       "/input/mouse_natural_scroll", false, 1200ms},
      {"Power", kPowerRowX, kPowerRowY, 0, 40, kSuspendWhenIdleX, kSuspendWhenIdleY,
       "/power/auto_suspend", true, 1200ms},
      // Last: the sidebar stays scrolled to its end.
      {"Updates", kScrolledUpdatesRowX, kScrolledUpdatesRowY, 20, 40, kAutomaticUpdatesX, kAutomaticUpdatesY,
       "/updates/auto", true, 1200ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pane);
    if (c.sidebar_notches != 0) wheel_at(kSidebarWheelX, kSidebarWheelY, c.sidebar_notches);
    ASSERT_NO_FATAL_FAILURE(open_row(c.row_x, c.row_y));
    if (c.notches != 0) wheel(c.notches);
    // The middle of the switch, where the knob and the track show its state but neither a focus
    // ring nor the pointer's hover ring reaches.
    const Box inside{c.switch_x - 12, c.switch_y - 3, c.switch_x + 12, c.switch_y + 3};
    const auto as_it_was = shot(inside);
    std::filesystem::create_directories(settings_file().parent_path());
    harness::LockHolder holder(settings_file().string() + ".lock", c.hold);
    ASSERT_TRUE(holder.holding());
    const auto held = Clock::now();

    click(c.switch_x, c.switch_y);
    const auto first = Clock::now();
    ASSERT_TRUE(eventually([&] { return differing(as_it_was, shot(inside)) > 0; }, 1s)) << "the first click is not drawn";
    std::this_thread::sleep_until(first + 400ms);
    click(c.switch_x, c.switch_y);
    // A moment for the switch to move; from then on it stays as it was until the writes are done.
    ASSERT_TRUE(eventually([&] { return differing(as_it_was, shot(inside)) == 0; }, 1s))
        << "the second click is not drawn";
    while (Clock::now() < held + c.hold + 1000ms) {
      EXPECT_EQ(differing(as_it_was, shot(inside)), 0U) << "the switch was drawn as the first click asked again";
      std::this_thread::sleep_for(50ms);
    }
    const nlohmann::json::json_pointer stored(c.stored);
    EXPECT_TRUE(eventually(
        [&] {
          const auto doc = read_json(settings_file());
          return doc.is_object() && doc.contains(stored) && doc[stored] == c.before;
        },
        3s))
        << settings_bytes();
    // Nothing comes after: the switch and the file stay with the second click.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(differing(as_it_was, shot(inside)), 0U) << "the switch moved once the writes were done";
    EXPECT_EQ(read_json(settings_file())[stored], c.before) << settings_bytes();
  }
}

// Another program holds settings.json's lock. Mono is clicked on, clicked back off while the first
// save waits, and the person moves on to Appearance at once: the press that waited its turn is
// still carried out (Sound comes back to carry it out, as for any request of its own), so the file
// ends off and Sound draws Mono off.
TEST_F(WindowedSettings, APressWaitingItsTurnIsCarriedOutAfterThePersonMovesToAnotherPane) {
  click(kSoundRowX, kSoundRowY);
  ASSERT_TRUE(settled(10s));
  const Box inside{kMonoX - 12, kMonoY - 3, kMonoX + 12, kMonoY + 3};
  const auto off = shot(inside);
  const auto header = shot(kPaneHeader);
  std::filesystem::create_directories(settings_file().parent_path());
  harness::LockHolder holder(settings_file().string() + ".lock", 1500ms);
  ASSERT_TRUE(holder.holding());

  click(kMonoX, kMonoY);
  const auto first = Clock::now();
  ASSERT_TRUE(eventually([&] { return differing(off, shot(inside)) > 0; }, 1s)) << "the first click is not drawn";
  std::this_thread::sleep_until(first + 400ms);
  click(kMonoX, kMonoY);
  ASSERT_NO_FATAL_FAILURE(open_row(kAppearanceRowX, kAppearanceRowY));

  const nlohmann::json::json_pointer stored("/audio/mono_output");
  const auto ends_off = [&] {
    const auto doc = read_json(settings_file());
    return doc.is_object() && doc.contains(stored) && doc[stored] == false;
  };
  // The first save lands once the lock is free; the waiting press follows it.
  EXPECT_TRUE(eventually(ends_off, 10s)) << settings_bytes();
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(ends_off()) << settings_bytes();
  click(kSoundRowX, kSoundRowY);
  ASSERT_TRUE(settled(10s));
  EXPECT_TRUE(eventually([&] { return differing(off, shot(inside)) == 0; }, 5s)) << "Sound draws Mono on";
  // What the first click did was overtaken by the second: the header does not say Mono went on.
  EXPECT_EQ(differing(header, shot(kPaneHeader)), 0U) << "the header still tells of the first click";
}

// Another program holds settings.json's lock. Night light is clicked on and, while its save
// waits, DELL's Scale is set to 150 %: the scale change waits for the Night light change and then
// is staged, so the pane ends with both: Night light saved and on, the scale 150 % with the card
// that applies it.
TEST_F(WindowedSettings, ASecondControlChangedWhileTheFirstOnesSaveWaitsIsCarriedOutAfterIt) {
  ASSERT_NO_FATAL_FAILURE(open_row(kDisplaysRowX, kDisplaysRowY));
  wheel(40);
  const auto night_light_off = shot(kNightLightSwitch);
  const auto scale_before = shot(kScrolledDellScale);
  const auto configuration_before = shot(kScrolledDisplayConfiguration);
  std::filesystem::create_directories(settings_file().parent_path());
  harness::LockHolder holder(settings_file().string() + ".lock", 1200ms);
  ASSERT_TRUE(holder.holding());

  click(kNightLightX, kNightLightY);
  ASSERT_TRUE(eventually([&] { return differing(night_light_off, shot(kNightLightSwitch)) > 0; }, 1s))
      << "the Night light click is not drawn";
  std::this_thread::sleep_for(200ms);
  const auto list_closed = shot(kScrolledScaleList);
  click(kScrolledDellScaleX, kScrolledDellScaleY);
  ASSERT_TRUE(eventually([&] { return differing(list_closed, shot(kScrolledScaleList)) > 0; }, 1s))
      << "the Scale list did not open";
  click(kScrolledScale150X, kScrolledScale150Y);

  const nlohmann::json::json_pointer night_light("/display/night_light");
  EXPECT_TRUE(eventually(
      [&] {
        const auto doc = read_json(settings_file());
        return doc.is_object() && doc.contains(night_light) && doc[night_light] == true;
      },
      5s))
      << settings_bytes();
  // The staged layout's card takes the place of "No unapplied display changes".
  EXPECT_TRUE(eventually([&] { return differing(configuration_before, shot(kScrolledDisplayConfiguration)) > 0; }, 5s))
      << "the scale change was dropped: no card to apply it";
  EXPECT_GT(differing(scale_before, shot(kScrolledDellScale)), 0U) << "Scale does not show 150 %";
  EXPECT_EQ(read_json(settings_file())[night_light], true) << "the scale change undid Night light";
}

// Another program's currency change fails behind a stopped holder of settings.json: with Sound
// shown no pixel of its header changes; with Region & Formats shown, whose preference it is, the
// header says so.
TEST_F(WindowedSettings, AnotherProgramsFailedSaveIsSaidOnlyByThePaneOfItsPreference) {
  std::filesystem::create_directories(settings_file().parent_path());
  harness::LockHolder holder(settings_file().string() + ".lock");
  ASSERT_TRUE(holder.holding());
  holder.freeze();
  for (const auto& [section, says] : {std::pair{"settings.section:sound", false}, std::pair{"settings.section:region_formats", true}}) {
    SCOPED_TRACE(section);
    const auto before = shot(kContent);
    ASSERT_EQ(m_home.action({"open", std::string(section) + "#open"}).status, 0);
    ASSERT_TRUE(eventually([&] { return differing(before, shot(kContent)) > before.size() / 20; }, 5s));
    ASSERT_TRUE(settled(10s));
    const auto header = shot(kPaneHeader);
    const auto run = m_home.action({"invoke", "settings.section:region_formats", "currency", says ? "choice=CHF" : "choice=EUR"});
    ASSERT_NE(run.out.find("settings.json is in use by another program"), std::string::npos) << run.out;
    if (says) {
      EXPECT_TRUE(eventually([&] { return differing(header, shot(kPaneHeader)) > 0; }, 2s)) << "the header says nothing";
    } else {
      std::this_thread::sleep_for(500ms);
      EXPECT_EQ(differing(header, shot(kPaneHeader)), 0U) << "Sound's header changed";
    }
  }
}

// Another program holds agent-providers.json's lock and is stopped. A name typed into a provider's
// form and its "Save details" clicked: the button shows the save under way, the window keeps
// drawing and other programs' searches are answered at once; when the save gives up, the form
// keeps the typed name beside why it was not saved, and the file is as it was.
TEST_F(WindowedSettings, FrozenProviderHolderLeavesTheWindowDrawingWhileDetailsWaitThenSaysWhy) {
  const auto first = shot(kContent);
  const auto added = m_home.action({"invoke", "settings.section:agent_models", "add-openai-compatible"});
  ASSERT_EQ(added.status, 0) << added.out;
  ASSERT_EQ(m_home.action({"open", "settings.section:agent_models#open"}).status, 0);
  ASSERT_TRUE(eventually([&] { return differing(first, shot(kContent)) > first.size() / 20; }, 5s))
      << "the content still shows the first pane after opening Agent Models";
  ASSERT_TRUE(settled(10s));
  const auto stored_name = shot(kProviderName);
  const auto stored_save = shot(kSaveDetails);
  const auto no_notice = shot(kProviderNotice);
  ASSERT_TRUE(std::ranges::all_of(no_notice, [&](auto p) { return p == no_notice[0]; })) << "a line already shows there";

  click(kProviderNameX, kProviderNameY);
  for (const KeySym k : {XK_space, XK_w, XK_o, XK_r, XK_k}) key(k);
  ASSERT_TRUE(eventually([&] { return differing(stored_name, shot(kProviderName)) > 0; }, 5s))
      << "the typed name does not show";
  ASSERT_TRUE(settled(5s));
  const auto beside_save = shot(kBesideSaveDetails);
  const auto file = m_home.dir() / "config" / "zorv" / "agent-providers.json";
  const auto bytes = [&] {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string before = bytes();
  ASSERT_FALSE(before.empty());
  harness::LockHolder holder(file.string() + ".lock");
  ASSERT_TRUE(holder.holding());
  holder.freeze();

  ListWatch watch(m_home, "sound", {"settings.section:sound"});
  const auto clicked = Clock::now();
  click(kSaveDetailsX, kSaveDetailsY);
  // The button says "Saving…" in the room it had, so nothing beside it moves.
  EXPECT_TRUE(eventually([&] { return differing(stored_save, shot(kSaveDetails)) > 0; }, 1s))
      << "the button does not show the save under way";
  EXPECT_EQ(differing(beside_save, shot(kBesideSaveDetails)), 0U) << "the buttons beside Save details moved";
  // Frames keep coming while the save waits: the focus moves on at a key, and its ring shows
  // before the line saying why the save gave up.
  const auto reason_shown = [&] {
    const auto px = shot(kProviderNotice);
    return std::ranges::any_of(px, [&](auto p) { return p != px[0]; });
  };
  // (A click shows no ring; Tab goes on from the clicked button, which waits as "Saving…".)
  ASSERT_FALSE(focus_ring(kWindow).has_value());
  key(XK_Tab);
  EXPECT_TRUE(eventually([&] { return focus_ring(kWindow).has_value() && !reason_shown(); }, 1s))
      << "the window stopped drawing";
  EXPECT_LT(Clock::now() - clicked, 2s) << "the window was looked at only after the save gave up";

  // The reason shows on the line kept for it under the provider's buttons: the form stays where it
  // was, with what was typed, so "Save details" again saves it.
  ASSERT_TRUE(eventually(reason_shown, 5s)) << "the pane never said why the save failed";
  const auto back = Clock::now() - clicked;
  EXPECT_GE(back, 1900ms);
  EXPECT_LT(back, 3500ms);
  EXPECT_TRUE(eventually([&] { return differing(stored_save, shot(kSaveDetails)) == 0; }, 1s))
      << "the button still shows the save under way";
  EXPECT_GT(differing(stored_name, shot(kProviderName)), 0) << "the typed name is gone from the form";
  expect_answered_at_once(watch);
  EXPECT_EQ(bytes(), before);
}

// The panes that read their service again and again (connections, the audio graph, the print
// service), each opened by another program and then left alone. About 7 s a pane: one window for
// the whole table keeps it to one start.
TEST_F(WindowedSettings, AnIdleWindowUsesNoCpu) {
  const long hz = ::sysconf(_SC_CLK_TCK);
  for (const std::string_view section : {"settings.section:network", "settings.section:sound", "settings.section:printers"}) {
    SCOPED_TRACE(section);
    const auto opened = m_home.action({"open", std::string(section) + "#open"});
    ASSERT_EQ(opened.status, 0) << opened.out;
    ASSERT_TRUE(settled(10s)) << section << " never settled";
    std::this_thread::sleep_for(1s);
    const long t0 = cpu_ticks(m_settings->pid());
    std::this_thread::sleep_for(5s);
    const long used = cpu_ticks(m_settings->pid()) - t0;
    std::cout << section << ": idle CPU over 5 s: " << used << " ticks of " << hz * 5 << "\n";
    // Below 1 % of five seconds.
    EXPECT_LT(used, hz * 5 / 100) << section << " used " << used << " ticks of CPU in 5 s at rest";
  }
}

// The window's look is the saved look, whichever pane is shown: each change another program
// saves (a theme, high contrast off, the interface scale back to 100%) is drawn by itself, with
// no click and no pane switch, on Sound and on Accessibility alike.
TEST_F(WindowedSettings, ALookSavedByAnotherProgramIsDrawnAtOnceOnEveryPane) {
  // How bright the window is, from 0 (black) to 1 (white).
  const auto brightness = [&] {
    const auto px = shot(kWindow);
    double sum = 0;
    for (const unsigned long p : px) sum += static_cast<double>(((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF));
    return sum / (3.0 * 255.0 * static_cast<double>(px.size()));
  };
  // An action of Appearance with its argument, if it takes one (high contrast flips).
  const auto set = [&](const char* action, std::optional<const char*> argument = std::nullopt) {
    std::vector<std::string> words{"invoke", "settings.section:appearance", action};
    if (argument) words.emplace_back(*argument);
    const auto done = m_home.action(words);
    ASSERT_EQ(done.status, 0) << done.out;
    ASSERT_NE(done.out.find("succeeded"), std::string::npos) << done.out;
  };
  struct Pane {
    const char* section;
  };
  for (const Pane pane : {Pane{"settings.section:sound"}, Pane{"settings.section:accessibility"}}) {
    SCOPED_TRACE(pane.section);
    const auto before = shot(kContent);
    ASSERT_EQ(m_home.action({"open", std::string(pane.section) + "#open"}).status, 0);
    ASSERT_TRUE(eventually([&] { return differing(before, shot(kContent)) > before.size() / 20; }, 5s));
    ASSERT_TRUE(settled(10s));
    const auto dark = shot(kWindow);
    ASSERT_LT(brightness(), 0.35) << "the window does not start dark";

    ASSERT_NO_FATAL_FAILURE(set("theme", "choice=Light"));
    EXPECT_TRUE(eventually([&] { return brightness() > 0.7; }, 2s)) << "Light was not drawn: " << brightness();
    ASSERT_NO_FATAL_FAILURE(set("theme", "choice=Dark"));
    EXPECT_TRUE(eventually([&] { return brightness() < 0.35; }, 2s)) << "Dark was not drawn: " << brightness();

    // Turned on, then off: the window looks as it did before.
    ASSERT_NO_FATAL_FAILURE(set("high_contrast"));
    EXPECT_TRUE(eventually([&] { return differing(dark, shot(kWindow)) > dark.size() / 4; }, 2s))
        << "high contrast was not drawn";
    ASSERT_NO_FATAL_FAILURE(set("high_contrast"));
    EXPECT_TRUE(eventually([&] { return differing(dark, shot(kWindow)) < dark.size() / 50; }, 2s))
        << "high contrast off was not drawn";

    // Larger, then back to 100%.
    ASSERT_NO_FATAL_FAILURE(set("ui_scale", "choice=150%"));
    EXPECT_TRUE(eventually([&] { return differing(dark, shot(kWindow)) > dark.size() / 10; }, 2s))
        << "the interface scale 150% was not drawn";
    ASSERT_NO_FATAL_FAILURE(set("ui_scale", "choice=100%"));
    EXPECT_TRUE(eventually([&] { return differing(dark, shot(kWindow)) < dark.size() / 50; }, 2s))
        << "the interface scale 100% was not drawn";
  }
}

// "Key repeat speed" dragged by a real pointer from its middle past its right end in ten steps,
// while the runner saves each step: settings.json holds the end of the track, and once the
// program was ended and started again the slider shows it there.
TEST_F(WindowedSettings, AKeyRepeatDragIsSavedWhereItEndsAndShownAfterARestart) {
  const auto open_mouse_keyboard = [&] {
    const auto before = shot(kContent);
    ASSERT_EQ(m_home.action({"open", "settings.section:mouse_keyboard#open"}).status, 0);
    ASSERT_TRUE(eventually([&] { return differing(before, shot(kContent)) > before.size() / 20; }, 5s))
        << "the content still shows the first pane after opening Mouse & Keyboard";
    ASSERT_TRUE(settled(10s));
  };
  const auto saved_key_repeat = [&]() -> double {
    const auto doc = read_json(settings_file());
    if (!doc.is_object() || !doc.contains("input")) return -1.0;
    return doc["input"].value("key_repeat", -1.0);
  };
  ASSERT_NO_FATAL_FAILURE(open_mouse_keyboard());
  const unsigned long thumb = pixel(kKeyRepeatMiddleX, kKeyRepeatY);
  ASSERT_NE(pixel(kKeyRepeatEndX, kKeyRepeatY), thumb) << "the thumb is not where the stored 0.5 puts it";

  zorv_ui::testing::x11::drag(m_display, m_window, kKeyRepeatMiddleX, kKeyRepeatPastEndX, kKeyRepeatY, 10, 40ms);
  EXPECT_TRUE(eventually([&] { return saved_key_repeat() == 1.0; }, 10s))
      << "the drag was not saved where it ended: " << settings_bytes();
  ASSERT_TRUE(settled(10s));
  EXPECT_EQ(pixel(kKeyRepeatEndX, kKeyRepeatY), thumb) << "the thumb is not at the end of the track";

  ASSERT_NO_FATAL_FAILURE(restart_settings());
  EXPECT_EQ(saved_key_repeat(), 1.0) << settings_bytes();
  ASSERT_NO_FATAL_FAILURE(open_mouse_keyboard());
  EXPECT_EQ(pixel(kKeyRepeatEndX, kKeyRepeatY), thumb) << "after a restart the thumb is not at the saved value";
  EXPECT_NE(pixel(kKeyRepeatMiddleX, kKeyRepeatY), thumb);
}

// The Keyboard Shortcuts pane at the default size: the middle of its recorders' column, each
// recorder's row, and a spot of the pane's header where the pointer rests between chords.
constexpr int kRecorderX = 1170;
constexpr int kOverviewRecorderY = 213, kLockRecorderY = 256, kQuickSettingsRecorderY = 297;
constexpr int kHelpRecorderY = 339, kNextStripRecorderY = 701;
constexpr int kRestX = 700, kRestY = 30;

// Chords pressed on an X keyboard (xdotool, through the X server's own input) into the recorders
// of the real window: every modifier reaches the saved chord as held, the recorder draws it, and
// a program ended with SIGTERM and started again draws the same chords.
TEST_F(WindowedSettings, ChordsWithEveryModifierAreSavedDrawnAndKeptAfterARestart) {
  const auto xdotool = harness::find_tool("xdotool");
  ZORV_REQUIRE_PEER(xdotool, xdotool.error());
  const auto open_shortcuts = [&] {
    const auto before = shot(kContent);
    ASSERT_EQ(m_home.action({"open", "settings.section:keyboard_shortcuts#open"}).status, 0);
    ASSERT_TRUE(eventually([&] { return differing(before, shot(kContent)) > before.size() / 20; }, 5s))
        << "the content still shows the first pane after opening Keyboard Shortcuts";
    ASSERT_TRUE(settled(10s));
  };
  const auto saved = [&](int code) -> std::string {
    const auto doc = read_json(m_home.dir() / "config" / "zorv" / "shortcuts.json");
    if (!doc.is_object() || !doc.contains("shortcuts")) return "<none saved>";
    return doc["shortcuts"].value(std::to_string(code), "<unbound>");
  };
  // The recorder's face inside its border and focus ring: what it draws as its label.
  const auto face = [&](int y) { return shot(Box{kRecorderX - 66, y - 10, kRecorderX + 66, y + 10}); };

  ASSERT_NO_FATAL_FAILURE(open_shortcuts());
  const auto lock_at_start = face(kLockRecorderY);
  const struct {
    int y;
    int code;
    std::string keys;
    std::string chord;
  } rows[] = {
      {kHelpRecorderY, 4, "ctrl+alt+h", "Ctrl+Alt+H"},
      {kQuickSettingsRecorderY, 3, "super+q", "Super+Q"},
      {kNextStripRecorderY, 10, "alt+shift+k", "Alt+Shift+K"},
      {kOverviewRecorderY, 1, "alt+Tab", "Alt+Tab"},
      {kLockRecorderY, 2, "super+j", "Super+J"},
      {kLockRecorderY, 2, "super+l", "Super+L"},  // back to the default after the rebind
  };
  std::map<int, std::vector<unsigned long>> drawn;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.keys);
    const auto before = face(r.y);
    XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
    XFlush(m_display);
    ASSERT_NO_FATAL_FAILURE(xdo({"mousemove", "--window", std::to_string(m_window), std::to_string(kRecorderX),
                                 std::to_string(r.y), "click", "1"}));
    ASSERT_NO_FATAL_FAILURE(xdo({"key", r.keys}));
    ASSERT_NO_FATAL_FAILURE(xdo({"mousemove", "--window", std::to_string(m_window), std::to_string(kRestX),
                                 std::to_string(kRestY)}));
    EXPECT_TRUE(eventually([&] { return saved(r.code) == r.chord; }, 10s)) << saved(r.code);
    ASSERT_TRUE(settled(10s));
    drawn[r.y] = face(r.y);
    EXPECT_GT(differing(before, drawn[r.y]), 0u) << "the recorder still draws what it drew before";
  }
  EXPECT_EQ(differing(drawn[kLockRecorderY], lock_at_start), 0u) << "Super+L is not drawn as it was at the start";

  ASSERT_NO_FATAL_FAILURE(restart_settings());
  for (const auto& r : rows) EXPECT_EQ(saved(r.code), r.code == 2 ? "Super+L" : r.chord);
  ASSERT_NO_FATAL_FAILURE(open_shortcuts());
  for (const auto& [y, face_drawn] : drawn) {
    EXPECT_EQ(differing(face(y), face_drawn), 0u) << "after a restart the recorder at y " << y << " draws another chord";
  }

  // The right Alt key held with Q. Under a German layout that key is AltGr (the level-three
  // shift: it types "@"): the recorder takes nothing, says why in its face, and the file stays as
  // it was. Under a US layout it is Alt, and Alt+Q is saved.
  const auto setxkbmap = harness::find_tool("setxkbmap");
  ZORV_REQUIRE_PEER(setxkbmap, setxkbmap.error());
  const auto shortcuts_file = m_home.dir() / "config" / "zorv" / "shortcuts.json";
  const auto bytes = [&] {
    std::ifstream in(shortcuts_file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const struct {
    std::string layout;
    bool altgr;
  } layouts[] = {{"de", true}, {"us", false}};
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.layout);
    const auto set = run({setxkbmap->string(), "-display", m_display_name, l.layout}, Env{}, 10s);
    ASSERT_TRUE(set.status && WIFEXITED(*set.status) && WEXITSTATUS(*set.status) == 0) << set.out;
    const std::string before = bytes();
    const auto idle = face(kHelpRecorderY);
    XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
    XFlush(m_display);
    ASSERT_NO_FATAL_FAILURE(xdo({"mousemove", "--window", std::to_string(m_window), std::to_string(kRecorderX),
                                 std::to_string(kHelpRecorderY), "click", "1"}));
    ASSERT_TRUE(eventually([&] { return differing(idle, face(kHelpRecorderY)) > 0; }, 5s)) << "not recording";
    ASSERT_TRUE(settled(10s));
    const auto recording = face(kHelpRecorderY);
    ASSERT_NO_FATAL_FAILURE(xdo({"keydown", "108", "key", "q", "keyup", "108"}));
    if (l.altgr) {
      EXPECT_TRUE(eventually([&] { return differing(recording, face(kHelpRecorderY)) > 0; }, 5s))
          << "the recorder does not say why it took nothing";
      ASSERT_TRUE(settled(10s));
      EXPECT_TRUE(bytes() == before) << "a chord with AltGr was saved as another: " << bytes();
      EXPECT_EQ(saved(4), "Ctrl+Alt+H");
      // Escape ends the recording: with the pointer gone, the recorder draws the chord it had.
      ASSERT_NO_FATAL_FAILURE(xdo({"key", "Escape"}));
      ASSERT_NO_FATAL_FAILURE(xdo({"mousemove", "--window", std::to_string(m_window), std::to_string(kRestX),
                                   std::to_string(kRestY)}));
      EXPECT_TRUE(eventually([&] { return differing(idle, face(kHelpRecorderY)) == 0; }, 5s))
          << "the recorder no longer draws its chord";
    } else {
      EXPECT_TRUE(eventually([&] { return saved(4) == "Alt+Q"; }, 10s)) << saved(4);
      ASSERT_NO_FATAL_FAILURE(xdo({"mousemove", "--window", std::to_string(m_window), std::to_string(kRestX),
                                   std::to_string(kRestY)}));
    }
  }
}

// The zone list found by typing in the real window: a click opens it, "Asia/Tok" typed with X11
// key events finds the zone, Enter applies it to the device.
TEST_F(WindowedSettings, AZoneTypedIntoTheOpenListIsAppliedWithEnter) {
  const auto zone = [&] { return m_home.device_state()["time"].value("timezone", std::string()); };
  ASSERT_NE(zone(), "Asia/Tokyo");
  const auto before = shot(kContent);
  ASSERT_EQ(m_home.action({"open", "settings.section:time_date#open"}).status, 0);
  ASSERT_TRUE(eventually([&] { return differing(before, shot(kContent)) > before.size() / 20; }, 5s));
  ASSERT_TRUE(settled(10s));
  const auto closed = shot(kContent);
  click(kZoneListX, kZoneListY);
  ASSERT_TRUE(eventually([&] { return differing(closed, shot(kContent)) > 0; }, 5s)) << "the list did not open";
  type("Asia/Tok");
  key(XK_Return);
  EXPECT_TRUE(eventually([&] { return zone() == "Asia/Tokyo"; }, 10s)) << "the device's zone is " << zone();
  ASSERT_TRUE(settled(10s));

  // A zone that does not exist, typed as xdotool types it: its beginning finds Europe/Kirov on
  // the way, the rest finds nothing, and Return leaves the zone as it was.
  const auto xdotool = harness::find_tool("xdotool");
  ZORV_REQUIRE_PEER(xdotool, xdotool.error());
  const auto shown = shot(kContent);
  click(kZoneListX, kZoneListY);
  ASSERT_TRUE(eventually([&] { return differing(shown, shot(kContent)) > 0; }, 5s)) << "the list did not open";
  XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
  XFlush(m_display);
  ASSERT_NO_FATAL_FAILURE(xdo({"type", "--delay", "80", "Europe/Kiev"}));
  ASSERT_TRUE(settled(10s));
  const auto open = shot(kContent);
  ASSERT_NO_FATAL_FAILURE(xdo({"key", "Return"}));
  ASSERT_TRUE(eventually([&] { return differing(open, shot(kContent)) > 0; }, 5s)) << "the list did not close";
  ASSERT_TRUE(settled(10s));
  EXPECT_EQ(zone(), "Asia/Tokyo") << "Return applied a zone the typed text never found";
}

// "Add a language or layout" shows no entry as chosen, so Enter on the entry it opens at, the
// first, adds that layout; the program started again lists it among the active sources.
TEST_F(WindowedSettings, TheFirstLayoutOfTheAddListIsAddedWithEnterAndKeptAfterARestart) {
  const auto open_mouse_keyboard = [&] {
    const auto before = shot(kContent);
    ASSERT_EQ(m_home.action({"open", "settings.section:mouse_keyboard#open"}).status, 0);
    ASSERT_TRUE(eventually([&] { return differing(before, shot(kContent)) > before.size() / 20; }, 5s));
    ASSERT_TRUE(settled(10s));
  };
  const auto input = [&] {
    const auto doc = read_json(settings_file());
    if (!doc.is_object() || !doc.contains("input")) return nlohmann::json::object();
    return doc["input"];
  };
  const auto sources = [&] { return input().value("keyboard_layouts", nlohmann::json::array()); };
  const auto active = [&] { return input().value("keyboard_layout", std::string()); };
  ASSERT_NO_FATAL_FAILURE(open_mouse_keyboard());
  // The first entry the list offers, as the section lists the choices of its "add" action.
  const std::string listed = m_home.action({"list", "settings.section:mouse_keyboard"}).out;
  const std::size_t choices = listed.find("one of ", listed.find("add-source"));
  ASSERT_NE(choices, std::string::npos) << listed;
  const std::string first_label = listed.substr(choices + 7, listed.find_first_of("|)", choices) - choices - 7);
  const auto closed = shot(kContent);
  click(kAddSourceX, kAddSourceY);
  ASSERT_TRUE(eventually([&] { return differing(closed, shot(kContent)) > 0; }, 5s)) << "the list did not open";
  key(XK_Return);
  EXPECT_TRUE(eventually([&] { return sources().size() == 2; }, 10s)) << settings_bytes();
  const auto added = sources();
  ASSERT_EQ(added.size(), 2U) << settings_bytes();
  const std::string first = added[1].get<std::string>();
  EXPECT_EQ(active(), first) << "the added layout is not the active one";

  ASSERT_NO_FATAL_FAILURE(restart_settings());
  EXPECT_EQ(sources(), added) << settings_bytes();
  EXPECT_EQ(active(), first) << settings_bytes();
  const auto after = m_home.action({"list", "settings.section:mouse_keyboard"});
  EXPECT_NE(after.out.find("settings.input-source:" + first + "  " + first_label), std::string::npos)
      << "the restarted program does not list " << first_label << " as a source:\n"
      << after.out;
}

// A name typed into the headphones' details and "Rename" clicked, with X11 input in the real
// window, reaches the device.
TEST_F(WindowedSettings, ANameTypedInBluetoothDetailsAndRenameReachTheDevice) {
  const auto headphones_name = [&]() -> std::string {
    const auto state = m_home.device_state();
    for (const auto& device : state["bluetooth"]["devices"]) {
      if (device.value("address", "") == "38:18:4C:12:AB:CD") return device.value("name", "");
    }
    return {};
  };
  ASSERT_EQ(headphones_name(), "WH-1000XM4");
  const auto first = shot(kContent);
  ASSERT_EQ(m_home.action({"open", "settings.section:bluetooth#open"}).status, 0);
  ASSERT_TRUE(eventually([&] { return differing(first, shot(kContent)) > first.size() / 20; }, 5s))
      << "the content still shows the first pane after opening Bluetooth";
  ASSERT_TRUE(settled(10s));
  const auto pane = shot(kContent);
  click(kHeadphonesDetailsX, kHeadphonesDetailsY);
  ASSERT_TRUE(eventually([&] { return differing(pane, shot(kContent)) > 0; }, 5s)) << "Details opened nothing";
  ASSERT_TRUE(settled(10s));

  click(kAliasFieldX, kAliasFieldY);
  type("Living Room");
  click(kRenameX, kRenameY);
  EXPECT_TRUE(eventually([&] { return headphones_name() == "Living Room"; }, 10s))
      << "the device is still named " << headphones_name();
}

// External Accounts with two WebDAV accounts, "Files X" and "Files Y": where the window shows X's
// "Remove" button, and then, asked in X's own rows, the confirmation's "Remove from this device".
constexpr int kRemoveXX = 1199, kRemoveXY = 587;
constexpr int kConfirmRemovalX = 1144, kConfirmRemovalY = 587;
// The External Accounts pane with both accounts: the mail section's "Add account", then in the
// form its name field, a spot beside the form that takes no focus, and the form whole.
constexpr int kAddEmailX = 1186, kAddEmailY = 219;
constexpr int kFormNameX = 1120, kFormNameY = 249;
constexpr int kBesideFormX = 600, kBesideFormY = 125;
constexpr Box kEmailForm{288, 187, 1256, 500};

// The vault's local key file is a FIFO: whoever reads the key waits until the test feeds it one
// more copy, as with a key store that answers only when it is asked twice, or not at all.
class KeyFeeder {
 public:
  KeyFeeder(std::filesystem::path fifo, std::string key) : m_fifo(std::move(fifo)), m_key(std::move(key)) {}
  ~KeyFeeder() { stop(); }
  void start() {
    stop();
    m_feeding = true;
    m_thread = std::thread([this] {
      while (m_feeding) {
        // Opens only while a reader waits, so a stop is never held up by a missing reader.
        const int fd = ::open(m_fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
          std::this_thread::sleep_for(5ms);
          continue;
        }
        (void)!::write(fd, m_key.data(), m_key.size());
        ::close(fd);
        // The reader takes the copy and sees its end before the next one is offered.
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  void stop() {
    m_feeding = false;
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  std::filesystem::path m_fifo;
  std::string m_key;
  std::atomic<bool> m_feeding = false;
  std::thread m_thread;
};

// The Secret Service is never reached from the test's own process: the key is the local one.
class NoSecretService final : public accounts::KeyCustody {
 public:
  accounts::KeyCustodyKind kind() const override { return accounts::KeyCustodyKind::secret_service; }
  accounts::KeyLookup load() override { return {.why = "no Secret Service"}; }
  std::expected<base::SecretBuffer, std::string> obtain() override {
    return std::unexpected(std::string("no Secret Service"));
  }
};

class WindowedAccounts : public WindowedSettings {
 protected:
  void prepare_home() override {
    // The program inherits it: no Secret Service is reached, the vault's key is the local file.
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) m_old_bus = old;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (m_home.dir() / "no-session-bus").string()).c_str(), 1);
    accounts::AccountStore store;
    for (const char* name : {"X", "Y"}) {
      const std::string id = std::string("webdav-") + static_cast<char>(std::tolower(*name));
      store.upsert({.id = id,
                    .type_id = "webdav",
                    .display_name = std::string("Files ") + name,
                    .config = {R"({"id":")" + id + R"(","label":"Files )" + name +
                               R"(","base_url":"https://x.invalid/","username":"u"})"}});
    }
    ASSERT_TRUE(store.save_in(root()));
    const auto key_dir = accounts::key_dir_in(root());
    auto vault = accounts::SecretVault::open_in(
        root(), {.secret_service = std::make_shared<NoSecretService>(), .local = accounts::local_key_custody(key_dir)});
    vault.put("webdav-x", accounts::AccountSecret{.password = base::SecretBuffer("x-Pa55word")});
    vault.put("webdav-y", accounts::AccountSecret{.password = base::SecretBuffer("y-Pa55word")});
    ASSERT_TRUE(vault.try_save());
    const auto key_file = key_dir / accounts::kLocalKeyFile;
    std::ifstream in(key_file, std::ios::binary);
    const std::string key{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_EQ(key.size(), accounts::kVaultKeyBytes);
    std::filesystem::remove(key_file);
    ASSERT_EQ(::mkfifo(key_file.c_str(), 0600), 0);
    feeder = std::make_unique<KeyFeeder>(key_file, key);
    feeder->start();
  }
  void TearDown() override {
    if (feeder) feeder->start();  // nothing left waiting for the key when the program ends
    WindowedSettings::TearDown();
    feeder.reset();
    if (m_old_bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", m_old_bus->c_str(), 1);
    else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  [[nodiscard]] std::filesystem::path root() const { return m_home.dir() / "config" / "zorv"; }
  [[nodiscard]] std::filesystem::path journal() const {
    return accounts::accounts_dir_in(root()) / "mutation-journal.json";
  }
  [[nodiscard]] std::vector<std::string> stored_ids() const {
    std::vector<std::string> ids;
    if (auto store = accounts::AccountStore::load_in(root())) {
      for (const auto& a : store->accounts) ids.push_back(a.id);
    }
    return ids;
  }

  std::unique_ptr<KeyFeeder> feeder;
  std::optional<std::string> m_old_bus;
};

// A removal confirmed in the window waits on the key store with its transaction open; another
// program removes the other account meanwhile. Once the key store answers, both removals end as
// they said they did: both accounts are gone, and nothing was rolled back.
TEST_F(WindowedAccounts, ARemovalInTheWindowAndOneFromAnotherProgramBothHold) {
  const auto first = shot(kContent);
  ASSERT_EQ(m_home.action({"open", "settings.section:external_accounts#open"}).status, 0);
  ASSERT_TRUE(eventually([&] { return differing(first, shot(kContent)) > first.size() / 20; }, 5s));
  ASSERT_TRUE(settled(10s));
  const auto pane = shot(kContent);
  click(kRemoveXX, kRemoveXY);
  ASSERT_TRUE(eventually([&] { return differing(pane, shot(kContent)) > 0; }, 5s)) << "Remove opened nothing";
  ASSERT_TRUE(settled(10s));

  feeder->stop();
  // The confirmation takes no press within its first moments on screen.
  std::this_thread::sleep_for(600ms);
  click(kConfirmRemovalX, kConfirmRemovalY);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(journal()); }, 5s)) << "the removal never began";
  auto other = std::async(std::launch::async,
                          [&] { return m_home.action({"invoke", "settings.account:webdav-y", "remove", "--confirm"}); });
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(std::filesystem::exists(journal())) << "the window's open removal was taken for a crash";
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"webdav-x", "webdav-y"})) << "nothing changed yet";

  feeder->start();
  const Finished removal = other.get();
  EXPECT_EQ(removal.status, 0) << removal.out;
  EXPECT_NE(removal.out.find("succeeded: Account removed."), std::string::npos) << removal.out;
  EXPECT_TRUE(eventually([&] { return stored_ids().empty() && !std::filesystem::exists(journal()); }, 10s))
      << "still stored: " << stored_ids().size();
  // The key comes through a pipe the program may be reading at the same moment, which would take
  // it from the test: the window is closed first.
  stop_window();
  auto vault = accounts::SecretVault::open_in(
      root(), {.secret_service = std::make_shared<NoSecretService>(),
               .local = accounts::local_key_custody(accounts::key_dir_in(root()))});
  ASSERT_TRUE(vault.opened()) << vault.problem();
  EXPECT_FALSE(vault.contains("webdav-x"));
  EXPECT_FALSE(vault.contains("webdav-y"));
}

// A form being typed into stays as typed while another program removes another account: the
// pane reads the accounts again where it stands instead of starting afresh.
TEST_F(WindowedAccounts, ATypedFormSurvivesAnotherProgramsRemovalOfAnotherAccount) {
  const auto first = shot(kContent);
  ASSERT_EQ(m_home.action({"open", "settings.section:external_accounts#open"}).status, 0);
  ASSERT_TRUE(eventually([&] { return differing(first, shot(kContent)) > first.size() / 20; }, 5s));
  ASSERT_TRUE(settled(10s));
  const auto pane = shot(kContent);
  click(kAddEmailX, kAddEmailY);
  ASSERT_TRUE(eventually([&] { return differing(pane, shot(kContent)) > 0; }, 5s)) << "Add opened nothing";
  ASSERT_TRUE(settled(10s));
  const auto empty_form = shot(kEmailForm);
  click(kFormNameX, kFormNameY);
  for (const KeySym k : {XK_D, XK_r, XK_a, XK_f, XK_t}) key(k, k == XK_D);
  // The focus leaves the field, so no caret blinks in what is compared.
  click(kBesideFormX, kBesideFormY);
  ASSERT_TRUE(eventually([&] { return differing(empty_form, shot(kEmailForm)) > 0; }, 5s)) << "the typed name does not show";
  ASSERT_TRUE(settled(5s));
  const auto typed = shot(kEmailForm);
  const auto listed = shot(kContent);

  const Finished removal = m_home.action({"invoke", "settings.account:webdav-y", "remove", "--confirm"});
  EXPECT_EQ(removal.status, 0) << removal.out;
  EXPECT_NE(removal.out.find("succeeded: Account removed."), std::string::npos) << removal.out;
  EXPECT_EQ(stored_ids(), std::vector<std::string>{"webdav-x"});
  EXPECT_TRUE(eventually([&] { return differing(listed, shot(kContent)) > 0; }, 10s))
      << "the pane still lists the removed account";
  ASSERT_TRUE(settled(10s));
  EXPECT_EQ(differing(typed, shot(kEmailForm)), 0u) << "the form lost what was typed, or moved";
}

// The Network pane scrolled down eight wheel notches with the saved Wi-Fi profile "Lab" listed:
// Lab's row (its name and "Share with my devices", left of its Forget button), its Forget button,
// and the "Connection policy" button of the profiles card. With the policy editor open below Lab:
// the "Wi-Fi address" row, its list's face, the list's "Random each connection" entry once it is
// open (below the face), and "Apply policy".
constexpr int kProfilesNotches = 8;
constexpr Box kLabRow{290, 461, 1110, 493};
constexpr int kForgetLabX = 1153, kForgetLabY = 476;
constexpr int kConnectionPolicyX = 1167, kConnectionPolicyY = 432;
constexpr Box kWifiAddressRow{290, 615, 1250, 652};
constexpr int kWifiAddressX = 1130, kWifiAddressY = 633;
constexpr int kRandomEntryX = 1115, kRandomEntryY = 699;
constexpr int kApplyPolicyX = 357, kApplyPolicyY = 721;

// NetworkManager's client stood in for by a script (on the simulated device) that keeps one saved
// Wi-Fi profile, Lab, whose policy settings are its file "settings.5555-eeee"; the window opens on
// Network.
class WindowedNetworkManager : public WindowedSettings {
 protected:
  void prepare_home() override {
    StandInFolder(bin()).script("nmcli", kNmcliStandIn);
    std::ofstream(bin() / "wifi") << "enabled\n";
    std::ofstream(bin() / "profiles") << "Lab:5555-eeee:802-11-wireless:yes:no\nWork:7777-aaaa:vpn:no:no\n";
    keep_address("AA\\:BB\\:CC\\:DD\\:EE\\:FF");
  }
  [[nodiscard]] Env more_env() const override { return m_home.standins(bin()); }
  [[nodiscard]] std::vector<std::string> start_args() const override { return {"settings.section:network"}; }

  [[nodiscard]] std::filesystem::path bin() const { return m_home.dir() / "bin"; }
  [[nodiscard]] std::string calls() const { return file_text(bin() / "calls"); }
  // Has Lab keep `address` (written as nmcli's terse output writes it) as its Wi-Fi address.
  void keep_address(std::string_view address) const {
    std::ofstream(bin() / "settings.5555-eeee")
        << "ipv4.method:auto\nconnection.metered:unknown\n802-11-wireless.cloned-mac-address:" << address << "\n";
  }
  // Has the next call whose words match `pattern` (a shell pattern) wait `seconds` before it answers.
  void hold_next(std::string_view pattern, int seconds) const {
    std::ofstream(bin() / "hold") << pattern << "\n" << seconds << "\n";
  }
  // Until the pane has read its lists it takes no press; a refresh asked for waits until then.
  void wait_for_the_lists() {
    const auto loaded = m_home.action({"invoke", "settings.section:network", "refresh"}, 60s);
    ASSERT_FALSE(lines_of(loaded.out).empty()) << loaded.out;
    ASSERT_EQ(lines_of(loaded.out).back(), "succeeded: Network list refreshed.") << loaded.out;
    ASSERT_TRUE(settled(10s));
  }
  // The pane's content with the pointer resting where it hovers nothing.
  std::vector<unsigned long> rested_shot(const Box& b) {
    point_at(kRestX, kRestY);
    EXPECT_TRUE(settled(10s));
    return shot(b);
  }
};

// Now, as the stand-ins stamp their calls: the seconds of the clock's last ten thousand.
double log_stamp() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return static_cast<double>(ms % 10'000'000) / 1000.0;
}

// The stamp of the last call in a stand-in's call log; 0 when it holds none.
double last_log_stamp(const std::string& calls) {
  const auto end = calls.find_last_not_of('\n');
  if (end == std::string::npos) return 0;
  const auto start = calls.rfind('\n', end);
  const std::string line = calls.substr(start == std::string::npos ? 0 : start + 1);
  return std::strtod(line.c_str(), nullptr);
}

// Where `line` is found in the stand-in's call log after the line holding `after`; npos when it
// is not.
std::size_t logged_after(const std::string& calls, std::string_view after, std::string_view line) {
  const auto at = calls.find(after);
  return at == std::string::npos ? std::string::npos : calls.find(line, at);
}

// A refresh asked for by another program reads Lab's settings slowly; meanwhile a person clicks
// Forget on Lab. The profile is deleted, and the refresh, whose reading began before the deletion,
// answers only after a reading that began after it: Lab is not drawn again.
TEST_F(WindowedNetworkManager, ForgetClickedDuringAHeldRefreshStaysForgotten) {
  wheel(kProfilesNotches);
  const auto lab = rested_shot(kLabRow);
  // The refresh's reading of Lab's settings comes after its reading of the profiles, which still
  // list Lab.
  hold_next("-t -f * connection show uuid 5555-eeee", 4);
  Process refresh({ZORV_ACTION_BINARY, "invoke", "settings.section:network", "refresh"}, m_home.env());
  ASSERT_TRUE(refresh.wait_line("running", 10s)) << "the refresh never ran";
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(bin() / "holding"); }, 10s))
      << "the refresh never read Lab's settings\n" << calls();

  click(kForgetLabX, kForgetLabY);
  constexpr std::string_view kDelete = "connection delete uuid 5555-eeee\n";
  ASSERT_TRUE(eventually([&] { return calls().find(kDelete) != std::string::npos; }, 10s))
      << "Forget deleted nothing\n" << calls();
  const auto outcome = refresh.wait_line("", 60s);
  const std::string answered = calls();
  ASSERT_TRUE(outcome) << "the refresh never ended";
  EXPECT_EQ(*outcome, "succeeded: Network list refreshed.");
  // A reading begins with the Wi-Fi list.
  EXPECT_NE(logged_after(answered, kDelete, "device wifi list\n"), std::string::npos)
      << "the refresh answered on its reading from before the deletion\n" << answered;
  EXPECT_EQ(file_text(bin() / "profiles").find("Lab:"), std::string::npos);

  const auto after = rested_shot(kLabRow);
  EXPECT_GT(differing(lab, after), lab.size() / 20) << "Lab's row is drawn again after the refresh";
}

// The "Wi-Fi address" list's face says what Lab keeps, read afresh each time: a custom address,
// a value nmcli keeps as it is, and NetworkManager's default are three faces, none of them an
// entry's. An entry chosen with the pointer and applied is what nmcli is asked to keep, and the
// face then shows it.
TEST_F(WindowedNetworkManager, TheWifiAddressFaceShowsWhatTheProfileKeepsAndAChosenEntryIsApplied) {
  wheel(kProfilesNotches);
  const auto closed = shot(kWifiAddressRow);
  click(kConnectionPolicyX, kConnectionPolicyY);
  ASSERT_TRUE(eventually([&] { return differing(closed, shot(kWifiAddressRow)) > 0; }, 5s)) << "the policy editor did not open";
  const auto refresh = [&] {
    const auto run = m_home.action({"invoke", "settings.section:network", "refresh"}, 60s);
    ASSERT_FALSE(lines_of(run.out).empty()) << run.out;
    ASSERT_EQ(lines_of(run.out).back(), "succeeded: Network list refreshed.") << run.out;
  };
  struct Kept {
    const char* what;
    const char* address;  // as nmcli's terse output writes it
  };
  std::vector<std::pair<std::string, std::vector<unsigned long>>> faces;
  for (const Kept& kept : {Kept{"a custom address", "AA\\:BB\\:CC\\:DD\\:EE\\:FF"}, Kept{"a kept value", "preserve"},
                           Kept{"the network's default", ""}}) {
    keep_address(kept.address);
    ASSERT_NO_FATAL_FAILURE(refresh());
    faces.emplace_back(kept.what, rested_shot(kWifiAddressRow));
  }
  for (std::size_t i = 0; i < faces.size(); ++i) {
    for (std::size_t j = i + 1; j < faces.size(); ++j) {
      EXPECT_GT(differing(faces[i].second, faces[j].second), 50u)
          << faces[i].first << " and " << faces[j].first << " are drawn with the same face";
    }
  }

  // Lab now keeps the default, which an entry replaces.
  click(kWifiAddressX, kWifiAddressY);
  ASSERT_TRUE(eventually([&] { return differing(faces.back().second, shot(kWifiAddressRow)) > 0; }, 5s));
  ASSERT_TRUE(settled(5s));
  click(kRandomEntryX, kRandomEntryY);
  ASSERT_TRUE(settled(5s));
  click(kApplyPolicyX, kApplyPolicyY);
  EXPECT_TRUE(eventually(
      [&] {
        return calls().find("connection modify uuid 5555-eeee 802-11-wireless.cloned-mac-address random\n") !=
               std::string::npos;
      },
      10s))
      << calls();
  EXPECT_TRUE(eventually(
      [&] { return file_text(bin() / "settings.5555-eeee").find("cloned-mac-address:random") != std::string::npos; }, 5s));
  EXPECT_TRUE(eventually([&] { return differing(faces.back().second, rested_shot(kWifiAddressRow)) > 50; }, 10s))
      << "the face still shows the network's default";
}

// Lab's auto-connect switch, right of its Forget button, eight notches down: inside the ring a
// click leaves around it.
constexpr Box kLabAutoconnect{1204, 469, 1236, 484};
constexpr int kLabAutoconnectX = 1219, kLabAutoconnectY = 476;

// A person switches Lab's auto-connect off while NetworkManager takes its time over it. Another
// program's refresh meanwhile ends at once, naming the change that runs, and holds the runner for
// nothing else: a Bluetooth refresh a moment later is taken. Once the change has ended, the Network
// pane draws Lab's switch as the change left it.
TEST_F(WindowedNetworkManager, ARefreshDuringAnAutoConnectChangeEndsAtOnceAndHoldsNothing) {
  ASSERT_NO_FATAL_FAILURE(wait_for_the_lists());
  wheel(kProfilesNotches);
  const auto on = rested_shot(kLabAutoconnect);
  hold_next("-t connection modify uuid 5555-eeee connection.autoconnect no", 5);
  click(kLabAutoconnectX, kLabAutoconnectY);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(bin() / "holding"); }, 10s)) << calls();
  const auto clicked = Clock::now();

  const auto asked = Clock::now();
  const auto refreshed = m_home.action({"invoke", "settings.section:network", "refresh"}, 10s);
  EXPECT_LT(Clock::now() - asked, 2s) << "the refresh waited for the change";
  EXPECT_EQ(lines_of(refreshed.out),
            (std::vector<std::string>{"running", "failed: Network list not refreshed: the auto-connect change of Lab is "
                                                 "still running; the list is read again when it ends"}))
      << refreshed.out;
  const auto off = rested_shot(kLabAutoconnect);
  EXPECT_GT(differing(on, off), 0u) << "the switch does not show the change while it runs";

  std::this_thread::sleep_until(clicked + 1500ms);
  Process bluetooth({ZORV_ACTION_BINARY, "invoke", "settings.section:bluetooth", "refresh"}, m_home.env());
  const auto taken = bluetooth.wait_line("", 10s);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(*taken, "running") << "the Bluetooth refresh was refused while the change ran";
  (void)bluetooth.read_all(30s);

  // The change ends; the Network pane opened again reads it.
  ASSERT_TRUE(eventually([&] { return file_text(bin() / "profiles").starts_with("Lab:5555-eeee:802-11-wireless:no:"); }, 10s))
      << file_text(bin() / "profiles");
  const auto before = shot(kContent);
  ASSERT_EQ(m_home.action({"open", "settings.section:network#open"}).status, 0);
  ASSERT_TRUE(eventually([&] { return differing(before, shot(kContent)) > before.size() / 20; }, 5s));
  ASSERT_TRUE(settled(10s));
  wheel(kProfilesNotches);
  EXPECT_EQ(differing(off, rested_shot(kLabAutoconnect)), 0u) << "Lab's switch is not drawn off after the change";
}

// NetworkManager's client stood in for with two networks in range, the office's (joined, with its
// saved profile) and an open one, and a hotspot set up before that nobody has joined; the window
// opens on Network.
class WindowedNetworkJoins : public WindowedNetworkManager {
 protected:
  void prepare_home() override {
    WindowedNetworkManager::prepare_home();
    std::ofstream(bin() / "networks") << "*:Office:WPA2:80\n :Open Lounge::60\n";
    std::ofstream(bin() / "profiles") << "Office:1111-bbbb:802-11-wireless:yes:yes\n"
                                      << "Zorv Hotspot:3333-cccc:802-11-wireless:no:no\n";
    std::ofstream(bin() / "settings.3333-cccc") << "802-11-wireless.mode:ap\n";
    // The hotspot's station list: nobody has joined. Its calls are logged beside nmcli's.
    StandInFolder(bin()).script("iw", "#!/bin/sh\necho \"$(date +%s.%N | cut -c7-14) iw $*\" >> \"$(dirname \"$0\")/calls\"\n");
  }
};

// The Network pane's top with Office joined: the Wi-Fi card's Status row, and the buttons of the
// two networks in range ("Connected" on Office, "Connect" on Open Lounge), inside the ring a click
// leaves around them. At its end, scrolled all
// the way down: the hotspot's switch, its password field and "Apply and start".
constexpr Box kWifiStatus{1000, 288, 1245, 312};
// The Wi-Fi card's line under its Status row, where the pane says what came of a join.
constexpr Box kWifiLine{300, 316, 1245, 340};
constexpr Box kOfficeButton{1148, 352, 1235, 375};
constexpr Box kLoungeButton{1148, 396, 1235, 419};
constexpr int kLoungeConnectX = 1199, kLoungeConnectY = 407;
constexpr int kHotspotNotches = 30;
constexpr Box kHotspotSwitch{1195, 478, 1245, 501};
constexpr int kHotspotPasswordX = 770, kHotspotPasswordY = 601;
constexpr int kApplyHotspotX = 367, kApplyHotspotY = 690;

// Another program's refresh reads slowly; meanwhile a person joins the open network. The refresh,
// whose reading began before the join, answers only after a reading that began after it: the pane
// draws Open Lounge joined and Office no longer, as NetworkManager has them.
TEST_F(WindowedNetworkJoins, AJoinDuringARefreshIsDrawnJoinedOnceTheRefreshLands) {
  ASSERT_NO_FATAL_FAILURE(wait_for_the_lists());
  const auto office_joined = rested_shot(kOfficeButton);
  const auto lounge_open = rested_shot(kLoungeButton);
  const auto status_before = shot(kWifiStatus);
  hold_next("-t -f CONNECTIVITY general", 4);
  Process refresh({ZORV_ACTION_BINARY, "invoke", "settings.section:network", "refresh"}, m_home.env());
  ASSERT_TRUE(refresh.wait_line("running", 10s)) << "the refresh never ran";
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(bin() / "holding"); }, 10s)) << calls();

  click(kLoungeConnectX, kLoungeConnectY);
  constexpr std::string_view kJoin = "device wifi connect Open Lounge\n";
  ASSERT_TRUE(eventually([&] { return calls().find(kJoin) != std::string::npos; }, 10s)) << calls();
  const auto outcome = refresh.wait_line("", 30s);
  ASSERT_TRUE(outcome) << "the refresh never ended";
  EXPECT_EQ(*outcome, "succeeded: Network list refreshed.");
  EXPECT_NE(logged_after(calls(), kJoin, "-f CONNECTIVITY general\n"), std::string::npos)
      << "the refresh answered on its reading from before the join\n" << calls();
  EXPECT_NE(file_text(bin() / "networks").find("*:Open Lounge:"), std::string::npos);

  // The focus leaves the button that was clicked, so both rows are drawn as they rest.
  key(XK_Tab);
  EXPECT_TRUE(eventually([&] { return differing(office_joined, rested_shot(kLoungeButton)) == 0; }, 10s))
      << "Open Lounge is not drawn joined";
  EXPECT_EQ(differing(lounge_open, rested_shot(kOfficeButton)), 0u) << "Office is still drawn joined";
  EXPECT_GT(differing(status_before, shot(kWifiStatus)), 0u) << "the status still names Office";
}

// The sidebar's Network and Bluetooth rows.
constexpr int kNetworkRowX = 97, kNetworkRowY = 102;
constexpr int kBluetoothRowX = 97, kBluetoothRowY = 145;

// A join of the open network that NetworkManager takes its time with; meanwhile the person opens
// Bluetooth, then Network again. Once the join ended, the pane shown reads the lists again by
// itself and draws Open Lounge joined, and its line says what came of the join.
TEST_F(WindowedNetworkJoins, AJoinLeftForAnotherPaneIsDrawnJoinedWithItsLineOnceItEnds) {
  ASSERT_NO_FATAL_FAILURE(wait_for_the_lists());
  const auto office_joined = rested_shot(kOfficeButton);
  const auto header = rested_shot(kPaneHeader);
  const auto no_line = rested_shot(kWifiLine);
  hold_next("*device wifi connect*", 8);
  click(kLoungeConnectX, kLoungeConnectY);
  const auto joining = Clock::now();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(bin() / "holding"); }, 10s)) << calls();
  click(kBluetoothRowX, kBluetoothRowY);
  ASSERT_TRUE(eventually([&] { return differing(header, shot(kPaneHeader)) > 0; }, 10s)) << "Bluetooth never opened";
  click(kNetworkRowX, kNetworkRowY);
  ASSERT_TRUE(settled(10s));
  ASSERT_LT(Clock::now() - joining, 6s) << "the join may have ended before the pane was opened again";

  EXPECT_TRUE(eventually([&] { return differing(office_joined, rested_shot(kLoungeButton)) == 0; }, 20s))
      << "Open Lounge is not drawn joined\n" << calls();
  EXPECT_NE(logged_after(calls(), "device wifi connect Open Lounge\n", "-f CONNECTIVITY general\n"), std::string::npos)
      << "nothing was read after the join\n" << calls();
  EXPECT_GT(differing(no_line, rested_shot(kWifiLine)), 0u) << "no line says what came of the join";
}

// "Apply and start" clicked while NetworkManager takes its time bringing the hotspot up. Another
// program's "disable-hotspot" meanwhile is refused at once, naming the start; its "enable-hotspot"
// ends with the start's own outcome as soon as the start ends, whether the hotspot came up or not,
// and the runner takes the next request at once.
TEST_F(WindowedNetworkJoins, ARequestForTheHotspotDuringApplyAndStartEndsWithTheStartsOutcome) {
  ASSERT_NO_FATAL_FAILURE(wait_for_the_lists());
  wheel(kHotspotNotches);
  const auto off = rested_shot(kHotspotSwitch);
  click(kHotspotPasswordX, kHotspotPasswordY);
  type("hotspotpass1");
  constexpr std::string_view kUp = "*connection up uuid 3333-cccc*";
  constexpr auto kHeld = 4s;
  struct Round {
    const char* name;
    const char* failure;  // what NetworkManager says when the start fails
  };
  for (const Round round : {Round{"the hotspot comes up", nullptr},
                            Round{"the hotspot does not come up", "Error: Connection activation failed: no secrets"}}) {
    SCOPED_TRACE(round.name);
    std::filesystem::remove(bin() / "holding");
    hold_next(kUp, static_cast<int>(kHeld.count()));
    if (round.failure != nullptr) std::ofstream(bin() / "fail") << kUp << "\n" << round.failure << "\n";
    click(kApplyHotspotX, kApplyHotspotY);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(bin() / "holding"); }, 10s)) << calls();
    const auto up_began = Clock::now();

    if (round.failure == nullptr) {
      std::this_thread::sleep_until(up_began + 1s);
      const auto asked = Clock::now();
      const auto refused = m_home.action({"invoke", "settings.section:network", "disable-hotspot"}, 10s);
      EXPECT_LT(Clock::now() - asked, 2s) << "the refusal waited for the start";
      EXPECT_EQ(lines_of(refused.out),
                (std::vector<std::string>{"running", "failed: the hotspot's start is still running"}))
          << refused.out;
    }
    Process enable({ZORV_ACTION_BINARY, "invoke", "settings.section:network", "enable-hotspot"}, m_home.env());
    ASSERT_TRUE(enable.wait_line("running", 10s)) << "enable-hotspot was refused";
    const auto outcome = enable.wait_line("", 30s);
    const auto answered = Clock::now();
    const double answered_at = log_stamp();
    // The start's last call: after the up, the station list it read, or the state it read after failing.
    const double last_call = last_log_stamp(calls());
    ASSERT_TRUE(outcome) << "enable-hotspot never ended";
    if (round.failure == nullptr) {
      EXPECT_EQ(*outcome, "succeeded: hotspot enabled.");
    } else {
      EXPECT_TRUE(outcome->starts_with("failed: Hotspot failed: ")) << *outcome;
      EXPECT_NE(outcome->find(round.failure), std::string::npos) << *outcome;
    }
    EXPECT_GE(answered - up_began, kHeld - 500ms) << "answered before the start ended";
    EXPECT_LT(answered_at - last_call, 1.0) << "answered more than a second after the start ended\n" << calls();

    std::this_thread::sleep_until(answered + 1s);
    const auto refreshed = m_home.action({"invoke", "settings.section:network", "refresh"}, 30s);
    EXPECT_EQ(lines_of(refreshed.out), (std::vector<std::string>{"running", "succeeded: Network list refreshed."}))
        << refreshed.out;
    EXPECT_GT(differing(off, rested_shot(kHotspotSwitch)), 0u) << "the hotspot's switch is not drawn on";
  }
}

// The Printers pane on a print scheduler with no queue, once "Find printers" found one printer:
// the button, the found printer's name, and its "Add" button in the same row (inside its border,
// where a focus ring never draws). The new queue's row moves the found printer's row down.
constexpr int kFindPrintersX = 1180, kFindPrintersY = 284;
constexpr Box kFoundName{300, 344, 420, 366};
constexpr Box kAddInside{1192, 345, 1235, 366};
constexpr int kAddX = 1213, kAddY = 355;
// The Printers pane on a scheduler with the queues Lab and Office_Test: the line the Printers card
// keeps for its reading, Office_Test's "Make default" and "Pause", the buttons of its row and its
// state's badge (left of them, where the badge moves once "Pause" gives way to the wider
// "Resume"), and the line its row keeps for what its last change left to say.
constexpr Box kPrintersLine{304, 168, 1240, 188};
constexpr int kOfficeMakeDefaultX = 999, kOfficeMakeDefaultY = 312;
constexpr int kOfficePauseX = 1101, kOfficePauseY = 312;
constexpr Box kOfficeButtons{870, 296, 1240, 328};
constexpr Box kOfficeBadge{840, 298, 940, 326};
constexpr Box kOfficeLine{304, 366, 1240, 386};
// The column where the found printer's name is looked for once rows have moved.
constexpr Box kNameColumn{300, 100, 420, 780};

// The rows of the content two shots differ in, as bands of adjacent rows (first, last).
std::vector<std::pair<int, int>> differing_bands(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b,
                                                 const Box& box) {
  std::vector<std::pair<int, int>> bands;
  const int w = box.x1 - box.x0;
  for (int y = 0; y < box.y1 - box.y0; ++y) {
    bool differs = false;
    for (int x = 0; x < w && !differs; ++x) {
      const auto i = static_cast<std::size_t>(y * w + x);
      differs = (a[i] & 0xFFFFFF) != (b[i] & 0xFFFFFF);
    }
    if (!differs) continue;
    if (!bands.empty() && bands.back().second == y - 1) {
      bands.back().second = y;
    } else {
      bands.emplace_back(y, y);
    }
  }
  return bands;
}

// How many pixels of rows `first` to `last` of a shot of `box` are drawn in a red like the dark
// theme's danger colour.
std::size_t danger_pixels(const std::vector<unsigned long>& px, const Box& box, int first, int last) {
  const int w = box.x1 - box.x0;
  std::size_t n = 0;
  for (int y = first; y <= last; ++y) {
    for (int x = 0; x < w; ++x) {
      const unsigned long p = px[static_cast<std::size_t>(y * w + x)];
      const int r = static_cast<int>((p >> 16) & 0xFF);
      const int g = static_cast<int>((p >> 8) & 0xFF);
      const int b = static_cast<int>(p & 0xFF);
      n += r > 150 && r > g + 70 && r > b + 70 ? 1 : 0;
    }
  }
  return n;
}

// Whether rows `first` to `last` of shot `a` appear, pixel for pixel, somewhere in shot `b`; the
// scroll bar at the right edge, which stands where the pane's length puts it, aside.
bool rows_found(const std::vector<unsigned long>& a, int first, int last, const std::vector<unsigned long>& b,
                const Box& box) {
  constexpr int kScrollBar = 24;
  const int w = box.x1 - box.x0;
  const int h = box.y1 - box.y0;
  const int rows = last - first + 1;
  for (int at = 0; at + rows <= h; ++at) {
    bool same = true;
    for (int y = 0; y < rows && same; ++y) {
      for (int x = 0; x < w - kScrollBar && same; ++x) {
        same = (a[static_cast<std::size_t>((first + y) * w + x)] & 0xFFFFFF) ==
               (b[static_cast<std::size_t>((at + y) * w + x)] & 0xFFFFFF);
      }
    }
    if (same) return true;
  }
  return false;
}

// The role saved, the window scrolled with the wheel to the card that holds it, then another tool
// leaves relay.toml half written and a relay change fails: the card still draws the role it read,
// and only its kept line changes, to say in a failure's colour that the file could not be read.
// Started again over the broken file, the pane draws that line again, and no role it did not read.
TEST_F(WindowedDevicesSync, ARoleReadBeforeStaysDrawnWithWhyBesideItOnceTheFileNoLongerReads) {
  const auto saved = m_home.action({"invoke", "settings.section:devices_sync", "role", "choice=Always-on server", "--confirm"});
  ASSERT_NE(saved.out.find("succeeded: Device & Sync settings saved on this device"), std::string::npos) << saved.out;
  ASSERT_TRUE(settled(10s));
  // Down to "Device availability", its role list halfway down the window.
  constexpr int kToAvailability = 30;
  wheel(kToAvailability);
  const auto read = shot(kContent);

  { std::ofstream(relay_file(), std::ios::app) << "role = [broken\n"; }
  const auto failed = m_home.action({"invoke", "settings.section:devices_sync", "compute", "value=true"});
  EXPECT_NE(failed.out.find("failed: Not saved: the relay configuration could not be read: "), std::string::npos)
      << failed.out;
  ASSERT_TRUE(eventually([&] { return !differing_bands(read, shot(kContent), kContent).empty(); }, 5s))
      << "nothing in view changed once the change failed";
  ASSERT_TRUE(settled(10s));
  const auto unread = shot(kContent);
  // The role list and every other row are drawn as before: one text line changed, the kept line
  // under the role, now in a failure's colour.
  const auto bands = differing_bands(read, unread, kContent);
  ASSERT_EQ(bands.size(), 1u) << "the window changed in " << bands.size() << " places";
  const auto [first, last] = bands.front();
  EXPECT_LE(last - first, 20) << "rows " << first << " to " << last << " changed";
  EXPECT_EQ(danger_pixels(read, kContent, first, last), 0u);
  EXPECT_GT(danger_pixels(unread, kContent, first, last), 50u) << "the line is not drawn as a failure";

  restart_settings();
  wheel(kToAvailability);
  const auto restarted = shot(kContent);
  EXPECT_TRUE(rows_found(unread, first, last, restarted, kContent))
      << "a start over the broken file does not say why beside the role";
  EXPECT_GT(differing(unread, restarted), 0u) << "a start over the broken file draws the role it cannot read";
}

// The Printers pane on the machine's print scheduler, with a driverless printer announced on the
// loopback of a network namespace of the test's own. The X server and the window start inside
// that namespace, where the printer can be found.
class WindowedPrinters : public WindowedSettings {
 protected:
  void SetUp() override {}
  [[nodiscard]] Env more_env() const override { return m_env; }
  [[nodiscard]] std::vector<std::string> start_args() const override { return {"settings.section:printers"}; }

  // How far down from where `name` was shot (a part of kFoundName's size) the window draws it now,
  // searching kNameColumn; none when it draws it nowhere there.
  std::optional<int> moved_by(const std::vector<unsigned long>& name) {
    const int w = kFoundName.x1 - kFoundName.x0;
    const int h = kFoundName.y1 - kFoundName.y0;
    const auto column = shot(kNameColumn);
    for (int y = 0; y + h <= kNameColumn.y1 - kNameColumn.y0; ++y) {
      bool same = true;
      for (int row = 0; row < h && same; ++row) {
        same = std::equal(name.begin() + row * w, name.begin() + (row + 1) * w, column.begin() + (y + row) * w);
      }
      if (same) return kNameColumn.y0 + y - kFoundName.y0;
    }
    return std::nullopt;
  }

  Env m_env;
};

// A person finds the printer and clicks its "Add": the scheduler gets a queue for it, and the
// found printer is then drawn added, its "Add" button gone, in its row below the new queue's.
TEST_F(WindowedPrinters, AFoundPrinterAddedWithAClickIsDrawnAddedWithoutItsButton) {
  ZORV_REQUIRE_ROOT("to make a private network namespace");
  const auto tools = harness::driverless_printer_tools();
  ZORV_REQUIRE_PEER(tools, tools ? std::string() : tools.error());
  const auto xvfb = harness::find_tool("Xvfb");
  ZORV_REQUIRE_PEER(xvfb, xvfb ? std::string() : xvfb.error());
  const auto run = harness::run_in_private_namespace(harness::driverless_printer_namespace(), [&] {
    auto printer = harness::DriverlessPrinter::start("Office Printer 2");
    if (!printer) throw harness::PeerMissing{printer.error()};
    auto& scheduler = (*printer)->scheduler();
    const auto queues = [&] { return scheduler.tool("lpstat", {"-v"}).value_or(std::string()); };
    // The search asks avahi on the namespace's own system bus.
    const char* bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    ASSERT_NE(bus, nullptr);
    m_env = on_scheduler(m_home.dir(), m_home.machine_services(std::string(bus)), scheduler.server());
    // The window closes before the printer and its scheduler stop, however the body ends.
    struct AtEnd {
      std::function<void()> run;
      ~AtEnd() { run(); }
    } closing{[this] { stop_window(); }};
    ASSERT_NO_FATAL_FAILURE(start_display());
    ASSERT_NO_FATAL_FAILURE(start_settings());

    const auto empty = shot(kAddInside);
    // The print service may still be being chosen: the search is asked for again until it lists.
    ASSERT_TRUE(eventually(
        [&] {
          click(kFindPrintersX, kFindPrintersY);
          return eventually([&] { return differing(empty, shot(kAddInside)) > 0; }, 10s);
        },
        60s))
        << "the pane never listed the printer it found";
    ASSERT_TRUE(settled(10s));
    point_at(kRestX, kRestY);
    ASSERT_TRUE(settled(5s));
    const auto name = shot(kFoundName);
    const auto add = shot(kAddInside);
    ASSERT_EQ(queues().find("Office_Printer_2"), std::string::npos) << queues();

    click(kAddX, kAddY);
    EXPECT_TRUE(eventually([&] { return queues().find("device for Office_Printer_2: ipps://") != std::string::npos; }, 30s))
        << queues();
    std::optional<int> down;
    EXPECT_TRUE(eventually(
        [&] {
          down = moved_by(name);
          return down && *down > 0;
        },
        20s))
        << "the found printer's row did not move below the new queue";
    ASSERT_TRUE(down.has_value()) << "the found printer is no longer drawn";
    point_at(kRestX, kRestY);
    ASSERT_TRUE(settled(10s));
    down = moved_by(name);
    ASSERT_TRUE(down.has_value()) << "the found printer is no longer drawn";
    const Box add_now{kAddInside.x0, kAddInside.y0 + *down, kAddInside.x1, kAddInside.y1 + *down};
    EXPECT_GT(differing(add, shot(add_now)), add.size() / 4) << "the found printer still offers Add";
  });
  ZORV_EXPECT_PASSED_IN_NAMESPACE(run);
}

// Whether a part of the window shows text in the theme's danger colour (a failure's).
bool shows_danger(const std::vector<unsigned long>& pixels) {
  return std::ranges::any_of(pixels, [](unsigned long p) {
    const int r = static_cast<int>((p >> 16) & 0xFF);
    const int g = static_cast<int>((p >> 8) & 0xFF);
    const int b = static_cast<int>(p & 0xFF);
    return r > 180 && r - g > 60 && r - b > 60;
  });
}

// Printers on a private scheduler that refuses to change the default printer, which is then
// stopped: a click on Office_Test's "Make default" waits out the scheduler's time limit, and
// Office_Test's row says so. The line stays as it is 2 s later, after the reading that follows
// (which says on the card's own line that the printers could not be read), and once the scheduler
// answers, refuses the change and is read again: nothing read says otherwise. A "Could not pause"
// met the same way goes once a reading draws the row paused after all.
TEST_F(WindowedPrinters, AFailedClickStaysInItsRowThroughTheReadingsAfterIt) {
  // (Loopback is always let through by address: the change asks for a user no one can be.)
  PrivateCupsd cupsd("  <Limit CUPS-Set-Default>\n    AuthType Basic\n    Require user nobody\n  </Limit>\n");
  ZORV_REQUIRE_PEER(cupsd.started(), cupsd.why_not_started());
  const auto xvfb = harness::find_tool("Xvfb");
  ZORV_REQUIRE_PEER(xvfb, xvfb ? std::string() : xvfb.error());
  cupsd.add_queues({"Office_Test", "Lab"});
  m_env = on_scheduler(m_home.dir(), m_home.machine_services(), cupsd.server());
  ASSERT_NO_FATAL_FAILURE(start_display());
  ASSERT_NO_FATAL_FAILURE(start_settings());
  // The scheduler answers again however the test ends.
  struct AtEnd {
    std::function<void()> run;
    ~AtEnd() { run(); }
  } thawing{[&] { cupsd.signal(SIGCONT); }};
  const auto drawn = [&](const Box& b) {
    const auto px = shot(b);
    return std::ranges::any_of(px, [&](auto p) { return p != px[0]; });
  };
  ASSERT_TRUE(eventually([&] { return drawn(kOfficeButtons); }, 30s)) << "Office_Test's row is never drawn";
  point_at(kRestX, kRestY);
  ASSERT_TRUE(settled(10s));
  ASSERT_FALSE(drawn(kOfficeLine)) << "Office_Test's row has something to say before the click";
  const auto ready = shot(kOfficeBadge);

  cupsd.signal(SIGSTOP);
  click(kOfficeMakeDefaultX, kOfficeMakeDefaultY);
  point_at(kRestX, kRestY);
  ASSERT_TRUE(eventually([&] { return shows_danger(shot(kOfficeLine)); }, 25s)) << "Office_Test's row never said why";
  const auto failed = shot(kOfficeLine);
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(differing(failed, shot(kOfficeLine)), 0U) << "the line changed within 2 s";
  // The reading that follows the change waits out the limit too, and says so on the card's line.
  EXPECT_TRUE(eventually([&] { return shows_danger(shot(kPrintersLine)); }, 25s)) << "no reading followed the change";
  EXPECT_EQ(differing(failed, shot(kOfficeLine)), 0U) << "the reading after the change took the line away";

  cupsd.signal(SIGCONT);
  // The next reading goes through: the card's line no longer says the printers could not be read.
  EXPECT_TRUE(eventually([&] { return !shows_danger(shot(kPrintersLine)); }, 30s)) << "no reading went through";
  ASSERT_TRUE(settled(10s));
  EXPECT_EQ(cupsd.tool({"lpstat", "-d"}).find("Office_Test"), std::string::npos) << "the scheduler made it the default";
  EXPECT_EQ(differing(failed, shot(kOfficeLine)), 0U) << "the reading after the scheduler answered took the line away";

  cupsd.signal(SIGSTOP);
  click(kOfficePauseX, kOfficePauseY);
  point_at(kRestX, kRestY);
  ASSERT_TRUE(eventually([&] { return shows_danger(shot(kOfficeLine)) && differing(failed, shot(kOfficeLine)) > 0; }, 25s))
      << "Office_Test's row never said why the pause failed";
  cupsd.signal(SIGCONT);
  EXPECT_TRUE(eventually([&] { return cupsd.tool({"lpstat", "-p", "Office_Test"}).find("disabled") != std::string::npos; }, 10s))
      << "the scheduler never carried the pause out";
  EXPECT_TRUE(eventually([&] { return differing(ready, shot(kOfficeBadge)) > 0; }, 30s))
      << "Office_Test is never drawn paused";
  EXPECT_TRUE(eventually([&] { return !drawn(kOfficeLine); }, 10s)) << "the row is read paused and still says it could not pause";
}

}  // namespace window_test
}  // namespace e2e
