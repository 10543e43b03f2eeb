// Starts the Settings program in a real window on a virtual X server (Xvfb at 1280×800, on a
// display it picks itself), each time in a fresh home, five times with a simulated device named
// and five times without, and reports the median time from the start to the mapped window and to
// its first drawn frame, the resident memory 3 s after each start (median and every run) and the ten largest
// mappings of the median start. Then it opens each pane through zorv-action, in the window and in
// a headless serving program that writes its frames, leaves it 3 s and reports the CPU ticks of
// each program and the frames the headless one wrote in the next 5 s.
//   bench_window_start [program [zorv-action]] [--no-panes]
//   (default: the programs built beside it; arguments of the benchmark runner are ignored)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kMeasureAfter = 3s;
constexpr int kRuns = 5;
// The project's figure for the program's resident memory, with or without a simulated device.
constexpr long kResidentLimitMb = 40;
constexpr auto kPaneSettle = 3s;
constexpr auto kPaneWatch = 5s;
constexpr std::size_t kTopMappings = 10;
constexpr const char* kScreen = "1280x800x24";
constexpr std::string_view kSectionPrefix = "settings.section:";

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

// Runs a command to its end (at most 20 s) and returns its status and standard output.
std::pair<int, std::string> run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int fds[2];
  if (pipe(fds) != 0) return {-1, {}};
  const pid_t pid = spawn(argv, env, fds[1]);
  close(fds[1]);
  std::string out;
  const auto deadline = Clock::now() + 20s;
  pollfd p{fds[0], POLLIN, 0};
  char buf[4096];
  while (pid > 0 && Clock::now() < deadline && poll(&p, 1, 200) >= 0) {
    if ((p.revents & (POLLIN | POLLHUP)) == 0) continue;
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  if (pid <= 0) return {-1, out};
  int status = 0;
  if (Clock::now() >= deadline) kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Starts Xvfb on a free display; the display's name, or none.
std::optional<std::string> start_xvfb(pid_t& pid) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  pid = spawn({"Xvfb", "-displayfd", "1", "-screen", "0", kScreen, "-nolisten", "tcp"}, {}, fds[1]);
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

// Resident kB per mapped file (anonymous memory as "[anon]"), largest first.
std::vector<std::pair<std::string, long>> largest_mappings(pid_t pid) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::map<std::string, long> by_name;
  std::string current;
  const std::regex header(R"(^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$)");
  std::smatch m;
  for (std::string line; std::getline(smaps, line);) {
    if (std::regex_match(line, m, header)) {
      current = m[1].str().empty() ? "[anon]" : m[1].str();
    } else if (line.rfind("Rss:", 0) == 0) {
      by_name[current] += std::stol(line.substr(4));
    }
  }
  std::vector<std::pair<std::string, long>> out(by_name.begin(), by_name.end());
  std::ranges::sort(out, [](const auto& a, const auto& b) { return a.second > b.second; });
  if (out.size() > kTopMappings) out.resize(kTopMappings);
  return out;
}

bool gl_loaded(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  const std::regex gl(R"(/libGL[A-Za-z]*\.so|/libEGL|/libLLVM|/dri/|_dri\.so|libgallium)");
  for (std::string line; std::getline(maps, line);) {
    if (std::regex_search(line, gl)) return true;
  }
  return false;
}

// User and system clock ticks of every thread of the process so far.
long cpu_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close_paren = text.rfind(')');
  if (close_paren == std::string::npos) return -1;
  std::istringstream fields(text.substr(close_paren + 2));
  std::string field;
  long utime = 0;
  long stime = 0;
  // After the name: state is field 3 of the file, utime 14 and stime 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

long frames_in(const fs::path& dir) {
  std::error_code ec;
  long n = 0;
  for (const auto& entry : fs::directory_iterator(dir, ec)) n += entry.path().extension() == ".png" ? 1 : 0;
  return n;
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

// A private home: the program's files, its runtime folder and (when asked) its simulated device.
struct Home {
  fs::path dir;

  Home() {
    std::string name = (fs::temp_directory_path() / "zorv-window-start-XXXXXX").string();
    if (mkdtemp(name.data()) != nullptr) dir = name;
    fs::create_directories(dir / "runtime");
    fs::permissions(dir / "runtime", fs::perms::owner_all);
  }
  Home(const Home&) = delete;
  Home& operator=(const Home&) = delete;
  ~Home() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }

  [[nodiscard]] std::vector<std::string> env(bool simulated) const {
    const std::string h = dir.string();
    std::vector<std::string> out = {"HOME=" + h,
                                    "XDG_RUNTIME_DIR=" + h + "/runtime",
                                    "XDG_CONFIG_HOME=" + h + "/config",
                                    "XDG_STATE_HOME=" + h + "/state",
                                    "XDG_DATA_HOME=" + h + "/data",
                                    "XDG_CACHE_HOME=" + h + "/cache"};
    // Without a device named, whatever the machine's environment names must not count either.
    out.push_back(std::string("ZORV_SIM_DEVICE=") + (simulated ? h + "/device.json" : ""));
    return out;
  }
  [[nodiscard]] fs::path socket() const { return dir / "runtime" / "zorv" / "settings-actions.sock"; }
};

bool wait_for(const fs::path& path, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

struct StartFigures {
  Clock::duration mapped{};
  Clock::duration first_frame{};
  long rss_kb = -1;
  std::vector<std::pair<std::string, long>> mappings;
  bool gl = false;
};

long long ms(Clock::duration t) { return std::chrono::duration_cast<std::chrono::milliseconds>(t).count(); }

// One start in a fresh home, watched from the X server.
std::optional<StartFigures> measure_start(Display* d, const std::string& display, const std::string& program,
                                          bool simulated) {
  XSync(d, True);  // events of the previous start do not count
  Home home;
  std::vector<std::string> env = home.env(simulated);
  env.push_back("DISPLAY=" + display);
  env.push_back("SDL_VIDEODRIVER=x11");
  env.push_back("ZORV_UI_BACKEND=");
  const auto start = Clock::now();
  const pid_t app = spawn({program}, env, -1);
  // SDL may map a window and replace it (it does so to switch a window to OpenGL): the window
  // that counts is the one that shows the first frame, mapped when it was mapped.
  std::map<Window, Clock::duration> shown;
  StartFigures figures;
  bool framed = false;
  while (!framed && Clock::now() - start < 10s) {
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == MapNotify) shown[e.xmap.window] = Clock::now() - start;
      if (e.type == UnmapNotify) shown.erase(e.xunmap.window);
      if (e.type == DestroyNotify) shown.erase(e.xdestroywindow.window);
    }
    for (const auto& [window, at] : shown) {
      if (drawn(d, window)) {
        figures.first_frame = Clock::now() - start;
        figures.mapped = at;
        framed = true;
        break;
      }
    }
    if (!framed) std::this_thread::sleep_for(2ms);
  }
  if (Clock::now() - start < kMeasureAfter) std::this_thread::sleep_for(kMeasureAfter - (Clock::now() - start));
  figures.rss_kb = resident_kb(app);
  figures.mappings = largest_mappings(app);
  figures.gl = gl_loaded(app);
  stop(app);
  if (!framed || figures.rss_kb < 0) return std::nullopt;
  return figures;
}

template <typename T, typename Key>
const T& median_by(std::vector<T>& runs, Key key) {
  std::ranges::sort(runs, [&](const T& a, const T& b) { return key(a) < key(b); });
  return runs[runs.size() / 2];
}

bool report_starts(Display* d, const std::string& display, const std::string& program, bool simulated) {
  std::vector<StartFigures> runs;
  for (int i = 0; i < kRuns; ++i) {
    auto figures = measure_start(d, display, program, simulated);
    if (!figures) {
      std::fprintf(stderr, "window_start: %s drew no window within 10 s\n", program.c_str());
      return false;
    }
    runs.push_back(std::move(*figures));
  }
  std::printf("\n== start %s (median of %d, Xvfb %s, fresh home)\n",
              simulated ? "with a simulated device named" : "without a simulated device", kRuns, kScreen);
  std::vector<long long> each;
  for (const auto& r : runs) each.push_back(ms(r.mapped));
  const long long mapped = ms(median_by(runs, [](const auto& r) { return r.mapped; }).mapped);
  const long long frame = ms(median_by(runs, [](const auto& r) { return r.first_frame; }).first_frame);
  std::string all;
  for (auto v : each) {
    if (!all.empty()) all += ", ";
    all += std::to_string(v);
  }
  std::printf("window mapped after:  %lld ms   (runs: %s)\n", mapped, all.c_str());
  std::printf("first frame after:    %lld ms\n", frame);
  const StartFigures& middle = median_by(runs, [](const auto& r) { return r.rss_kb; });
  std::printf("resident after 3 s:   %.1f MB (%ld kB)\n", static_cast<double>(middle.rss_kb) / 1024.0, middle.rss_kb);
  // The project's figure holds for every start, not only the median one.
  std::string each_mb;
  long largest_kb = 0;
  for (const auto& r : runs) {
    if (!each_mb.empty()) each_mb += ", ";
    char mb[32];
    std::snprintf(mb, sizeof mb, "%.1f", static_cast<double>(r.rss_kb) / 1024.0);
    each_mb += mb;
    largest_kb = std::max(largest_kb, r.rss_kb);
  }
  std::printf("resident, each run:   %s MB   (every run under %ld MB: %s)\n", each_mb.c_str(), kResidentLimitMb,
              largest_kb < kResidentLimitMb * 1024 ? "yes" : "NO");
  std::printf("GL driver loaded:     %s\n", middle.gl ? "yes" : "no");
  std::printf("largest mappings (resident kB):\n");
  for (const auto& [name, kb] : middle.mappings) std::printf("  %8ld  %s\n", kb, name.c_str());
  return true;
}

// The ids of the sections the program offers, from its catalogue, in its order.
std::vector<std::string> section_ids(const std::string& action, const std::vector<std::string>& env) {
  const auto [status, out] = run({action, "list"}, env);
  std::vector<std::string> ids;
  if (status != 0) return ids;
  const std::regex section(std::string(kSectionPrefix) + R"(([A-Za-z0-9_.-]+))");
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, section) && std::ranges::find(ids, m[1].str()) == ids.end()) ids.push_back(m[1].str());
  }
  return ids;
}

// Every pane opened in turn in the window and in a headless serving program, both on the
// simulated device.
bool report_panes(const std::string& display, const std::string& program, const std::string& action) {
  Home window_home;
  Home headless_home;
  std::vector<std::string> window_env = window_home.env(true);
  window_env.push_back("DISPLAY=" + display);
  window_env.push_back("SDL_VIDEODRIVER=x11");
  window_env.push_back("ZORV_UI_BACKEND=");
  const fs::path frames = headless_home.dir / "frames";
  fs::create_directories(frames);
  std::vector<std::string> headless_env = headless_home.env(true);
  headless_env.insert(headless_env.begin(), {"ZORV_UI_BACKEND=headless", "ZORV_HEADLESS_SERVE=1",
                                             "ZORV_HEADLESS_FRAMES=" + frames.string()});
  const pid_t window = spawn({program}, window_env, -1);
  const pid_t headless = spawn({program}, headless_env, -1);
  bool ok = wait_for(window_home.socket(), 10s) && wait_for(headless_home.socket(), 10s);
  const auto ids = ok ? section_ids(action, headless_env) : std::vector<std::string>{};
  if (ids.empty()) {
    std::fprintf(stderr, "window_start: the programs did not serve their sections\n");
    ok = false;
  }
  const long hz = sysconf(_SC_CLK_TCK);
  if (ok) {
    std::printf("\n== each pane opened with `zorv-action invoke %s<id> open`, left %llds, then %llds watched\n",
                std::string(kSectionPrefix).c_str(), static_cast<long long>(kPaneSettle.count()),
                static_cast<long long>(kPaneWatch.count()));
    std::printf("(simulated device; CPU in clock ticks of 1/%ld s; the window's frames cannot be counted from\n"
                " outside without the X DAMAGE client library, so the window shows ticks only)\n",
                hz);
    std::printf("%-20s %12s %14s %15s\n", "pane", "window ticks", "headless ticks", "headless frames");
  }
  for (const auto& id : ids) {
    const std::string resource = std::string(kSectionPrefix) + id;
    const auto [window_status, window_out] = run({action, "invoke", resource, "open"}, window_env);
    const auto [headless_status, headless_out] = run({action, "invoke", resource, "open"}, headless_env);
    std::this_thread::sleep_for(kPaneSettle);
    const long window_before = cpu_ticks(window);
    const long headless_before = cpu_ticks(headless);
    const long frames_before = frames_in(frames);
    std::this_thread::sleep_for(kPaneWatch);
    const long window_ticks = cpu_ticks(window) - window_before;
    const long headless_ticks = cpu_ticks(headless) - headless_before;
    const long drawn_frames = frames_in(frames) - frames_before;
    std::printf("%-20s %12ld %14ld %15ld%s\n", id.c_str(), window_ticks, headless_ticks, drawn_frames,
                window_status == 0 && headless_status == 0 ? "" : "   (open refused)");
    std::fflush(stdout);
  }
  stop(window);
  stop(headless);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = ZORV_SETTINGS_EXE;
  std::string action = ZORV_ACTION_EXE;
  bool panes = true;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--no-panes") panes = false;
    if (arg.rfind("--", 0) != 0) positional.push_back(arg);
  }
  if (!positional.empty()) program = positional[0];
  if (positional.size() > 1) action = positional[1];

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

  std::printf("program: %s\n", program.c_str());
  bool ok = report_starts(d, *display_name, program, false) && report_starts(d, *display_name, program, true);
  if (ok && panes) ok = report_panes(*display_name, program, action);
  XCloseDisplay(d);
  stop(xvfb);
  return ok ? 0 : 1;
}
