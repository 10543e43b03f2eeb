// The Settings program in a real window on a virtual X server (Xvfb, started for the test):
// pointer input sent to its window through the X protocol selects a pane and works its
// controls, and a control's change reaches the (simulated) device. Every control is found by its
// name in the program's own layout and every input waits until the program took it (see
// program_window.hpp). Skipped where Xvfb is not installed (a failure under CI=true).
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
#include "accounts/testing/no_secret_service.hpp"
#include "accounts/vault.hpp"
#include "os_actions/testing/bus_standins.hpp"
#include "os_actions/testing/private_bus.hpp"
#include "settings_home.hpp"
#include "sim_device/device.hpp"
#include "program_window.hpp"
#include "harness/peer_guard.hpp"

namespace e2e {
namespace window_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kWindowTitle = "Settings";  // what people read, not the application id

using zorv_ui::testing::x11::Box;
using zorv_ui::testing::x11::cpu_ticks;
using zorv_ui::testing::x11::differing;
using zorv_ui::testing::x11::find_window;

// The default 1280×800 window: all of it, the content right of the sidebar, the pane's header
// (its title and the line under it), where the pointer rests over the header between inputs,
// and the dark theme's focus colour.
constexpr Box kWindow{0, 0, 1280, 800};
constexpr Box kContent{280, 0, 1280, 800};
constexpr Box kPaneHeader{280, 0, 1280, 130};
constexpr int kRestX = 700, kRestY = 30;
constexpr unsigned long kFocusColour = 0x8AB8FF;
// Where the wheel is turned over the sidebar.
constexpr int kSidebarWheelX = 130, kSidebarWheelY = 500;
// The high-contrast theme's yellow, the track of a switch that is on.
constexpr unsigned long kHighContrastOn = 0xFFD400;

// The controls the tests work, by their names in the program's layout. Sidebar rows are named by
// their pane's title.
constexpr std::string_view kSearch = "settings.search";
constexpr std::string_view kMute = "audio.mute";
constexpr std::string_view kVolume = "audio.volume";
constexpr std::string_view kMono = "audio.mono";
constexpr std::string_view kBackupButton = "about.identity-backup.button";
constexpr std::string_view kMakeRobinAdmin = "settings.users.role.robin";
constexpr std::string_view kRemoveSam = "settings.users.remove.sam";
constexpr std::string_view kConfirmRemoveSam = "settings.users.confirm_remove.sam";
constexpr std::string_view kTextSize = "appearance.text_size";
constexpr std::string_view kAppearanceHighContrast = "settings.appearance.high_contrast";
constexpr std::string_view kReduceMotion = "settings.appearance.reduce_motion";
constexpr std::string_view kAccessibilityHighContrast = "a11y.high_contrast";
constexpr std::string_view kLargeCursor = "a11y.large_cursor";
constexpr std::string_view kDoNotDisturb = "notifications.dnd";
constexpr std::string_view kNightLight = "display.night_light";
constexpr std::string_view kBuiltInUse = "display.output.eDP-1.enabled";
constexpr std::string_view kDellUse = "display.output.HDMI-A-1.enabled";
constexpr std::string_view kDellScale = "display.output.HDMI-A-1.scale";
constexpr std::string_view kKeyRepeat = "input.key_repeat";
constexpr std::string_view kMouseNaturalScroll = "input.mouse_natural_scroll";
constexpr std::string_view kAddSource = "input.source.add_picker";
constexpr std::string_view kSuspendWhenIdle = "power.auto_suspend";
constexpr std::string_view kAutomaticUpdates = "updates.auto";
constexpr std::string_view kZoneList = "time.timezone";
constexpr std::string_view kCurrency = "region.currency";
constexpr std::string_view kHeadphonesDetails = "settings.bluetooth.details.dev_38_18_4C_12_AB_CD";
constexpr std::string_view kHeadphonesAlias = "bluetooth.alias.dev_38_18_4C_12_AB_CD";
constexpr std::string_view kHeadphonesRename = "settings.bluetooth.rename.dev_38_18_4C_12_AB_CD";
constexpr std::string_view kBluetoothRefresh = "settings.bluetooth.refresh";
// The Refresh button of a pane whose service is absent.
constexpr std::string_view kAbsentRefresh = "settings.service.refresh";
constexpr std::string_view kPrintersRefresh = "settings.printers.refresh";
// A pane's first card, to tell the pane is shown: Network's Wi-Fi switch.
constexpr std::string_view kWifi = "network.wifi";

// The middle of a switch, where the knob and the track show its state but neither a focus ring
// nor the pointer's hover ring reaches.
Box inside_switch(const Box& s) { return Box{s.cx() - 12, s.cy() - 3, s.cx() + 12, s.cy() + 3}; }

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

  // Where the program writes its window report; a start that follows another gets a file of its
  // own, so nothing the first one wrote is read as the second's.
  [[nodiscard]] std::filesystem::path next_report() {
    return m_home.dir() / ("window-report-" + std::to_string(++m_starts) + ".json");
  }
  // What the program is started with to show its window on the test's display.
  [[nodiscard]] Env window_env(const std::filesystem::path& report) const {
    // The window system's libraries keep allocations for the life of the process (some in
    // modules they unload, which no suppression can name); leaks are checked headless.
    Env env{{"DISPLAY", m_display_name}, {"SDL_VIDEODRIVER", "x11"}, {"ASAN_OPTIONS", "detect_leaks=0"}};
    for (auto& entry : report_env(report)) env.push_back(std::move(entry));
    return env;
  }

  // Waits for the program's window titled "Settings" and its first frame.
  void find_settings_window(const std::filesystem::path& report) {
    ASSERT_TRUE(eventually(
        [&] {
          m_window = find_window(m_display, DefaultRootWindow(m_display), kWindowTitle);
          return m_window != 0;
        },
        10s))
        << "no window titled " << kWindowTitle;
    m_win = std::make_unique<ProgramWindow>(m_display, m_window, report, m_display_name);
    ASSERT_TRUE(m_win->shown(20s)) << "the window never showed its first frame";
  }

  // Starts the program on the display and waits for its window's first frame.
  void start_settings() {
    const auto report = next_report();
    Env env = window_env(report);
    for (auto& entry : more_env()) env.push_back(std::move(entry));
    std::vector<std::string> argv{ZORV_SETTINGS_BINARY};
    for (auto& arg : start_args()) argv.push_back(std::move(arg));
    m_settings = std::make_unique<Process>(argv, m_home.env_with(env));
    ASSERT_TRUE(m_home.wait_for_socket(*m_settings)) << "the program did not start";
    find_settings_window(report);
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

  // The program's window, worked by name (see program_window.hpp).
  ProgramWindow& win() { return *m_win; }
  std::vector<unsigned long> shot(const Box& b) { return m_win->shot(b); }
  [[nodiscard]] unsigned long pixel(int x, int y) { return shot(Box{x, y, x + 1, y + 1}).at(0) & 0xFFFFFF; }
  ::testing::AssertionResult click(std::string_view id, std::string_view option = {}) { return m_win->click(id, option); }
  ::testing::AssertionResult key(KeySym sym, bool shift = false) { return m_win->key(sym, shift); }
  ::testing::AssertionResult type(std::string_view text) { return m_win->type(text); }
  // The wheel turned over the content, `notches` times down (up when negative); each notch moves
  // the content 48 pixels.
  ::testing::AssertionResult wheel(int notches) { return m_win->wheel(notches); }
  ::testing::AssertionResult reveal(std::string_view id) { return m_win->reveal(id); }
  ::testing::AssertionResult point_at(int x, int y) { return m_win->point_at(x, y); }
  // The part in sight of a control the window shows; the test fails (and an empty part comes
  // back) when it does not show it.
  Box place(std::string_view id, std::string_view option = {}) {
    EXPECT_TRUE(m_win->showing(id));
    const auto at = m_win->place(id, option);
    EXPECT_TRUE(at.has_value()) << id << " is not in sight";
    return at.value_or(Box{});
  }

  // Clicks a sidebar row and waits until the window shows `shows`, a control of its pane.
  ::testing::AssertionResult open_row(std::string_view row, std::string_view shows) {
    if (auto clicked = click(row); !clicked) return clicked;
    return m_win->showing(shows);
  }
  // Has another program open `section`, and waits until the window shows `shows`, a control of
  // its pane.
  ::testing::AssertionResult open_section(std::string_view section, std::string_view shows) {
    const auto opened = m_home.action({"open", std::string(section) + "#open"});
    if (opened.status != 0) return ::testing::AssertionFailure() << "open " << section << ": " << opened.out;
    return m_win->showing(shows);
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
  std::unique_ptr<ProgramWindow> m_win;
  int m_starts = 0;
  std::string m_display_name;
  Display* m_display = nullptr;
  Window m_window = 0;
};

TEST_F(WindowedSettings, TabFromTheSearchFieldLandsOnAVisibleFocus) {
  ASSERT_TRUE(click(kSearch));
  const Box field = place(kSearch);
  ASSERT_TRUE(key(XK_Tab));
  // Wherever the focus went, it shows outside the field it left.
  EXPECT_TRUE(eventually(
      [&] {
        const auto ring = focus_ring(kWindow);
        return ring && (ring->y0 >= field.y1 + 6 || ring->x0 >= field.x1 + 6);
      },
      5s))
      << "after Tab from the search field no focus ring shows";
}

TEST_F(WindowedSettings, ShiftTabIntoALongPaneShowsTheFocusedControlWhole) {
  ASSERT_TRUE(open_row("Sound", kMute));
  ASSERT_TRUE(click(kSearch));
  // Backwards from the first stop: the last control of the Sound pane, far below the fold.
  ASSERT_TRUE(key(XK_Tab, true));
  std::optional<Box> ring;
  ASSERT_TRUE(eventually(
      [&] {
        ring = focus_ring(kContent);
        return ring.has_value();
      },
      5s))
      << "no focus ring shows in the pane after Shift+Tab";
  // The program lays the focused control out whole in the frame that took the key.
  const auto focused = win().report().value_or(WindowReport{}).focus;
  ASSERT_FALSE(focused.empty()) << "nothing holds the focus";
  EXPECT_TRUE(win().showing(focused, 1s, true)) << "the focused control is cut off";
  ring = focus_ring(kContent);
  ASSERT_TRUE(ring.has_value());
  // A ring cut by the window's edge would reach it; a whole one ends above it.
  EXPECT_LT(ring->y1, kContent.y1 - 2) << "the focused control's ring is cut off at the bottom edge";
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

  ASSERT_TRUE(win().showing(kWifi)) << "the window does not start on Network";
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
  ASSERT_TRUE(win().showing(kMute)) << "the running window does not show Sound";
  ASSERT_TRUE(win().gone(kWifi)) << "the running window still shows Network";
  // The pane draws what its readings bring as they come in; once it draws no more, it is pictured.
  ASSERT_TRUE(win().resting(1s));
  const auto handed = shot(kContent);
  ASSERT_TRUE(click("Sound"));
  ASSERT_TRUE(win().resting(1s));
  // Live values (levels, the device's answers) may still move, but the pane is the same one.
  EXPECT_LT(differing(handed, shot(kContent)), handed.size() / 20) << "the pane opened by the second start is not Sound";
  // The first instance still serves: no second endpoint took its socket.
  const auto listed = m_home.action({"search", "sound"});
  EXPECT_EQ(listed.status, 0) << listed.out;
}

TEST_F(WindowedSettings, ClickingASidebarRowAndAControlChangesTheWindowAndTheDevice) {
  ASSERT_TRUE(open_row("Sound", kMute)) << "the Sound row does not show the Sound pane";

  // The mute switch's change travels as its bound action, through the runner, to the device.
  ASSERT_FALSE(m_home.device_state()["audio"]["sinks"][0]["muted"].get<bool>());
  const Box mute = place(kMute);
  const auto unmuted = shot(mute);
  ASSERT_TRUE(click(kMute));
  EXPECT_TRUE(eventually([&] { return m_home.device_state()["audio"]["sinks"][0]["muted"] == true; }, 10s))
      << "clicking Mute did not mute the output";
  // The device is written while the pass that performs the request runs; that pass's frame
  // reaches the screen only after its layout and drawing, so the switch is looked at until it shows.
  EXPECT_TRUE(eventually([&] { return differing(unmuted, shot(mute)) > 0; }, 5s)) << "the switch looks the same after Mute";

  // The runner was left free for the next control: the volume slider, clicked near its right end.
  const Box volume = place(kVolume);
  ASSERT_TRUE(win().click_at(volume.x1 - 12, volume.cy(), std::string(kVolume)));
  EXPECT_TRUE(eventually(
      [&] { return m_home.device_state()["audio"]["sinks"][0]["volume"].get<double>() > 0.9; }, 10s))
      << "clicking the right end of the volume slider did not raise the volume";
}

// Another program opens About; the window shows it, and a click on "Create encrypted backup…"
// reaches the (simulated) identity backup tool through the button's own control action.
TEST_F(WindowedSettings, AboutOpenedByAnotherProgramHandsTheBackupButtonToTheBackupTool) {
  ASSERT_TRUE(open_section("settings.section:about", kBackupButton));
  const auto tools = [&] {
    const auto state = m_home.device_state();
    if (state.is_discarded() || !state.contains("tools")) return nlohmann::json::array();
    return state["tools"].value("opened", nlohmann::json::array());
  };
  ASSERT_TRUE(tools().empty());
  ASSERT_TRUE(click(kBackupButton));
  ASSERT_TRUE(eventually([&] { return !tools().empty(); }, 10s)) << "the backup button opened no tool";
  const auto records = tools();
  ASSERT_EQ(records.size(), 1u) << records.dump();
  EXPECT_EQ(records[0].value("tool", ""), "identity-backup") << records.dump();
}

class WindowedDisplays : public WindowedSettings {
 protected:
  [[nodiscard]] std::vector<std::string> start_args() const override { return {"settings.section:displays"}; }
};

// The Displays pane on the default device scrolled to its end with a layout staged: the "Apply
// display changes" card's title line, where a refused edit says why, and below the top rows,
// where the end of the pane shows the edge of the switch that was clicked.
constexpr Box kApplyCardTitle{288, 405, 1256, 452};
constexpr Box kBelowTopRows{280, 20, 1280, 800};
constexpr int kToDisplaysEnd = 40;
// The staged layout's "Apply" in that card.
constexpr std::string_view kApplyDisplays = "settings.display.apply";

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
  ASSERT_TRUE(win().holding(kDellUse, "on"));
  const Box dell = place(kDellUse);
  const auto dell_on = pixel(dell.cx() + 10, dell.cy());

  ASSERT_TRUE(click(kBuiltInUse));
  ASSERT_TRUE(win().holding(kBuiltInUse, "off")) << "the click staged nothing";
  ASSERT_TRUE(wheel(kToDisplaysEnd));
  ASSERT_TRUE(win().showing(kApplyDisplays)) << "no card to apply the staged layout";
  const auto staged = shot(kBelowTopRows);
  ASSERT_TRUE(wheel(-kToDisplaysEnd));

  ASSERT_TRUE(click(kDellUse));
  // The refusal comes back on the pane's next passes: the card's title line says why, and the
  // switch shows the DELL on again.
  ASSERT_TRUE(wheel(kToDisplaysEnd));
  const Box title{kApplyCardTitle.x0 - kBelowTopRows.x0, kApplyCardTitle.y0 - kBelowTopRows.y0,
                  kApplyCardTitle.x1 - kBelowTopRows.x0, kApplyCardTitle.y1 - kBelowTopRows.y0};
  const auto title_of = [&](const std::vector<unsigned long>& px) {
    std::vector<unsigned long> part;
    const int w = kBelowTopRows.x1 - kBelowTopRows.x0;
    for (int y = title.y0; y < title.y1; ++y) {
      for (int x = title.x0; x < title.x1; ++x) part.push_back(px[static_cast<std::size_t>(y * w + x)]);
    }
    return part;
  };
  EXPECT_TRUE(eventually([&] { return differing(title_of(staged), title_of(shot(kBelowTopRows))) > 0; }, 5s))
      << "no reason drawn on the card's title line";
  const auto refused = shot(kBelowTopRows);
  ASSERT_TRUE(wheel(-kToDisplaysEnd));
  EXPECT_TRUE(win().holding(kDellUse, "on")) << "the switch stayed off";
  EXPECT_TRUE(eventually([&] { return pixel(dell.cx() + 10, dell.cy()) == dell_on; }, 5s)) << "the switch is drawn off";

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

// The simulated accounts service answers each call after a delay, so that a change takes a while.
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
  // Robin's button shows once the pane read the accounts; another program is offered Sam's
  // automatic login once the catalogue read them with the accounts daemon, on its own.
  ASSERT_TRUE(open_section("settings.section:users", kMakeRobinAdmin)) << "the Users pane never listed robin";
  ASSERT_TRUE(eventually(
      [&] { return m_home.action({"list", "settings.user:sam"}).out.find("set-autologin") != std::string::npos; }, 20s))
      << "Sam's automatic login was never offered to other programs";
  ASSERT_FALSE(robin_is_administrator());
  ASSERT_FALSE(automatic_login("sam"));
  // From here on each call answers 2 s late, so that the click's change still runs when the
  // request comes, even on a loaded machine.
  m_home.answer_late("users", 2000);

  ASSERT_TRUE(click(kMakeRobinAdmin));
  Process request({ZORV_ACTION_BINARY, "invoke", "settings.user:sam", "set-autologin", "--confirm"}, m_home.env());
  ASSERT_TRUE(request.wait_line("running", 10s)) << "the request never ran";
  EXPECT_FALSE(robin_is_administrator()) << "the click's change ended before the request came";
  const auto outcome = request.wait_line("", 10s);
  ASSERT_TRUE(outcome) << "the request was not answered at once";
  EXPECT_EQ(*outcome, "failed: making robin an administrator is still running");
  EXPECT_TRUE(eventually([&] { return robin_is_administrator(); }, 10s)) << "the click's change was not made";
  EXPECT_FALSE(automatic_login("sam")) << "the refused request changed the account";
}

// A double-click on Sam's "Remove…" only asks: "Remove account and files" is drawn where it was,
// and takes the second press without carrying it out, so the device's accounts stay as they were.
// A click on the question once the person could read it removes Sam.
TEST_F(WindowedSettings, ADoubleClickOnRemoveOnlyAsksWhetherToRemoveTheAccount) {
  const auto xdotool = harness::find_tool("xdotool");
  ZORV_REQUIRE_PEER(xdotool, xdotool.error());
  const auto passwd = [&] { return m_home.device_state()["users"].value("passwd", std::string()); };
  ASSERT_TRUE(open_section("settings.section:users", kRemoveSam));
  const std::string before = passwd();
  ASSERT_NE(before.find("\nsam:"), std::string::npos);

  // The second press lands on the question, drawn where the button was, once the program took
  // the first before it came; on a loaded machine it may take both at once, and the second then
  // presses "Remove…" again, which only asks again. Either way nothing is removed.
  const auto clicked = win().double_click(kRemoveSam, std::string(kConfirmRemoveSam));
  ASSERT_TRUE(clicked || std::string_view(clicked.message()).find(std::string("landed on ") + std::string(kRemoveSam)) !=
                             std::string_view::npos)
      << clicked.message();
  ASSERT_TRUE(win().showing(kConfirmRemoveSam)) << "no question was drawn";
  EXPECT_EQ(passwd(), before) << "the second click of the double-click removed the account";

  // The confirmation takes a press made half a second after it was first drawn; the frame the
  // test saw was drawn no earlier than that.
  std::this_thread::sleep_for(600ms);
  ASSERT_TRUE(click(kConfirmRemoveSam));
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

// The trusted devices card, `kToTrustedDevices` notches down: the one device another can be
// decommissioned from, the fixture phone, whose button is named by the phone's key. Pressed, it
// asks, and "Revoke access" is the same control drawn where it was.
constexpr int kToTrustedDevices = 24;
constexpr std::string_view kPersonalDeviceRevoke = "device_mesh.personal_device.revoke.";

// A double-click on the phone's "Decommission" only asks: the fleet file, whose revocation is
// signed and cannot be undone, stays byte for byte as it was. A click on the question once the
// person could read it revokes the phone.
TEST_F(WindowedDevicesSync, ADoubleClickOnDecommissionOnlyAsks) {
  const auto xdotool = harness::find_tool("xdotool");
  ZORV_REQUIRE_PEER(xdotool, xdotool.error());
  const std::string before = fleet_bytes();
  ASSERT_FALSE(before.empty()) << fleet;
  ASSERT_TRUE(wheel(kToTrustedDevices));
  const auto phone = win().named(kPersonalDeviceRevoke);
  ASSERT_TRUE(phone.has_value()) << "no device offers Decommission";
  ASSERT_TRUE(reveal(*phone));
  const auto asking = shot(place(*phone));

  ASSERT_TRUE(win().double_click(*phone, *phone));
  ASSERT_TRUE(eventually([&] { return differing(asking, shot(place(*phone))) > 0; }, 5s)) << "no question was drawn";
  EXPECT_TRUE(fleet_bytes() == before) << "the second click of the double-click revoked the phone";

  // As for the account above: the frame the test saw was drawn no earlier than the question.
  std::this_thread::sleep_for(600ms);
  ASSERT_TRUE(click(*phone));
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

// Bluetooth shown at start with no device named, on a system bus that accepts connections and never
// answers: the pane waits, then says BlueZ is absent. Once the bus answers and carries BlueZ's
// objects, the pane asks again by itself, with no input: its devices are listed within the re-read
// rule's 5 s and the question's own time, and a pairing reaches BlueZ.
TEST_F(WindowedAbsentBluetooth, OnceBlueZAnswersThePaneListsItsDevicesWithNoInputAndAPairingReachesIt) {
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
  ASSERT_TRUE(m_win->until([](const WindowReport& r) {
    return std::ranges::any_of(r.controls, [](const ReportedControl& c) { return c.id == kAbsentRefresh; });
  }, 20s, "the absent service's Refresh"));
  const TakenInput before = m_win->report()->taken;

  m_bus->thaw();
  auto served = os_actions::testing::BusService::start(m_bus->address(), [this](sd_bus* b) { return m_bluez.serve_on(b); });
  ASSERT_TRUE(served) << served.error();
  m_service = std::move(*served);
  const auto answered = Clock::now();
  std::string listed;
  EXPECT_TRUE(eventually(
      [&] {
        listed = m_home.action({"list"}).out;
        return listed.find(mouse) != std::string::npos;
      },
      30s))
      << listed;
  EXPECT_TRUE(m_win->until([](const WindowReport& r) {
    return std::ranges::none_of(r.controls, [](const ReportedControl& c) { return c.id == kAbsentRefresh; });
  }, 20s, "the Bluetooth pane in the stand-in's place"));
  EXPECT_LT(Clock::now() - answered, 12s);
  EXPECT_EQ(m_win->report()->taken.presses, before.presses) << "the pane was taken by a press";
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
  [[nodiscard]] Env start_env(const std::filesystem::path& report) const {
    Env env = window_env(report);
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
    Process first({ZORV_SETTINGS_BINARY}, start_env(next_report()));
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
    const auto report = next_report();
    m_settings = std::make_unique<Process>(std::vector<std::string>{ZORV_SETTINGS_BINARY}, start_env(report));

    const auto ended = first.wait_exit(10s);
    EXPECT_LT(Clock::now() - asked, 4000ms) << "the program outlived its exit grace";
    EXPECT_TRUE(ended && WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << describe_end(ended);
    ASSERT_FALSE(m_settings->wait_exit(0ms)) << "the start meanwhile did not become the instance";
    ASSERT_NO_FATAL_FAILURE(find_settings_window(report)) << "the start meanwhile shows no window";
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
  ASSERT_TRUE(open_row("Appearance", kTextSize));
  const Box high_contrast_before = place(kAppearanceHighContrast);
  ASSERT_TRUE(click(kTextSize));
  ASSERT_TRUE(click(kTextSize, "Larger"));
  const auto appearance = [&](const char* member) {
    const auto doc = read_json(settings_file());
    return doc.is_object() && doc.contains("appearance") && doc["appearance"].is_object()
               ? doc["appearance"].value(member, nlohmann::json())
               : nlohmann::json();
  };
  ASSERT_TRUE(eventually([&] { return appearance("text_scale") == 1.3; }, 10s))
      << "choosing Larger did not save text_scale 1.3: " << settings_bytes();
  // Once the text is larger the window lays itself out again: the switch is clicked where the
  // larger layout puts it.
  ASSERT_TRUE(win().holding(kTextSize, "Larger"));
  ASSERT_TRUE(win().until(
      [&](const WindowReport&) {
        const auto now = win().place(kAppearanceHighContrast);
        return now && now->y0 != high_contrast_before.y0;
      },
      10s, "the window was not laid out again for the larger text"));
  ASSERT_TRUE(click(kAppearanceHighContrast));
  ASSERT_TRUE(eventually([&] { return appearance("high_contrast") == true; }, 10s))
      << "the High contrast switch did not save: " << settings_bytes();
  EXPECT_EQ(appearance("text_scale"), 1.3);
  const auto saved = settings_bytes();
  const auto written = std::filesystem::last_write_time(settings_file());

  // Where a switch that is on shows its track, left of the knob: the high-contrast theme's yellow.
  const auto track = [&](std::string_view id) {
    const Box s = place(id);
    return pixel(s.cx() - 14, s.cy());
  };
  ASSERT_TRUE(open_row("Accessibility", kAccessibilityHighContrast));
  ASSERT_TRUE(win().holding(kAccessibilityHighContrast, "on"));
  EXPECT_EQ(track(kAccessibilityHighContrast), kHighContrastOn) << "Accessibility does not show high contrast on";
  ASSERT_TRUE(open_row("Appearance", kAppearanceHighContrast));
  ASSERT_TRUE(win().holding(kAppearanceHighContrast, "on"));
  EXPECT_EQ(track(kAppearanceHighContrast), kHighContrastOn) << "Appearance does not show high contrast on";

  EXPECT_EQ(settings_bytes(), saved) << "opening the panes rewrote settings.json";
  EXPECT_EQ(std::filesystem::last_write_time(settings_file()), written) << "opening the panes wrote settings.json";
}

// A pane shown before settings.json was edited by hand: a click on one of its switches saves that
// switch and keeps the hand edit, rather than writing back what the pane read earlier.
TEST_F(WindowedSettings, AClickAfterAHandEditKeepsTheEdit) {
  struct Case {
    const char* pane;
    const char* edited;  // where the hand edit goes, and what it writes
    nlohmann::json edit;
    std::string_view toggle;
    const char* clicked;  // what the click saves
  };
  const std::vector<Case> cases{
      {"Accessibility", "/appearance/theme", "Nord", kLargeCursor, "/accessibility/large_cursor"},
      {"Notifications", "/notifications/per_app/org.example.chat/banners", false, kDoNotDisturb,
       "/notifications/do_not_disturb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pane);
    ASSERT_TRUE(open_row(c.pane, c.toggle));
    // What an editor does: read the file (none yet is an empty one), change one field, replace it.
    auto doc = read_json(settings_file());
    if (!doc.is_object()) doc = nlohmann::json{{"version", 1}};
    const nlohmann::json::json_pointer edited(c.edited);
    doc[edited] = c.edit;
    const auto draft = settings_file().string() + ".edit";
    std::filesystem::create_directories(settings_file().parent_path());
    std::ofstream(draft) << doc.dump(2);
    std::filesystem::rename(draft, settings_file());

    ASSERT_TRUE(click(c.toggle));
    const nlohmann::json::json_pointer clicked(c.clicked);
    const auto holds = [&](const nlohmann::json::json_pointer& at, const nlohmann::json& want) {
      const auto now = read_json(settings_file());
      return now.is_object() && now.contains(at) && now[at] == want;
    };
    ASSERT_TRUE(eventually([&] { return holds(clicked, true); }, 10s))
        << "the click was not saved: " << settings_bytes();
    EXPECT_TRUE(holds(edited, c.edit)) << "the hand edit was lost: " << settings_bytes();
    // The pane draws what it saved, and the file keeps the edit after that too.
    ASSERT_TRUE(win().holding(c.toggle, "on"));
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
    std::string_view shows;  // what the pane shows at its top
    std::string_view toggle;
    int notches;  // the wheel turned down to reach it: to the pane's end, where Tab scrolls nothing
  };
  const Case cases[] = {
      {"Accessibility", kLargeCursor, kLargeCursor, 0},
      {"Displays", kBuiltInUse, kNightLight, kToDisplaysEnd},
  };
  std::filesystem::create_directories(settings_file().parent_path());
  std::ofstream(settings_file()) << "{\"accessibility\": {\"large_cursor\": false}, \"other_tool\": 1}\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pane);
    ASSERT_TRUE(open_row(c.pane, c.shows));
    const auto header = shot(kPaneHeader);
    if (c.notches != 0) {
      ASSERT_TRUE(wheel(c.notches));
    }
    ASSERT_TRUE(win().holding(c.toggle, "off"));
    const Box whole = place(c.toggle);
    const Box middle = inside_switch(whole);
    const auto switch_off = shot(middle);
    const std::string before = settings_bytes();
    harness::LockHolder holder(settings_file().string() + ".lock");
    ASSERT_TRUE(holder.holding());
    holder.freeze();

    ListWatch watch(m_home, "sound", {"settings.section:sound"});
    const auto clicked = Clock::now();
    ASSERT_TRUE(click(c.toggle));
    EXPECT_TRUE(eventually([&] { return differing(switch_off, shot(middle)) > 0; }, 1s))
        << "the switch does not show the change while it is being saved";
    // Frames keep coming while the save waits: the focus moves on at a key.
    ASSERT_TRUE(key(XK_Tab));
    EXPECT_TRUE(eventually([&] { return focus_ring(kWindow).has_value(); }, 1s)) << "the window stopped drawing";
    EXPECT_LT(Clock::now() - clicked, 2s) << "the window was looked at only after the save gave up";

    ASSERT_TRUE(eventually([&] { return differing(switch_off, shot(middle)) == 0; }, 5s))
        << "the switch never went back to the stored value";
    const auto back = Clock::now() - clicked;
    EXPECT_GE(back, 1900ms);
    EXPECT_LT(back, 3500ms);
    if (c.notches != 0) {
      ASSERT_TRUE(wheel(-c.notches));
    }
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
    const char* pane;  // its row in the sidebar, reached by the sidebar's wheel when below it
    std::string_view toggle;
    const char* stored;
    bool before;  // what the file holds before the clicks, and so after them
    std::chrono::milliseconds hold;
  };
  const Case cases[] = {
      {"Appearance", kReduceMotion, "/appearance/reduce_motion", false, 1500ms},
      {"Notifications", kDoNotDisturb, "/notifications/do_not_disturb", false, 1500ms},
      {"Sound", kMono, "/audio/mono_output", false, 1200ms},
      {"Displays", kNightLight, "/display/night_light", false, 1200ms},
      {"Mouse & Keyboard", kMouseNaturalScroll, "/input/mouse_natural_scroll", false, 1200ms},
      {"Power", kSuspendWhenIdle, "/power/auto_suspend", true, 1200ms},
      {"Updates", kAutomaticUpdates, "/updates/auto", true, 1200ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pane);
    ASSERT_TRUE(win().reveal(c.pane, kSidebarWheelX, kSidebarWheelY));
    ASSERT_TRUE(click(c.pane));
    ASSERT_TRUE(reveal(c.toggle));
    ASSERT_TRUE(win().holding(c.toggle, c.before ? "on" : "off"));
    const Box inside = inside_switch(place(c.toggle));
    const auto as_it_was = shot(inside);
    std::filesystem::create_directories(settings_file().parent_path());
    harness::LockHolder holder(settings_file().string() + ".lock", c.hold);
    ASSERT_TRUE(holder.holding());
    const auto held = Clock::now();

    ASSERT_TRUE(click(c.toggle));
    const auto first = Clock::now();
    ASSERT_TRUE(eventually([&] { return differing(as_it_was, shot(inside)) > 0; }, 1s)) << "the first click is not drawn";
    std::this_thread::sleep_until(first + 400ms);
    ASSERT_TRUE(click(c.toggle));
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
  ASSERT_TRUE(open_row("Sound", kMono));
  ASSERT_TRUE(win().holding(kMono, "off"));
  const Box inside = inside_switch(place(kMono));
  const auto off = shot(inside);
  const auto header = shot(kPaneHeader);
  std::filesystem::create_directories(settings_file().parent_path());
  harness::LockHolder holder(settings_file().string() + ".lock", 1500ms);
  ASSERT_TRUE(holder.holding());

  ASSERT_TRUE(click(kMono));
  const auto first = Clock::now();
  ASSERT_TRUE(eventually([&] { return differing(off, shot(inside)) > 0; }, 1s)) << "the first click is not drawn";
  std::this_thread::sleep_until(first + 400ms);
  ASSERT_TRUE(click(kMono));
  ASSERT_TRUE(open_row("Appearance", kTextSize));

  const nlohmann::json::json_pointer stored("/audio/mono_output");
  const auto ends_off = [&] {
    const auto doc = read_json(settings_file());
    return doc.is_object() && doc.contains(stored) && doc[stored] == false;
  };
  // The first save lands once the lock is free; the waiting press follows it.
  EXPECT_TRUE(eventually(ends_off, 10s)) << settings_bytes();
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(ends_off()) << settings_bytes();
  ASSERT_TRUE(open_row("Sound", kMono));
  EXPECT_TRUE(win().holding(kMono, "off")) << "Sound holds Mono on";
  EXPECT_TRUE(eventually([&] { return differing(off, shot(inside)) == 0; }, 5s)) << "Sound draws Mono on";
  // What the first click did was overtaken by the second: the header does not say Mono went on.
  EXPECT_EQ(differing(header, shot(kPaneHeader)), 0U) << "the header still tells of the first click";
}

// Another program holds settings.json's lock. Night light is clicked on and, while its save
// waits, DELL's Scale is set to 150 %: the scale change waits for the Night light change and then
// is staged, so the pane ends with both: Night light saved and on, the scale 150 % with the card
// that applies it.
TEST_F(WindowedSettings, ASecondControlChangedWhileTheFirstOnesSaveWaitsIsCarriedOutAfterIt) {
  ASSERT_TRUE(open_row("Displays", kBuiltInUse));
  ASSERT_TRUE(wheel(kToDisplaysEnd));
  ASSERT_TRUE(win().holding(kNightLight, "off"));
  ASSERT_TRUE(win().gone(kApplyDisplays)) << "a layout is staged before the scale changes";
  const Box night_light = inside_switch(place(kNightLight));
  const auto night_light_off = shot(night_light);
  const Box scale = place(kDellScale);
  const auto scale_before = shot(scale);
  std::filesystem::create_directories(settings_file().parent_path());
  harness::LockHolder holder(settings_file().string() + ".lock", 1200ms);
  ASSERT_TRUE(holder.holding());

  ASSERT_TRUE(click(kNightLight));
  ASSERT_TRUE(eventually([&] { return differing(night_light_off, shot(night_light)) > 0; }, 1s))
      << "the Night light click is not drawn";
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(click(kDellScale));
  ASSERT_TRUE(click(kDellScale, "150%"));

  const nlohmann::json::json_pointer stored("/display/night_light");
  EXPECT_TRUE(eventually(
      [&] {
        const auto doc = read_json(settings_file());
        return doc.is_object() && doc.contains(stored) && doc[stored] == true;
      },
      5s))
      << settings_bytes();
  // The staged layout's card takes the place of "No unapplied display changes".
  EXPECT_TRUE(win().showing(kApplyDisplays, 5s)) << "the scale change was dropped: no card to apply it";
  EXPECT_TRUE(win().holding(kDellScale, "150%"));
  EXPECT_GT(differing(scale_before, shot(scale)), 0U) << "Scale does not show 150 %";
  EXPECT_EQ(read_json(settings_file())[stored], true) << "the scale change undid Night light";
}

// Another program's currency change fails behind a stopped holder of settings.json: with Sound
// shown no pixel of its header changes; with Region & Formats shown, whose preference it is, the
// header says so.
TEST_F(WindowedSettings, AnotherProgramsFailedSaveIsSaidOnlyByThePaneOfItsPreference) {
  std::filesystem::create_directories(settings_file().parent_path());
  harness::LockHolder holder(settings_file().string() + ".lock");
  ASSERT_TRUE(holder.holding());
  holder.freeze();
  const struct {
    const char* section;
    std::string_view shows;
    bool says;
  } panes[] = {{"settings.section:sound", kMute, false}, {"settings.section:region_formats", kCurrency, true}};
  for (const auto& pane : panes) {
    SCOPED_TRACE(pane.section);
    ASSERT_TRUE(open_section(pane.section, pane.shows));
    const auto header = shot(kPaneHeader);
    const auto run = m_home.action({"invoke", "settings.section:region_formats", "currency", pane.says ? "choice=CHF" : "choice=EUR"});
    ASSERT_NE(run.out.find("settings.json is in use by another program"), std::string::npos) << run.out;
    if (pane.says) {
      EXPECT_TRUE(eventually([&] { return differing(header, shot(kPaneHeader)) > 0; }, 2s)) << "the header says nothing";
    } else {
      std::this_thread::sleep_for(500ms);
      EXPECT_EQ(differing(header, shot(kPaneHeader)), 0U) << "Sound's header changed";
    }
  }
}

// The Agent Models pane with one compatible provider, whose controls are named by the provider's
// id: its name field, its "Save details", and the line kept under its buttons for its outcome.
constexpr std::string_view kProviderName = "agent-models-label-";
constexpr std::string_view kProviderSave = "agent-models-save-provider-";
constexpr std::string_view kProviderOutcome = "agent-models-outcome-";

// Another program holds agent-providers.json's lock and is stopped. A name typed into a provider's
// form and its "Save details" clicked: the button shows the save under way, the window keeps
// drawing and other programs' searches are answered at once; when the save gives up, the form
// keeps the typed name beside why it was not saved, and the file is as it was.
TEST_F(WindowedSettings, FrozenProviderHolderLeavesTheWindowDrawingWhileDetailsWaitThenSaysWhy) {
  const auto added = m_home.action({"invoke", "settings.section:agent_models", "add-openai-compatible"});
  ASSERT_EQ(added.status, 0) << added.out;
  ASSERT_EQ(m_home.action({"open", "settings.section:agent_models#open"}).status, 0);
  const auto name_field = win().named(kProviderName);
  ASSERT_TRUE(name_field.has_value()) << "the pane never showed the provider's form";
  const std::string provider = name_field->substr(kProviderName.size());
  const std::string save = std::string(kProviderSave) + provider;
  ASSERT_TRUE(win().showing(save));
  const Box name_box = place(*name_field);
  const Box save_box = place(save);
  const Box notice = place(std::string(kProviderOutcome) + provider);
  // Right of "Save details" in its row: the buttons there move when its label changes.
  const Box beside_save{save_box.x1 + 2, save_box.y0, save_box.x1 + 366, save_box.y1};
  const auto stored_name = shot(name_box);
  const auto stored_save = shot(save_box);
  const auto no_notice = shot(notice);
  ASSERT_TRUE(std::ranges::all_of(no_notice, [&](auto p) { return p == no_notice[0]; })) << "a line already shows there";

  ASSERT_TRUE(click(*name_field));
  ASSERT_TRUE(type(" work"));
  ASSERT_TRUE(eventually([&] { return differing(stored_name, shot(name_box)) > 0; }, 5s)) << "the typed name does not show";
  const auto before_save = shot(beside_save);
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
  ASSERT_TRUE(click(save));
  // The button says "Saving…" in the room it had, so nothing beside it moves.
  EXPECT_TRUE(eventually([&] { return differing(stored_save, shot(save_box)) > 0; }, 1s))
      << "the button does not show the save under way";
  EXPECT_EQ(differing(before_save, shot(beside_save)), 0U) << "the buttons beside Save details moved";
  // Frames keep coming while the save waits: the focus moves on at a key, and its ring shows
  // before the line saying why the save gave up.
  const auto reason_shown = [&] {
    const auto px = shot(notice);
    return std::ranges::any_of(px, [&](auto p) { return p != px[0]; });
  };
  // (A click shows no ring; Tab goes on from the clicked button, which waits as "Saving…".)
  ASSERT_FALSE(focus_ring(kWindow).has_value());
  ASSERT_TRUE(key(XK_Tab));
  EXPECT_TRUE(eventually([&] { return focus_ring(kWindow).has_value() && !reason_shown(); }, 1s))
      << "the window stopped drawing";
  EXPECT_LT(Clock::now() - clicked, 2s) << "the window was looked at only after the save gave up";

  // The reason shows on the line kept for it under the provider's buttons: the form stays where it
  // was, with what was typed, so "Save details" again saves it.
  ASSERT_TRUE(eventually(reason_shown, 5s)) << "the pane never said why the save failed";
  const auto back = Clock::now() - clicked;
  EXPECT_GE(back, 1900ms);
  EXPECT_LT(back, 3500ms);
  EXPECT_TRUE(eventually([&] { return differing(stored_save, shot(save_box)) == 0; }, 1s))
      << "the button still shows the save under way";
  EXPECT_GT(differing(stored_name, shot(name_box)), 0) << "the typed name is gone from the form";
  expect_answered_at_once(watch);
  EXPECT_EQ(bytes(), before);
}

// The panes that read their service again and again (connections, the audio graph, the print
// service), each opened by another program and then left alone. About 7 s a pane: one window for
// the whole table keeps it to one start.
TEST_F(WindowedSettings, AnIdleWindowUsesNoCpu) {
  const long hz = ::sysconf(_SC_CLK_TCK);
  const struct {
    const char* section;
    std::string_view shows;
  } panes[] = {{"settings.section:network", kWifi}, {"settings.section:sound", kMute},
               {"settings.section:printers", kPrintersRefresh}};
  for (const auto& pane : panes) {
    SCOPED_TRACE(pane.section);
    ASSERT_TRUE(open_section(pane.section, pane.shows));
    // What the pane was asked to draw on opening is drawn.
    ASSERT_TRUE(win().resting(2s)) << pane.section << " kept drawing";
    const long t0 = cpu_ticks(m_settings->pid());
    std::this_thread::sleep_for(5s);
    const long used = cpu_ticks(m_settings->pid()) - t0;
    std::cout << pane.section << ": idle CPU over 5 s: " << used << " ticks of " << hz * 5 << "\n";
    // Below 1 % of five seconds.
    EXPECT_LT(used, hz * 5 / 100) << pane.section << " used " << used << " ticks of CPU in 5 s at rest";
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
  const struct {
    const char* section;
    std::string_view shows;
  } panes[] = {{"settings.section:sound", kMute}, {"settings.section:accessibility", kLargeCursor}};
  for (const auto& pane : panes) {
    SCOPED_TRACE(pane.section);
    ASSERT_TRUE(open_section(pane.section, pane.shows));
    ASSERT_TRUE(win().resting(500ms));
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
  const auto saved_key_repeat = [&]() -> double {
    const auto doc = read_json(settings_file());
    if (!doc.is_object() || !doc.contains("input")) return -1.0;
    return doc["input"].value("key_repeat", -1.0);
  };
  ASSERT_TRUE(open_section("settings.section:mouse_keyboard", kKeyRepeat));
  // The slider's thumb at the middle of its track (the stored 0.5), and the track's right end.
  const Box slider = place(kKeyRepeat);
  const int middle = slider.cx();
  const int end = slider.x1 - 9;
  const unsigned long thumb = pixel(middle, slider.cy());
  ASSERT_NE(pixel(end, slider.cy()), thumb) << "the thumb is not where the stored 0.5 puts it";

  ASSERT_TRUE(win().drag(kKeyRepeat, middle, slider.x1 + 10, slider.cy(), 10, 40ms));
  EXPECT_TRUE(eventually([&] { return saved_key_repeat() == 1.0; }, 10s))
      << "the drag was not saved where it ended: " << settings_bytes();
  EXPECT_TRUE(eventually([&] { return pixel(end, slider.cy()) == thumb; }, 5s)) << "the thumb is not at the end of the track";

  ASSERT_NO_FATAL_FAILURE(restart_settings());
  EXPECT_EQ(saved_key_repeat(), 1.0) << settings_bytes();
  ASSERT_TRUE(open_section("settings.section:mouse_keyboard", kKeyRepeat));
  EXPECT_EQ(pixel(end, slider.cy()), thumb) << "after a restart the thumb is not at the saved value";
  EXPECT_NE(pixel(middle, slider.cy()), thumb);
}

// The Keyboard Shortcuts pane's recorders.
constexpr std::string_view kOverviewRecorder = "shortcuts.overview";
constexpr std::string_view kLockRecorder = "shortcuts.lock";
constexpr std::string_view kQuickSettingsRecorder = "shortcuts.quick_settings";
constexpr std::string_view kHelpRecorder = "shortcuts.help";
constexpr std::string_view kNextStripRecorder = "shortcuts.next_strip";

// Chords pressed on an X keyboard (xdotool, through the X server's own input) into the recorders
// of the real window: every modifier reaches the saved chord as held, the recorder draws it, and
// a program ended with SIGTERM and started again draws the same chords.
TEST_F(WindowedSettings, ChordsWithEveryModifierAreSavedDrawnAndKeptAfterARestart) {
  const auto xdotool = harness::find_tool("xdotool");
  ZORV_REQUIRE_PEER(xdotool, xdotool.error());
  const auto saved = [&](int code) -> std::string {
    const auto doc = read_json(m_home.dir() / "config" / "zorv" / "shortcuts.json");
    if (!doc.is_object() || !doc.contains("shortcuts")) return "<none saved>";
    return doc["shortcuts"].value(std::to_string(code), "<unbound>");
  };
  // The recorder's face inside its border and focus ring: what it draws as its label.
  const auto face_box = [&](std::string_view recorder) {
    const Box r = place(recorder);
    return Box{r.cx() - 66, r.cy() - 10, r.cx() + 66, r.cy() + 10};
  };
  const auto face = [&](std::string_view recorder) { return shot(face_box(recorder)); };
  // Clicks the recorder, presses the chord and rests the pointer away from it.
  const auto record = [&](std::string_view recorder, const std::string& keys) {
    XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
    XFlush(m_display);
    ASSERT_TRUE(click(recorder));
    ASSERT_TRUE(win().chord(keys));
    ASSERT_TRUE(point_at(kRestX, kRestY));
  };

  ASSERT_TRUE(open_section("settings.section:keyboard_shortcuts", kLockRecorder));
  const auto lock_at_start = face(kLockRecorder);
  const struct {
    std::string_view recorder;
    int code;
    std::string keys;
    std::string chord;
  } rows[] = {
      {kHelpRecorder, 4, "ctrl+alt+h", "Ctrl+Alt+H"},
      {kQuickSettingsRecorder, 3, "super+q", "Super+Q"},
      {kNextStripRecorder, 10, "alt+shift+k", "Alt+Shift+K"},
      {kOverviewRecorder, 1, "alt+Tab", "Alt+Tab"},
      {kLockRecorder, 2, "super+j", "Super+J"},
      {kLockRecorder, 2, "super+l", "Super+L"},  // back to the default after the rebind
  };
  std::map<std::string_view, std::vector<unsigned long>> drawn;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.keys);
    const auto before = face(r.recorder);
    ASSERT_NO_FATAL_FAILURE(record(r.recorder, r.keys));
    EXPECT_TRUE(eventually([&] { return saved(r.code) == r.chord; }, 10s)) << saved(r.code);
    ASSERT_TRUE(win().holding(r.recorder, r.chord));
    drawn[r.recorder] = face(r.recorder);
    EXPECT_GT(differing(before, drawn[r.recorder]), 0u) << "the recorder still draws what it drew before";
  }
  EXPECT_EQ(differing(drawn[kLockRecorder], lock_at_start), 0u) << "Super+L is not drawn as it was at the start";

  ASSERT_NO_FATAL_FAILURE(restart_settings());
  for (const auto& r : rows) EXPECT_EQ(saved(r.code), r.code == 2 ? "Super+L" : r.chord);
  ASSERT_TRUE(open_section("settings.section:keyboard_shortcuts", kLockRecorder));
  for (const auto& r : rows) {
    ASSERT_TRUE(win().holding(r.recorder, r.code == 2 ? "Super+L" : r.chord));
  }
  for (const auto& [recorder, face_drawn] : drawn) {
    EXPECT_EQ(differing(face(recorder), face_drawn), 0u) << "after a restart " << recorder << " draws another chord";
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
    const auto idle = face(kHelpRecorder);
    XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
    XFlush(m_display);
    ASSERT_TRUE(click(kHelpRecorder));
    ASSERT_TRUE(eventually([&] { return differing(idle, face(kHelpRecorder)) > 0; }, 5s)) << "not recording";
    const auto recording = face(kHelpRecorder);
    // Right Alt (key code 108) held down around Q: two key presses.
    ASSERT_TRUE(win().xdo({"keydown", "108", "key", "q", "keyup", "108"}, {.keys = 2}));
    if (l.altgr) {
      EXPECT_TRUE(eventually([&] { return differing(recording, face(kHelpRecorder)) > 0; }, 5s))
          << "the recorder does not say why it took nothing";
      EXPECT_TRUE(bytes() == before) << "a chord with AltGr was saved as another: " << bytes();
      EXPECT_EQ(saved(4), "Ctrl+Alt+H");
      // Escape ends the recording: with the pointer gone, the recorder draws the chord it had.
      ASSERT_TRUE(win().chord("Escape"));
      ASSERT_TRUE(point_at(kRestX, kRestY));
      EXPECT_TRUE(eventually([&] { return differing(idle, face(kHelpRecorder)) == 0; }, 5s))
          << "the recorder no longer draws its chord";
    } else {
      EXPECT_TRUE(eventually([&] { return saved(4) == "Alt+Q"; }, 10s)) << saved(4);
      ASSERT_TRUE(point_at(kRestX, kRestY));
    }
  }
}

// The zone list found by typing in the real window: a click opens it, "Asia/Tok" typed with X11
// key events finds the zone, Enter applies it to the device.
TEST_F(WindowedSettings, AZoneTypedIntoTheOpenListIsAppliedWithEnter) {
  const auto zone = [&] { return m_home.device_state()["time"].value("timezone", std::string()); };
  ASSERT_NE(zone(), "Asia/Tokyo");
  // Whether the zone list is open: its entries are in sight.
  const auto open = [](const WindowReport& r) {
    return std::ranges::any_of(r.controls, [](const auto& c) { return c.id == kZoneList && !c.option.empty(); });
  };
  ASSERT_TRUE(open_section("settings.section:time_date", kZoneList));
  ASSERT_TRUE(click(kZoneList));
  ASSERT_TRUE(win().until(open, 5s, "the list did not open"));
  ASSERT_TRUE(type("Asia/Tok"));
  ASSERT_TRUE(key(XK_Return));
  EXPECT_TRUE(eventually([&] { return zone() == "Asia/Tokyo"; }, 10s)) << "the device's zone is " << zone();
  ASSERT_TRUE(win().holding(kZoneList, "Asia/Tokyo"));

  // A zone that does not exist, typed as xdotool types it: its beginning finds Europe/Kirov on
  // the way, the rest finds nothing, and Return leaves the zone as it was.
  const auto xdotool = harness::find_tool("xdotool");
  ZORV_REQUIRE_PEER(xdotool, xdotool.error());
  ASSERT_TRUE(click(kZoneList));
  ASSERT_TRUE(win().until(open, 5s, "the list did not open"));
  XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
  XFlush(m_display);
  const std::string typed = "Europe/Kiev";
  ASSERT_TRUE(win().xdo({"type", "--delay", "80", typed}, {.texts = typed.size()}));
  ASSERT_TRUE(win().xdo({"key", "Return"}, {.keys = 1}));
  ASSERT_TRUE(win().until([&](const WindowReport& r) { return !open(r); }, 5s, "the list did not close"));
  EXPECT_EQ(zone(), "Asia/Tokyo") << "Return applied a zone the typed text never found";
  EXPECT_TRUE(win().holding(kZoneList, "Asia/Tokyo"));
}

// "Add a language or layout" shows no entry as chosen, so Enter on the entry it opens at, the
// first, adds that layout; the program started again lists it among the active sources.
TEST_F(WindowedSettings, TheFirstLayoutOfTheAddListIsAddedWithEnterAndKeptAfterARestart) {
  const auto input = [&] {
    const auto doc = read_json(settings_file());
    if (!doc.is_object() || !doc.contains("input")) return nlohmann::json::object();
    return doc["input"];
  };
  const auto sources = [&] { return input().value("keyboard_layouts", nlohmann::json::array()); };
  const auto active = [&] { return input().value("keyboard_layout", std::string()); };
  ASSERT_TRUE(open_section("settings.section:mouse_keyboard", kAddSource));
  // The list takes a press once the layouts it offers are read.
  ASSERT_TRUE(win().until(
      [&](const WindowReport& r) {
        return std::ranges::any_of(r.controls, [&](const auto& c) { return c.id == kAddSource && !c.disabled; });
      },
      5s, "the list of layouts never took a press"));
  // The first entry the list offers, as the section lists the choices of its "add" action.
  const std::string listed = m_home.action({"list", "settings.section:mouse_keyboard"}).out;
  const std::size_t choices = listed.find("one of ", listed.find("add-source"));
  ASSERT_NE(choices, std::string::npos) << listed;
  const std::string first_label = listed.substr(choices + 7, listed.find_first_of("|)", choices) - choices - 7);
  ASSERT_TRUE(click(kAddSource));
  ASSERT_TRUE(win().showing(kAddSource, 5s)) << "the list did not open";
  ASSERT_TRUE(win().until(
      [&](const WindowReport& r) {
        return std::ranges::any_of(r.controls, [&](const auto& c) { return c.id == kAddSource && c.option == first_label; });
      },
      5s, "the list did not open at " + first_label));
  ASSERT_TRUE(key(XK_Return));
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
  ASSERT_TRUE(open_section("settings.section:bluetooth", kHeadphonesDetails));
  ASSERT_TRUE(click(kHeadphonesDetails));
  ASSERT_TRUE(click(kHeadphonesAlias)) << "Details opened no name field";
  ASSERT_TRUE(type("Living Room"));
  ASSERT_TRUE(click(kHeadphonesRename));
  EXPECT_TRUE(eventually([&] { return headphones_name() == "Living Room"; }, 10s))
      << "the device is still named " << headphones_name();
}

// External Accounts with two WebDAV accounts, "Files X" and "Files Y": X's "Remove" and, asked in
// X's own rows, the confirmation's "Remove from this device"; the mail section's "Add account",
// then in the form its name field, a spot beside the form that takes no focus, and the form whole.
constexpr std::string_view kRemoveX = "settings.accounts.remove.webdav-x";
constexpr std::string_view kConfirmRemoval = "settings.accounts.remove.confirm";
constexpr std::string_view kAddEmail = "settings.accounts.add.mail";
constexpr std::string_view kFormName = "accounts.form.name";
constexpr int kBesideFormX = 600, kBesideFormY = 125;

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
using accounts::testing::NoSecretService;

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
  ASSERT_TRUE(open_section("settings.section:external_accounts", kRemoveX));
  ASSERT_TRUE(click(kRemoveX));
  ASSERT_TRUE(win().showing(kConfirmRemoval)) << "Remove opened nothing";

  feeder->stop();
  // The confirmation takes no press within its first moments on screen.
  std::this_thread::sleep_for(600ms);
  ASSERT_TRUE(click(kConfirmRemoval));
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
  ASSERT_TRUE(open_section("settings.section:external_accounts", kAddEmail));
  ASSERT_TRUE(click(kAddEmail));
  ASSERT_TRUE(win().showing(kFormName)) << "Add opened nothing";
  ASSERT_TRUE(click(kFormName));
  ASSERT_TRUE(type("Draft"));
  // The focus leaves the field: a press on no control.
  ASSERT_TRUE(win().click_at(kBesideFormX, kBesideFormY, ""));
  ASSERT_TRUE(win().until([](const WindowReport& r) { return r.focus.empty(); }, 5s, "the field kept the focus"));
  ASSERT_TRUE(win().until([](const WindowReport& r) { return std::ranges::any_of(r.controls, [](const auto& c) { return c.id == kFormName && c.value == "Draft"; }); },
                          5s, "the typed name does not show"));
  // The form's controls as the person left them: each one's place and what it holds.
  const auto form_of = [](const WindowReport& r) {
    std::vector<zorv_ui::launch::ReportedControl> form;
    std::ranges::copy_if(r.controls, std::back_inserter(form), [](const auto& c) { return c.id.starts_with("accounts.form."); });
    return form;
  };
  ASSERT_TRUE(win().resting(1s));
  const auto typed = form_of(*win().report());
  ASSERT_FALSE(typed.empty());

  const Finished removal = m_home.action({"invoke", "settings.account:webdav-y", "remove", "--confirm"});
  EXPECT_EQ(removal.status, 0) << removal.out;
  EXPECT_NE(removal.out.find("succeeded: Account removed."), std::string::npos) << removal.out;
  EXPECT_EQ(stored_ids(), std::vector<std::string>{"webdav-x"});
  EXPECT_TRUE(win().gone("settings.accounts.remove.webdav-y")) << "the pane still offers to remove the removed account";
  // What the reading brought is drawn once the program draws no more.
  ASSERT_TRUE(win().resting(1s));
  const auto now = form_of(*win().report());
  ASSERT_EQ(now.size(), typed.size()) << "the form lost controls, or gained some";
  for (std::size_t i = 0; i < typed.size(); ++i) {
    SCOPED_TRACE(typed[i].id);
    EXPECT_EQ(now[i].id, typed[i].id);
    EXPECT_EQ(now[i].value, typed[i].value) << "the form lost what was typed";
    EXPECT_EQ(now[i].rect, typed[i].rect) << "the form moved";
  }
}

// The Network pane scrolled down eight wheel notches with the saved Wi-Fi profile "Lab" listed,
// whose controls are named by its id: its Forget button and its auto-connect switch; the profiles
// card's "Connection policy", and in the policy editor open below Lab the "Wi-Fi address" list and
// "Apply policy".
constexpr int kProfilesNotches = 8;
constexpr std::string_view kForgetLab = "settings.network.profile.forget.5555-eeee";
constexpr std::string_view kLabAutoconnect = "network.profile.autoconnect.5555-eeee";
constexpr std::string_view kConnectionPolicy = "settings.network.advanced";
constexpr std::string_view kWifiAddress = "network.profile.mac.5555-eeee";
constexpr std::string_view kApplyPolicy = "settings.network.profile.policy.5555-eeee";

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
  // Until the pane has read its lists it takes no press; a refresh asked for waits until then,
  // and the frame that shows the lists is shown before the refresh is answered.
  void wait_for_the_lists() {
    const auto loaded = m_home.action({"invoke", "settings.section:network", "refresh"}, 60s);
    ASSERT_FALSE(lines_of(loaded.out).empty()) << loaded.out;
    ASSERT_EQ(lines_of(loaded.out).back(), "succeeded: Network list refreshed.") << loaded.out;
  }
  // The pane's content with the pointer resting where it hovers nothing.
  std::vector<unsigned long> rested_shot(const Box& b) {
    EXPECT_TRUE(point_at(kRestX, kRestY));
    return shot(b);
  }
  // Lab's row: its name and "Share with my devices", left of its Forget button.
  Box lab_row() {
    const Box forget = place(kForgetLab);
    return Box{290, forget.y0, forget.x0 - 40, forget.y1};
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

// The stamp of the last call in a stand-in's call log whose words hold `words`; 0 when none does.
double last_log_stamp_of(const std::string& calls, std::string_view words) {
  const auto at = calls.rfind(words);
  if (at == std::string::npos) return 0;
  const auto start = calls.rfind('\n', at);
  return std::strtod(calls.c_str() + (start == std::string::npos ? 0 : start + 1), nullptr);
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
  ASSERT_NO_FATAL_FAILURE(wait_for_the_lists());
  ASSERT_TRUE(wheel(kProfilesNotches));
  ASSERT_TRUE(win().showing(kForgetLab, 10s, true));
  const Box row = lab_row();
  const auto lab = rested_shot(row);
  // The refresh's reading of Lab's settings comes after its reading of the profiles, which still
  // list Lab.
  hold_next("-t -f * connection show uuid 5555-eeee", 4);
  Process refresh({ZORV_ACTION_BINARY, "invoke", "settings.section:network", "refresh"}, m_home.env());
  ASSERT_TRUE(refresh.wait_line("running", 10s)) << "the refresh never ran";
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(bin() / "holding"); }, 10s))
      << "the refresh never read Lab's settings\n" << calls();

  ASSERT_TRUE(click(kForgetLab));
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

  EXPECT_TRUE(win().gone(kForgetLab)) << "Lab is listed again after the refresh";
  const auto after = rested_shot(row);
  EXPECT_GT(differing(lab, after), lab.size() / 20) << "Lab's row is drawn again after the refresh";
}

// The "Wi-Fi address" list's face says what Lab keeps, read afresh each time: a custom address,
// a value nmcli keeps as it is, and NetworkManager's default are three faces, none of them an
// entry's. An entry chosen with the pointer and applied is what nmcli is asked to keep, and the
// face then shows it.
TEST_F(WindowedNetworkManager, TheWifiAddressFaceShowsWhatTheProfileKeepsAndAChosenEntryIsApplied) {
  ASSERT_NO_FATAL_FAILURE(wait_for_the_lists());
  ASSERT_TRUE(wheel(kProfilesNotches));
  ASSERT_TRUE(click(kConnectionPolicy));
  // The "Wi-Fi address" row, once the policy editor shows it: Lab's settings are read by the
  // first refresh.
  std::optional<Box> row;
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
    if (!row) {
      ASSERT_TRUE(win().showing(kWifiAddress, 5s, true)) << "the policy editor does not show the Wi-Fi address";
      const Box list = place(kWifiAddress);
      row = Box{290, list.y0 - 2, 1250, list.y1 + 3};
    }
    faces.emplace_back(kept.what, rested_shot(*row));
  }
  for (std::size_t i = 0; i < faces.size(); ++i) {
    for (std::size_t j = i + 1; j < faces.size(); ++j) {
      EXPECT_GT(differing(faces[i].second, faces[j].second), 50u)
          << faces[i].first << " and " << faces[j].first << " are drawn with the same face";
    }
  }

  // Lab now keeps the default, which an entry replaces.
  ASSERT_TRUE(click(kWifiAddress));
  ASSERT_TRUE(click(kWifiAddress, "Random each connection"));
  ASSERT_TRUE(click(kApplyPolicy));
  EXPECT_TRUE(eventually(
      [&] {
        return calls().find("connection modify uuid 5555-eeee 802-11-wireless.cloned-mac-address random\n") !=
               std::string::npos;
      },
      10s))
      << calls();
  EXPECT_TRUE(eventually(
      [&] { return file_text(bin() / "settings.5555-eeee").find("cloned-mac-address:random") != std::string::npos; }, 5s));
  EXPECT_TRUE(eventually([&] { return differing(faces.back().second, rested_shot(*row)) > 50; }, 10s))
      << "the face still shows the network's default";
}

// A person switches Lab's auto-connect off while NetworkManager takes its time over it. Another
// program's refresh meanwhile ends at once, naming the change that runs, and holds the runner for
// nothing else: a Bluetooth refresh a moment later is taken. Once the change has ended, the Network
// pane draws Lab's switch as the change left it.
TEST_F(WindowedNetworkManager, ARefreshDuringAnAutoConnectChangeEndsAtOnceAndHoldsNothing) {
  ASSERT_NO_FATAL_FAILURE(wait_for_the_lists());
  ASSERT_TRUE(wheel(kProfilesNotches));
  ASSERT_TRUE(win().holding(kLabAutoconnect, "on"));
  // Inside the ring a click leaves around the switch.
  const Box inside = inside_switch(place(kLabAutoconnect));
  const auto on = rested_shot(inside);
  hold_next("-t connection modify uuid 5555-eeee connection.autoconnect no", 5);
  // The readings the pane's opening asked for have been drawn: the click meets the switch they left.
  ASSERT_TRUE(win().resting(1s));
  ASSERT_TRUE(click(kLabAutoconnect));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(bin() / "holding"); }, 10s)) << calls();
  const auto clicked = Clock::now();

  const auto asked = Clock::now();
  const auto refreshed = m_home.action({"invoke", "settings.section:network", "refresh"}, 10s);
  EXPECT_LT(Clock::now() - asked, 2s) << "the refresh waited for the change";
  EXPECT_EQ(lines_of(refreshed.out),
            (std::vector<std::string>{"running", "failed: Network list not refreshed: the auto-connect change of Lab is "
                                                 "still running; the list is read again when it ends"}))
      << refreshed.out;
  const auto off = rested_shot(inside);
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
  ASSERT_TRUE(open_section("settings.section:network", kWifi));
  ASSERT_TRUE(wheel(kProfilesNotches));
  EXPECT_TRUE(win().holding(kLabAutoconnect, "off")) << "Lab's switch is not read off after the change";
  EXPECT_EQ(differing(off, rested_shot(inside)), 0u) << "Lab's switch is not drawn off after the change";
}

// The Network pane's top with Office joined: the Wi-Fi card's Status row, and the buttons of the
// two networks in range ("Connected" on Office, "Connect" on Open Lounge). At its end, scrolled
// all the way down: the hotspot's switch, its password field and "Apply and start".
constexpr Box kWifiStatus{1000, 288, 1245, 312};
constexpr std::string_view kOfficeConnect = "settings.network.connect.Office";
constexpr std::string_view kLoungeConnect = "settings.network.connect.Open Lounge";
constexpr int kHotspotNotches = 30;
constexpr std::string_view kHotspotSwitch = "settings.network.hotspot";
constexpr std::string_view kHotspotPassword = "network.hotspot.password";
constexpr std::string_view kApplyHotspot = "settings.network.hotspot.apply";

// The parts of the two networks' buttons inside the ring a click leaves around them, the same
// width for both, so one drawn joined can be compared with the other.
struct NetworkButtons {
  Box office;
  Box lounge;
};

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
  NetworkButtons network_buttons() {
    const Box office = place(kOfficeConnect);
    const Box lounge = place(kLoungeConnect);
    const int half = (office.y1 - office.y0) / 2 - 4;
    return {Box{office.x0 + 5, office.cy() - half, office.x1 - 5, office.cy() + half},
            Box{office.x0 + 5, lounge.cy() - half, office.x1 - 5, lounge.cy() + half}};
  }
};

// The Wi-Fi card's line under its Status row, where the pane says what came of a join.
constexpr Box kWifiLine{300, 316, 1245, 340};

// Another program's refresh reads slowly; meanwhile a person joins the open network. The refresh,
// whose reading began before the join, answers only after a reading that began after it: the pane
// draws Open Lounge joined and Office no longer, as NetworkManager has them.
TEST_F(WindowedNetworkJoins, AJoinDuringARefreshIsDrawnJoinedOnceTheRefreshLands) {
  ASSERT_NO_FATAL_FAILURE(wait_for_the_lists());
  const NetworkButtons buttons = network_buttons();
  const auto office_joined = rested_shot(buttons.office);
  const auto lounge_open = rested_shot(buttons.lounge);
  const auto status_before = shot(kWifiStatus);
  hold_next("-t -f CONNECTIVITY general", 4);
  Process refresh({ZORV_ACTION_BINARY, "invoke", "settings.section:network", "refresh"}, m_home.env());
  ASSERT_TRUE(refresh.wait_line("running", 10s)) << "the refresh never ran";
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(bin() / "holding"); }, 10s)) << calls();

  ASSERT_TRUE(click(kLoungeConnect));
  constexpr std::string_view kJoin = "device wifi connect Open Lounge\n";
  ASSERT_TRUE(eventually([&] { return calls().find(kJoin) != std::string::npos; }, 10s)) << calls();
  const auto outcome = refresh.wait_line("", 30s);
  ASSERT_TRUE(outcome) << "the refresh never ended";
  EXPECT_EQ(*outcome, "succeeded: Network list refreshed.");
  EXPECT_NE(logged_after(calls(), kJoin, "-f CONNECTIVITY general\n"), std::string::npos)
      << "the refresh answered on its reading from before the join\n" << calls();
  EXPECT_NE(file_text(bin() / "networks").find("*:Open Lounge:"), std::string::npos);

  // The focus leaves the button that was clicked, so both rows are drawn as they rest.
  ASSERT_TRUE(key(XK_Tab));
  EXPECT_TRUE(eventually([&] { return differing(office_joined, rested_shot(buttons.lounge)) == 0; }, 10s))
      << "Open Lounge is not drawn joined";
  EXPECT_EQ(differing(lounge_open, rested_shot(buttons.office)), 0u) << "Office is still drawn joined";
  EXPECT_GT(differing(status_before, shot(kWifiStatus)), 0u) << "the status still names Office";
}

// A join of the open network that NetworkManager takes its time with; meanwhile the person opens
// Bluetooth, then Network again. Once the join ended, the pane shown reads the lists again by
// itself and draws Open Lounge joined, and its line says what came of the join.
TEST_F(WindowedNetworkJoins, AJoinLeftForAnotherPaneIsDrawnJoinedWithItsLineOnceItEnds) {
  ASSERT_NO_FATAL_FAILURE(wait_for_the_lists());
  const NetworkButtons buttons = network_buttons();
  const auto office_joined = rested_shot(buttons.office);
  const auto no_line = rested_shot(kWifiLine);
  hold_next("*device wifi connect*", 8);
  ASSERT_TRUE(click(kLoungeConnect));
  const auto joining = Clock::now();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(bin() / "holding"); }, 10s)) << calls();
  ASSERT_TRUE(open_row("Bluetooth", kBluetoothRefresh)) << "Bluetooth never opened";
  ASSERT_TRUE(open_row("Network", kWifi));
  ASSERT_LT(Clock::now() - joining, 6s) << "the join may have ended before the pane was opened again";

  EXPECT_TRUE(eventually([&] { return differing(office_joined, rested_shot(buttons.lounge)) == 0; }, 20s))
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
  ASSERT_TRUE(wheel(kHotspotNotches));
  ASSERT_TRUE(win().holding(kHotspotSwitch, "off"));
  const Box hotspot = place(kHotspotSwitch);
  const auto off = rested_shot(hotspot);
  ASSERT_TRUE(click(kHotspotPassword));
  ASSERT_TRUE(type("hotspotpass1"));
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
    ASSERT_TRUE(click(kApplyHotspot));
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
    // The start ends with its last call: the up, which answers once held `kHeld` from its stamp,
    // or the state it read after the up failed.
    const std::string log = calls();
    const double up_answered = last_log_stamp_of(log, "connection up uuid 3333-cccc") + static_cast<double>(kHeld.count());
    const double start_ended = std::max(last_log_stamp(log), up_answered);
    ASSERT_TRUE(outcome) << "enable-hotspot never ended";
    if (round.failure == nullptr) {
      EXPECT_EQ(*outcome, "succeeded: hotspot enabled.");
    } else {
      EXPECT_TRUE(outcome->starts_with("failed: Hotspot failed: ")) << *outcome;
      EXPECT_NE(outcome->find(round.failure), std::string::npos) << *outcome;
    }
    EXPECT_GE(answered - up_began, kHeld - 500ms) << "answered before the start ended";
    EXPECT_LT(answered_at - start_ended, 1.0) << "answered more than a second after the start ended\n" << log;

    std::this_thread::sleep_until(answered + 1s);
    const auto refreshed = m_home.action({"invoke", "settings.section:network", "refresh"}, 30s);
    EXPECT_EQ(lines_of(refreshed.out), (std::vector<std::string>{"running", "succeeded: Network list refreshed."}))
        << refreshed.out;
    EXPECT_GT(differing(off, rested_shot(hotspot)), 0u) << "the hotspot's switch is not drawn on";
  }
}

// Device availability's role list.
constexpr std::string_view kRole = "device_mesh.role";

// The role saved, the window scrolled with the wheel to the card that holds it, then another tool
// leaves relay.toml half written and a relay change fails: the card still draws the role it read,
// in the same place, and right under it the relay configuration's line offers its Refresh.
// Started again over the broken file, the pane offers that Refresh again, and no role it did not
// read.
TEST_F(WindowedDevicesSync, ARoleReadBeforeStaysDrawnWithWhyBesideItOnceTheFileNoLongerReads) {
  const std::string refresh = "device_mesh.relay.refresh";
  const auto saved = m_home.action({"invoke", "settings.section:devices_sync", "role", "choice=Always-on server", "--confirm"});
  ASSERT_NE(saved.out.find("succeeded: Device & Sync settings saved on this device"), std::string::npos) << saved.out;
  // Down to "Device availability", its role list halfway down the window.
  constexpr int kToAvailability = 30;
  ASSERT_TRUE(wheel(kToAvailability));
  ASSERT_TRUE(win().holding(kRole, "Always-on server")) << "the pane does not draw the role it saved";
  const auto role_at = win().place(kRole);
  ASSERT_TRUE(role_at);
  EXPECT_FALSE(win().place(refresh)) << "a Refresh offered over a file that reads";

  { std::ofstream(relay_file(), std::ios::app) << "role = [broken\n"; }
  const auto failed = m_home.action({"invoke", "settings.section:devices_sync", "compute", "value=true"});
  EXPECT_NE(failed.out.find("failed: Not saved: the relay configuration could not be read: "), std::string::npos)
      << failed.out;
  ASSERT_TRUE(win().showing(refresh, 6s)) << "nothing in view offers to read the file again";
  // The role list is drawn as before, where it was, with the line and its Refresh right under it.
  EXPECT_EQ(win().value(kRole), "Always-on server") << "the role read before is no longer drawn";
  const auto role_now = win().place(kRole);
  ASSERT_TRUE(role_now);
  EXPECT_EQ(role_now->y0, role_at->y0) << "the role list moved";
  EXPECT_EQ(role_now->y1, role_at->y1) << "the role list moved";
  const auto refresh_at = win().place(refresh);
  ASSERT_TRUE(refresh_at);
  EXPECT_GE(refresh_at->y0, role_at->y1 - 1);
  EXPECT_LT(refresh_at->y1, role_at->y1 + 120) << "the Refresh is drawn far from the role";

  restart_settings();
  ASSERT_TRUE(wheel(kToAvailability));
  EXPECT_TRUE(win().showing(refresh, 10s)) << "a start over the broken file does not offer to read it again";
  EXPECT_NE(win().value(kRole), "Always-on server") << "a start over the broken file holds the role it cannot read";
}

// The Printers pane on the machine's print scheduler, with a driverless printer announced on the
// loopback of a network namespace of the test's own. The X server and the window start inside
// that namespace, where the printer can be found.
class WindowedPrinters : public WindowedSettings {
 protected:
  void SetUp() override {}
  [[nodiscard]] Env more_env() const override { return m_env; }
  [[nodiscard]] std::vector<std::string> start_args() const override { return {"settings.section:printers"}; }

  // How far down from `was` the window draws `name` (a shot of `was`) now, searching the column of
  // names from the top of the pane; none when it draws it nowhere there.
  std::optional<int> moved_by(const std::vector<unsigned long>& name, const Box& was) {
    const Box column{was.x0, 100, was.x1, 780};
    const int w = was.x1 - was.x0;
    const int h = was.y1 - was.y0;
    const auto px = shot(column);
    for (int y = 0; y + h <= column.y1 - column.y0; ++y) {
      bool same = true;
      for (int row = 0; row < h && same; ++row) {
        same = std::equal(name.begin() + row * w, name.begin() + (row + 1) * w, px.begin() + (y + row) * w);
      }
      if (same) return column.y0 + y - was.y0;
    }
    return std::nullopt;
  }

  Env m_env;
};

// The Printers pane: "Find printers", the found printer's "Add" (named by the printer's key), and
// Office_Test's "Make default" and "Pause".
constexpr std::string_view kFindPrinters = "settings.printers.discover";
// (The found printer's "Add" is named by the printer's address, which the test cannot know.)
constexpr std::string_view kAddFound = "settings.printers.add.";
constexpr std::string_view kOfficeMakeDefault = "settings.printers.default.office_test";
constexpr std::string_view kOfficePause = "settings.printers.enabled.office_test";
// The line the Printers card keeps for its reading, and the line Office_Test's row keeps for what
// its last change left to say.
constexpr Box kPrintersLine{304, 168, 1240, 188};
constexpr Box kOfficeLine{304, 366, 1240, 386};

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

    // The print service may still be being chosen: the search is asked for again until it lists.
    std::optional<std::string> add_found;
    ASSERT_TRUE(eventually(
        [&] {
          EXPECT_TRUE(click(kFindPrinters));
          add_found = win().named(kAddFound, 10s);
          return add_found.has_value();
        },
        60s))
        << "the pane never listed the printer it found";
    ASSERT_TRUE(point_at(kRestX, kRestY));
    const Box add_box = place(*add_found);
    // Inside the button's border, where a focus ring never draws, and the found printer's name
    // at the start of its row.
    const Box add_inside{add_box.x0 + 5, add_box.y0 + 3, add_box.x1 - 5, add_box.y1 - 3};
    const Box name_box{300, add_box.cy() - 11, 420, add_box.cy() + 11};
    const auto name = shot(name_box);
    const auto add = shot(add_inside);
    ASSERT_EQ(queues().find("Office_Printer_2"), std::string::npos) << queues();

    ASSERT_TRUE(click(*add_found));
    EXPECT_TRUE(eventually([&] { return queues().find("device for Office_Printer_2: ipps://") != std::string::npos; }, 30s))
        << queues();
    std::optional<int> down;
    EXPECT_TRUE(eventually(
        [&] {
          down = moved_by(name, name_box);
          return down && *down > 0;
        },
        20s))
        << "the found printer's row did not move below the new queue";
    ASSERT_TRUE(down.has_value()) << "the found printer is no longer drawn";
    EXPECT_TRUE(win().gone(*add_found)) << "the found printer still offers Add";
    ASSERT_TRUE(point_at(kRestX, kRestY));
    down = moved_by(name, name_box);
    ASSERT_TRUE(down.has_value()) << "the found printer is no longer drawn";
    const Box add_now{add_inside.x0, add_inside.y0 + *down, add_inside.x1, add_inside.y1 + *down};
    EXPECT_GT(differing(add, shot(add_now)), add.size() / 4) << "the found printer still draws Add";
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
  ASSERT_TRUE(win().showing(kOfficeMakeDefault, 30s)) << "Office_Test's row is never drawn";
  ASSERT_TRUE(point_at(kRestX, kRestY));
  ASSERT_FALSE(drawn(kOfficeLine)) << "Office_Test's row has something to say before the click";
  // Office_Test's state's badge, left of its buttons, where the badge moves once "Pause" gives way
  // to the wider "Resume".
  const Box make_default = place(kOfficeMakeDefault);
  const Box badge{make_default.x0 - 90, make_default.y0 + 2, make_default.x0 + 10, make_default.y1 - 2};
  const auto ready = shot(badge);

  cupsd.signal(SIGSTOP);
  ASSERT_TRUE(click(kOfficeMakeDefault));
  ASSERT_TRUE(point_at(kRestX, kRestY));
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
  EXPECT_EQ(cupsd.tool({"lpstat", "-d"}).find("Office_Test"), std::string::npos) << "the scheduler made it the default";
  EXPECT_EQ(differing(failed, shot(kOfficeLine)), 0U) << "the reading after the scheduler answered took the line away";

  cupsd.signal(SIGSTOP);
  ASSERT_TRUE(click(kOfficePause));
  ASSERT_TRUE(point_at(kRestX, kRestY));
  ASSERT_TRUE(eventually([&] { return shows_danger(shot(kOfficeLine)) && differing(failed, shot(kOfficeLine)) > 0; }, 25s))
      << "Office_Test's row never said why the pause failed";
  cupsd.signal(SIGCONT);
  EXPECT_TRUE(eventually([&] { return cupsd.tool({"lpstat", "-p", "Office_Test"}).find("disabled") != std::string::npos; }, 10s))
      << "the scheduler never carried the pause out";
  EXPECT_TRUE(eventually([&] { return differing(ready, shot(badge)) > 0; }, 30s)) << "Office_Test is never drawn paused";
  EXPECT_TRUE(eventually([&] { return !drawn(kOfficeLine); }, 10s)) << "the row is read paused and still says it could not pause";
}

}  // namespace window_test
}  // namespace e2e
