// Starts the Settings program in a real window on a virtual X server (Xvfb, on a display it
// picks itself) and reports the time from the start to the mapped window and to its first drawn
// frame, and the resident memory 3 s after the start, with whether a GL driver was loaded.
//   bench_window_start [program]   (default: the program built beside it)
// Arguments of the benchmark runner (--benchmark_...) are ignored.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kMeasureAfter = 3s;

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env, int stdout_fd) {
  std::vector<std::string> env_store = extra_env;
  for (char** e = environ; *e != nullptr; ++e) env_store.emplace_back(*e);  // the first of a name wins
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (auto& e : env_store) env.push_back(e.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(20ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Starts Xvfb on a free display; the display's name, or none.
std::optional<std::string> start_xvfb(pid_t& pid) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  pid = spawn({"Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}, {}, fds[1]);
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  char c = 0;
  while (pid > 0 && poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  close(fds[0]);
  if (number.empty()) return std::nullopt;
  return ":" + number;
}

long resident_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

bool gl_loaded(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  const std::regex gl(R"(/libGL[A-Za-z]*\.so|/libEGL|/libLLVM|/dri/|_dri\.so|libgallium)");
  for (std::string line; std::getline(maps, line);) {
    if (std::regex_search(line, gl)) return true;
  }
  return false;
}

// True once the window's top left corner (where the search field is) shows more than one
// colour; a frame is presented whole, so that corner stands for all of it.
bool drawn(Display* d, Window w) {
  XWindowAttributes a{};
  if (XGetWindowAttributes(d, w, &a) == 0 || a.width < 2 || a.height < 2) return false;
  const int width = std::min(a.width, 256);
  const int height = std::min(a.height, 128);
  XImage* img = XGetImage(d, w, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (img == nullptr) return false;
  const unsigned long first = XGetPixel(img, 0, 0);
  bool varied = false;
  for (int y = 0; y < height && !varied; ++y) {
    for (int x = 0; x < width && !varied; ++x) varied = XGetPixel(img, x, y) != first;
  }
  XDestroyImage(img);
  return varied;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = ZORV_SETTINGS_EXE;
  if (argc > 1 && std::string(argv[1]).rfind("--", 0) != 0) program = argv[1];

  pid_t xvfb = -1;
  const auto display_name = start_xvfb(xvfb);
  if (!display_name) {
    std::fprintf(stderr, "window_start: Xvfb did not start (is it installed?)\n");
    stop(xvfb);
    return 1;
  }
  Display* d = nullptr;
  for (int i = 0; i < 200 && d == nullptr; ++i) {
    d = XOpenDisplay(display_name->c_str());
    if (d == nullptr) std::this_thread::sleep_for(25ms);
  }
  if (d == nullptr) {
    std::fprintf(stderr, "window_start: cannot open %s\n", display_name->c_str());
    stop(xvfb);
    return 1;
  }
  // Every window mapped on the display is reported to us, so the time is the server's, not a poll's.
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  // A window may go between its event and our look at it.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  XSync(d, False);

  std::string home = (std::filesystem::temp_directory_path() / "zorv-window-start-XXXXXX").string();
  if (mkdtemp(home.data()) == nullptr) return 1;
  std::filesystem::create_directories(home + "/runtime");
  std::filesystem::permissions(home + "/runtime", std::filesystem::perms::owner_all);
  const auto start = Clock::now();
  const pid_t app = spawn({program},
                          {"HOME=" + home, "XDG_RUNTIME_DIR=" + home + "/runtime", "XDG_CONFIG_HOME=" + home + "/config",
                           "XDG_STATE_HOME=" + home + "/state", "XDG_DATA_HOME=" + home + "/data",
                           "XDG_CACHE_HOME=" + home + "/cache", "ZORV_SIM_DEVICE=" + home + "/device.json",
                           "DISPLAY=" + *display_name, "SDL_VIDEODRIVER=x11"},
                          -1);
  int status = 0;
  // SDL may map a window and replace it (it does so to switch a window to OpenGL): the window
  // that counts is the one that shows the first frame, mapped when it was mapped.
  std::map<Window, Clock::duration> shown;
  std::optional<Clock::duration> mapped;
  std::optional<Clock::duration> first_frame;
  while (!first_frame && Clock::now() - start < 10s) {
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == MapNotify) shown[e.xmap.window] = Clock::now() - start;
      if (e.type == UnmapNotify) shown.erase(e.xunmap.window);
      if (e.type == DestroyNotify) shown.erase(e.xdestroywindow.window);
    }
    for (const auto& [window, at] : shown) {
      if (drawn(d, window)) {
        first_frame = Clock::now() - start;
        mapped = at;
        break;
      }
    }
    if (!first_frame) std::this_thread::sleep_for(5ms);
  }
  if (Clock::now() - start < kMeasureAfter) std::this_thread::sleep_for(kMeasureAfter - (Clock::now() - start));
  const long rss = resident_kb(app);
  const bool gl = gl_loaded(app);
  auto ms = [](Clock::duration t) { return std::chrono::duration_cast<std::chrono::milliseconds>(t).count(); };
  if (!mapped || !first_frame || rss < 0) {
    std::fprintf(stderr, "window_start: %s drew no window within 10 s\n", program.c_str());
    status = 1;
  } else {
    std::printf("window mapped after:  %lld ms\n", static_cast<long long>(ms(*mapped)));
    std::printf("first frame after:    %lld ms\n", static_cast<long long>(ms(*first_frame)));
    std::printf("resident after 3 s:   %ld MB (%ld kB)\n", rss / 1024, rss);
    std::printf("GL driver loaded:     %s\n", gl ? "yes" : "no");
  }
  stop(app);
  XCloseDisplay(d);
  stop(xvfb);
  std::filesystem::remove_all(home);
  return status;
}
