// The Settings program in a window on a virtual X server (Xvfb) that goes away: the program ends
// with it within a second, says so in one line, leaves no socket behind, and a start on another
// X server made at that moment opens its own window on the pane it names.
// gtest first: the X headers define macros (None, Bool) that its own names would run into.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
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
#include <utility>
#include <vector>

#include "harness/peer_guard.hpp"
#include "nmcli_stand_in.hpp"
#include "os_actions/testing/bus_standins.hpp"
#include "os_actions/testing/private_bus.hpp"
#include "serving.hpp"
#include "settings_home.hpp"
#include "program_window.hpp"

namespace e2e {
namespace display_loss_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zorv_ui::testing::x11::Box;
using zorv_ui::testing::x11::differing;

constexpr const char* kWindowTitle = "Settings";
constexpr std::string_view kLostPrefix = "Settings lost its display (X connection to ";
constexpr std::string_view kLostSuffix = " broken): ending";
// What the X library itself says when it ends a program for a lost server.
constexpr std::string_view kLibraryLine = "explicit kill or server shutdown";
constexpr Box kContent{280, 0, 1280, 800};
// The Network pane's Wi-Fi switch, to tell the pane is shown.
constexpr std::string_view kWifi = "network.wifi";

// An X server of the test's own, on a display it picks itself, and a connection to it.
struct XServer {
  std::unique_ptr<Process> server;
  std::string name;
  Display* display = nullptr;

  [[nodiscard]] bool start(const fs::path& xvfb) {
    server = std::make_unique<Process>(
        std::vector<std::string>{xvfb.string(), "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
        Env{});
    const auto number = server->wait_line("", 10s);
    if (!number || number->empty()) return false;
    name = ":" + *number;
    // A window looked at before it is mapped answers with an error; the look is then tried again
    // (Xlib's own handler would end the test).
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    return eventually([&] { return (display = XOpenDisplay(name.c_str())) != nullptr; }, 10s);
  }
  // The server goes away at once, as a crashed one does.
  void kill() {
    // The test's own connection goes first: the X library ends a program whose server is gone.
    if (display != nullptr) XCloseDisplay(std::exchange(display, nullptr));
    server->signal(SIGKILL);
  }
  ~XServer() {
    if (display != nullptr) XCloseDisplay(display);
  }
};

// The program's window on `x`, found by its title, and its window report.
struct ShownWindow {
  Display* display;
  std::filesystem::path report;
  std::unique_ptr<ProgramWindow> window;

  [[nodiscard]] bool appears() {
    Window found = 0;
    const bool there = eventually(
        [&] {
          found = zorv_ui::testing::x11::find_window(display, DefaultRootWindow(display), kWindowTitle);
          return found != 0;
        },
        20s);
    if (there) window = std::make_unique<ProgramWindow>(display, found, report);
    return there;
  }
};

// `report`: where the program writes its window report.
Env window_env(const SettingsHome& home, const std::string& display, const fs::path& report, const Env& more = {}) {
  // The window system's libraries keep allocations for the life of the process; leaks are checked headless.
  Env env{{"DISPLAY", display}, {"SDL_VIDEODRIVER", "x11"}, {"ASAN_OPTIONS", "detect_leaks=0"}};
  for (auto& entry : report_env(report)) env.push_back(std::move(entry));
  env.insert(env.end(), more.begin(), more.end());
  for (const auto& entry : home.env()) {
    if (std::ranges::none_of(env, [&](const auto& given) { return given.first == entry.first; })) env.push_back(entry);
  }
  return env;
}

struct Loss {
  std::string name;
  std::string shown;          // the section the window shows when its server goes
  bool wired_request = false;  // `disable-wired` waits on a frozen nmcli meanwhile
  bool sigterm = false;        // SIGTERM follows the server's end within 10 ms
};

TEST(DisplayLoss, TheProgramEndsWithItsXServerAndAStartElsewhereOpensItsWindow) {
  const auto xvfb = harness::find_tool("Xvfb");
  ZORV_REQUIRE_PEER(xvfb, xvfb.error());
  const std::vector<Loss> table = {
      {"Sound shown", "settings.section:sound"},
      {"Displays shown", "settings.section:displays"},
      {"Printers shown", "settings.section:printers"},
      {"Network shown, a wired change waiting on a frozen nmcli", "settings.section:network", true},
      {"Sound shown, SIGTERM as the server goes", "settings.section:sound", false, true},
  };
  for (const Loss& loss : table) {
    SCOPED_TRACE(loss.name);
    SettingsHome home;
    const fs::path bin = home.dir() / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "nmcli") << kNmcliStandIn;
    fs::permissions(bin / "nmcli", fs::perms::owner_all);
    std::ofstream(bin / "wifi") << "enabled\n";
    XServer first_x;
    XServer second_x;
    ASSERT_TRUE(first_x.start(*xvfb)) << "the first Xvfb did not come up";
    ASSERT_TRUE(second_x.start(*xvfb)) << "the second Xvfb did not come up";

    const fs::path first_log = home.dir() / "first.log";
    ShownWindow first_window{first_x.display, home.dir() / "first-report.json"};
    Process first({ZORV_SETTINGS_BINARY, loss.shown},
                  window_env(home, first_x.name, first_window.report, home.standins(bin)), first_log.string());
    ASSERT_TRUE(home.wait_for_socket(first)) << file_text(first_log);
    ASSERT_TRUE(first_window.appears()) << "no window titled " << kWindowTitle;
    ASSERT_TRUE(first_window.window->shown(20s)) << "the window never showed its first frame";

    std::unique_ptr<Process> wired;
    if (loss.wired_request) {
      const auto loaded = home.action({"invoke", "settings.section:network", "refresh"});
      ASSERT_EQ(loaded.status, 0) << loaded.out;
      { std::ofstream frozen(bin / "frozen"); }
      wired = std::make_unique<Process>(
          std::vector<std::string>{ZORV_ACTION_BINARY, "invoke", "settings.section:network", "disable-wired"},
          home.env());
      ASSERT_TRUE(wired->wait_line("running", 10s)) << "the wired change never ran";
    }

    // The socket the first program serves, told apart from one the second start may bind later.
    struct stat served {};
    ASSERT_EQ(::stat(home.socket().c_str(), &served), 0);
    first_x.kill();
    const auto killed = Clock::now();
    if (loss.sigterm) {
      std::this_thread::sleep_for(5ms);
      first.signal(SIGTERM);
    }
    // The start on the other server is made at once, while the first program may still be ending.
    const fs::path second_log = home.dir() / "second.log";
    ShownWindow second_window{second_x.display, home.dir() / "second-report.json"};
    Process second({ZORV_SETTINGS_BINARY, "settings.section:network"},
                   window_env(home, second_x.name, second_window.report), second_log.string());

    // The bound is on the program's own end, which it says in its last line: what the system then
    // takes to reclaim a sanitizer build's memory is the system's.
    const bool ending = eventually([&] { return file_text(first_log).find("lost its display") != std::string::npos; }, 10s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed);
    const auto status = first.wait_exit(10s);
    const std::string said = file_text(first_log);
    ASSERT_TRUE(ending && status) << "the program outlived its X server by 10 s:\n" << said;
    EXPECT_LT(took, 1000ms) << "the program said it ends " << took.count() << " ms after its X server";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << describe_end(status) << "\n" << said;
    std::vector<std::string> lost;
    std::stringstream lines(said);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("lost its display") != std::string::npos) lost.push_back(line);
    }
    ASSERT_EQ(lost.size(), 1u) << said;
    EXPECT_EQ(lost[0], std::string(kLostPrefix) + first_x.name + std::string(kLostSuffix));
    EXPECT_EQ(said.find(kLibraryLine), std::string::npos) << said;
    struct stat now {};
    const bool same_socket = ::stat(home.socket().c_str(), &now) == 0 && now.st_ino == served.st_ino;
    EXPECT_FALSE(same_socket) << "the program left its socket behind";

    // The second start reached no one or the lock came free: either way a window shows Network.
    ASSERT_TRUE(second_window.appears()) << "the second start opened no window:\n" << file_text(second_log);
    ProgramWindow& shown = *second_window.window;
    ASSERT_TRUE(shown.showing(kWifi, 20s)) << "the second start's window does not show Network";
    EXPECT_FALSE(second.wait_exit(0ms)) << file_text(second_log);
    EXPECT_TRUE(fs::exists(home.socket())) << "the second start does not serve";
    const auto network = shown.shot(kContent);
    // A click on the Network row shows the pane it showed.
    ASSERT_TRUE(shown.click("Network"));
    EXPECT_TRUE(shown.showing(kWifi)) << "the Network row does not show Network";
    EXPECT_LT(differing(network, shown.shot(kContent)), network.size() / 20)
        << "the second start's window does not show Network";

    second.signal(SIGTERM);
    const auto second_status = second.wait_exit(20s);
    EXPECT_TRUE(second_status && WIFEXITED(*second_status) && WEXITSTATUS(*second_status) == 0)
        << describe_end(second_status) << "\n" << file_text(second_log);
    EXPECT_FALSE(fs::exists(home.socket())) << "the socket stayed after the second program ended";
  }
}

// What the program holds outside itself goes with it when its display goes: the discovery child
// it started on the machine's BlueZ (here a stand-in on a private system bus), and the socket of
// the simulated synced-storage service it serves.
TEST(DisplayLoss, NothingTheProgramStartedOutlivesItsDisplay) {
  const auto xvfb = harness::find_tool("Xvfb");
  ZORV_REQUIRE_PEER(xvfb, xvfb.error());
  ZORV_REQUIRE_PEER(fs::exists("/usr/bin/bluetoothctl"), "bluez is not installed (no bluetoothctl)");
  constexpr const char* kMouse = "/org/bluez/hci0/dev_AA_BB_CC_00_00_02";
  for (const bool bluetooth : {true, false}) {
    SCOPED_TRACE(bluetooth ? "discovering on BlueZ" : "Storage shown on the simulated device");
    SettingsHome home;
    os_actions::testing::BluezStandin bluez{{{.path = kMouse, .address = "AA:BB:CC:00:00:02", .alias = "Travel Mouse"}}};
    std::unique_ptr<os_actions::testing::PrivateBus> bus;
    std::unique_ptr<os_actions::testing::BusService> service;
    Env more;
    if (bluetooth) {
      auto started = os_actions::testing::PrivateBus::start();
      ZORV_REQUIRE_PEER(started, started.error());
      bus = std::move(*started);
      auto served = os_actions::testing::BusService::start(bus->address(), [&](sd_bus* b) { return bluez.serve_on(b); });
      ASSERT_TRUE(served) << served.error();
      service = std::move(*served);
      more = home.machine_services(bus->address());
    }
    XServer x;
    ASSERT_TRUE(x.start(*xvfb)) << "Xvfb did not come up";
    const fs::path log = home.dir() / "program.log";
    ShownWindow window{x.display, home.dir() / "report.json"};
    Process program({ZORV_SETTINGS_BINARY, bluetooth ? "settings.section:bluetooth" : "settings.section:storage"},
                    window_env(home, x.name, window.report, more), log.string());
    ASSERT_TRUE(home.wait_for_socket(program)) << file_text(log);
    ASSERT_TRUE(window.appears()) << "no window titled " << kWindowTitle;

    const fs::path storage_socket = home.dir() / "runtime" / "zorv" / "fs-storage.sock";
    std::vector<pid_t> children;
    if (bluetooth) {
      ASSERT_TRUE(eventually([&] { return home.action({"list"}).out.find(kMouse) != std::string::npos; }, 20s));
      const auto scan = home.action({"invoke", "settings.section:bluetooth", "scan"});
      ASSERT_NE(scan.out.find("succeeded: Bluetooth discovery started."), std::string::npos) << scan.out;
      ASSERT_TRUE(eventually([&] { return bluez.discovering(); }, 10s)) << "bluetoothctl never asked";
      children = children_named(program.pid(), "bluetoothctl");
      ASSERT_EQ(children.size(), 1u);
    } else {
      ASSERT_TRUE(eventually([&] { return fs::exists(storage_socket); }, 20s)) << file_text(log);
    }

    x.kill();
    ASSERT_TRUE(program.wait_exit(10s)) << "the program outlived its X server:\n" << file_text(log);
    if (bluetooth) {
      EXPECT_TRUE(eventually([&] { return !still_runs(children[0]); }, 1s)) << "the discovery child outlived the program";
      EXPECT_TRUE(eventually([&] { return !bluez.discovering(); }, 10s));
    } else {
      EXPECT_FALSE(fs::exists(storage_socket)) << "the storage service's socket was left behind";
    }
  }
}

}  // namespace display_loss_test
}  // namespace e2e
