// The window backend against a real X server: a virtual one (Xvfb) started for the test, the
// sample program in it, and input sent to its window through the X protocol, as a window
// manager or another client would. Skipped where Xvfb is not installed.
#include <gtest/gtest.h>

// Before the X headers, whose macros would rewrite its names.
#include "zorv_ui/launch/window_report.hpp"

#include "zorv_ui/testing/x11.hpp"
#include "harness/peer_guard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace platform_sdl_window_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A child process with its stdout readable line by line; killed and reaped when dropped.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env, bool capture) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The given variables replace inherited ones of the same name (the first match wins).
    std::vector<std::string> env_store = extra_env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      const auto name = entry.substr(0, entry.find('=') + 1);
      const bool replaced = std::any_of(extra_env.begin(), extra_env.end(),
                                        [&](const std::string& x) { return x.rfind(name, 0) == 0; });
      if (!replaced) env_store.emplace_back(entry);
    }
    std::vector<char*> env;
    for (auto& e : env_store) env.push_back(e.data());
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int fds[2] = {-1, -1};
    if (capture) {
      if (pipe(fds) != 0) return;
      posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
      posix_spawn_file_actions_addclose(&actions, fds[0]);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), env.data()) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (capture) {
      close(fds[1]);
      m_out = fds[0];
    }
  }
  ~Child() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) close(m_out);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  [[nodiscard]] pid_t pid() const { return m_pid; }

  // The next line starting with `prefix`, or none after `timeout`.
  std::optional<std::string> wait_line(const std::string& prefix, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    for (;;) {
      for (std::size_t nl; (nl = m_buffer.find('\n')) != std::string::npos;) {
        std::string line = m_buffer.substr(0, nl);
        m_buffer.erase(0, nl + 1);
        m_lines.push_back(line);
        if (line.rfind(prefix, 0) == 0) return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0 || m_out < 0) return std::nullopt;
      pollfd p{m_out, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[512];
      const ssize_t n = read(m_out, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }
  [[nodiscard]] const std::vector<std::string>& lines() const { return m_lines; }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_buffer;
  std::vector<std::string> m_lines;
};

using zorv_ui::testing::x11::Box;
using zorv_ui::testing::x11::cpu_ticks;
using zorv_ui::testing::x11::differing;
using zorv_ui::testing::x11::find_window;

// "ready search x0 y0 x1 y1 toggle x0 y0 x1 y1 slider ..."
std::optional<Box> box_after(const std::string& line, const std::string& name) {
  std::stringstream in(line);
  std::string word;
  while (in >> word) {
    if (word == name) {
      Box b;
      in >> b.x0 >> b.y0 >> b.x1 >> b.y1;
      return b;
    }
  }
  return std::nullopt;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto xvfb = harness::find_tool("Xvfb");
    ZORV_REQUIRE_PEER(xvfb, xvfb.error());
    // Xvfb picks a free display itself and says which on its stdout, so parallel tests never
    // race for one.
    m_server = std::make_unique<Child>(
        std::vector<std::string>{xvfb->string(), "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
        std::vector<std::string>{}, true);
    const auto number = m_server->wait_line("", 10s);
    ASSERT_TRUE(number.has_value() && !number->empty()) << "Xvfb did not say which display it took";
    m_display_name = ":" + *number;
    const auto end = Clock::now() + 10s;
    while (m_display == nullptr && Clock::now() < end) {
      m_display = XOpenDisplay(m_display_name.c_str());
      if (m_display == nullptr) std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(m_display, nullptr) << "Xvfb did not come up on " << m_display_name;
  }

  void TearDown() override {
    m_sample.reset();
    if (m_display != nullptr) XCloseDisplay(m_display);
    m_server.reset();
    std::error_code ec;
    if (!m_report_dir.empty()) std::filesystem::remove_all(m_report_dir, ec);
  }

  // Waits until the sample showed a frame after it took `presses` presses and releases in all:
  // what the window shows then is what it drew for them.
  bool drew_after_clicks(std::uint64_t presses) {
    const auto end = Clock::now() + 5s;
    while (Clock::now() < end) {
      std::ifstream in(m_report_dir / "report.json");
      const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      if (const auto r = base::json::from_text<zorv_ui::launch::WindowReport>(text);
          r && r->taken.presses >= presses && r->taken.releases >= presses) {
        return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Starts the sample and waits for its first frame and its window.
  std::string start_sample() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zorv-sample-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) m_report_dir = tmpl;
    m_sample = std::make_unique<Child>(
        std::vector<std::string>{ZORV_WINDOW_SAMPLE},
        std::vector<std::string>{"DISPLAY=" + m_display_name, "SDL_VIDEODRIVER=x11", "ASAN_OPTIONS=detect_leaks=0",
                                 std::string(zorv_ui::launch::kWindowReportVariable) + "=" +
                                     (m_report_dir / "report.json").string()},
        true);
    auto ready = m_sample->wait_line("ready", 20s);
    if (!ready) return {};
    const auto end = Clock::now() + 5s;
    while (m_window == 0 && Clock::now() < end) {
      m_window = find_window(m_display, DefaultRootWindow(m_display), "zorv-ui-sample");
      if (m_window == 0) std::this_thread::sleep_for(50ms);
    }
    return *ready;
  }

  std::vector<unsigned long> shot(const Box& b) { return zorv_ui::testing::x11::shot(m_display, m_window, b); }
  void click(int x, int y) { zorv_ui::testing::x11::click(m_display, m_window, x, y); }
  void key(KeySym sym) { zorv_ui::testing::x11::key(m_display, m_window, sym); }

  std::string m_display_name;
  std::filesystem::path m_report_dir;  // where the sample writes its window report
  std::unique_ptr<Child> m_server;
  std::unique_ptr<Child> m_sample;
  Display* m_display = nullptr;
  Window m_window = 0;
};

TEST_F(WindowTest, ClickAndKeysChangeTheRunningWindow) {
  const std::string ready = start_sample();
  ASSERT_FALSE(ready.empty()) << "the sample never drew its first frame";
  ASSERT_NE(m_window, 0U);
  const auto toggle = box_after(ready, "toggle");
  const auto search = box_after(ready, "search");
  ASSERT_TRUE(toggle && search);
  // A worker thread's publication woke the sleeping loop.
  EXPECT_TRUE(m_sample->wait_line("woken", 5s).has_value());

  const auto before = shot(*toggle);
  ASSERT_FALSE(before.empty());
  click(toggle->cx(), toggle->cy());
  ASSERT_TRUE(m_sample->wait_line("toggle on", 5s).has_value());
  ASSERT_TRUE(drew_after_clicks(1)) << "the sample drew no frame after the click";
  const auto after = shot(*toggle);
  EXPECT_GT(differing(before, after), before.size() / 10) << "the switch looks the same after the click";

  // The click focused the switch; Space flips it back.
  key(XK_space);
  EXPECT_TRUE(m_sample->wait_line("toggle off", 5s).has_value());

  // Typing into the search field.
  XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
  click(search->cx(), search->cy());
  for (KeySym k : {XK_w, XK_i, XK_f, XK_i}) key(k);
  EXPECT_TRUE(m_sample->wait_line("search wifi", 5s).has_value());
  key(XK_BackSpace);
  EXPECT_TRUE(m_sample->wait_line("search wif", 5s).has_value());

  // Dragging the slider to its right end, then keys while it has the focus.
  const auto slider = box_after(ready, "slider");
  ASSERT_TRUE(slider.has_value());
  click(slider->x1 - 1, slider->cy());
  EXPECT_TRUE(m_sample->wait_line("slider 1.00", 5s).has_value());
  key(XK_Home);
  EXPECT_TRUE(m_sample->wait_line("slider 0.00", 5s).has_value());

  // Tab on to the dropdown; Space opens it, Down moves, Enter chooses.
  key(XK_Tab);
  key(XK_space);
  key(XK_Down);
  key(XK_Return);
  EXPECT_TRUE(m_sample->wait_line("dropdown Light", 5s).has_value());
}

TEST_F(WindowTest, AnIdleWindowUsesNoCpu) {
  const std::string ready = start_sample();
  ASSERT_FALSE(ready.empty());
  ASSERT_TRUE(m_sample->wait_line("woken", 5s).has_value());
  std::this_thread::sleep_for(1s);
  const long hz = sysconf(_SC_CLK_TCK);
  const long t0 = cpu_ticks(m_sample->pid());
  std::this_thread::sleep_for(5s);
  const long used = cpu_ticks(m_sample->pid()) - t0;
  std::cout << "idle CPU over 5 s: " << used << " ticks of " << hz * 5 << "\n";
  // Below 1 % of five seconds.
  EXPECT_LT(used, hz * 5 / 100) << used << " ticks of CPU in 5 s at rest";
}

}  // namespace platform_sdl_window_test
