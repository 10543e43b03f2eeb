// Starting the built program as a person or the desktop does: two starts at the same moment
// leave one program others can reach; a start that cannot open a window says so and fails, and
// `make run` then renders the panes instead.
#include <gtest/gtest.h>
#include <cairo.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "harness/lock_holder.hpp"
#include "settings_home.hpp"

namespace e2e {
namespace start_test {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kNotToTheFront = "is already running but did not come to the front";
constexpr std::string_view kNoWindow = "Settings cannot open a window (";
constexpr std::string_view kWhatToDo =
    "): set DISPLAY or WAYLAND_DISPLAY, or render every pane with `zorv-settings --headless --render-dir DIR`";
constexpr std::size_t kPanes = 22;

// The build folder the program was built in (it lies in apps/settings/ below it), and the source
// tree (the leak suppressions lie in tests/e2e/ below it): what `make run` hands `tools/run.sh`.
fs::path build_dir() { return fs::path(ZORV_SETTINGS_BINARY).parent_path().parent_path().parent_path(); }
fs::path source_dir() { return fs::path(ZORV_E2E_LSAN_SUPPRESSIONS).parent_path().parent_path().parent_path(); }

// A display number nothing listens on, by its socket file or its abstract socket.
std::string silent_display() {
  const std::string sockets = [] {
    std::ifstream in("/proc/net/unix");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  for (int n = 93; n < 200; ++n) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
    if (!fs::exists(path) && sockets.find(path) == std::string::npos) return ":" + std::to_string(n);
  }
  return ":199";
}

// The two ways a start finds no display: none named, or one named where nothing listens. Each is
// the argv prefix run through env(1), which unsets what the tests' own environment may hold.
struct NoDisplay {
  std::string name;
  std::vector<std::string> env;
  std::string reason;  // what the start says in its brackets
};
std::vector<NoDisplay> no_display_cases() {
  const std::vector<std::string> unset = {"/usr/bin/env", "-u", "WAYLAND_DISPLAY", "-u", "ZORV_UI_BACKEND",
                                          "-u", "ZORV_HEADLESS_SERVE", "-u", "SDL_VIDEODRIVER"};
  std::vector<std::string> none = unset;
  none.insert(none.end(), {"-u", "DISPLAY"});
  std::vector<std::string> silent = unset;
  const std::string display = silent_display();
  silent.push_back("DISPLAY=" + display);
  return {{"no display named", none, "no display is named"},
          {"a display where nothing listens", silent, "the X display " + display + " did not answer"}};
}

// A system bus that takes connections and never answers: a service probe on it waits out its limit.
class SilentBus {
 public:
  explicit SilentBus(const fs::path& path) : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    m_listening = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                  ::listen(m_fd, 64) == 0;
  }
  ~SilentBus() {
    if (m_fd >= 0) ::close(m_fd);
  }
  SilentBus(const SilentBus&) = delete;
  SilentBus& operator=(const SilentBus&) = delete;
  [[nodiscard]] bool listening() const { return m_listening; }

 private:
  int m_fd;
  bool m_listening = false;
};

// The frames a headless program wrote into `dir`, in the order written.
std::vector<fs::path> frames_of(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".png") out.push_back(entry.path());
  }
  std::ranges::sort(out);
  return out;
}

// The pixels right of the sidebar in a written frame; empty when it cannot be read.
std::vector<std::uint32_t> content_of(const fs::path& frame) {
  constexpr int kSidebar = 280;
  std::vector<std::uint32_t> out;
  cairo_surface_t* image = cairo_image_surface_create_from_png(frame.c_str());
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
    const int w = cairo_image_surface_get_width(image);
    const int h = cairo_image_surface_get_height(image);
    const int stride = cairo_image_surface_get_stride(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    for (int y = 0; y < h; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
      out.insert(out.end(), row + std::min(kSidebar, w), row + w);
    }
  }
  cairo_surface_destroy(image);
  return out;
}

std::size_t differing(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  if (a.size() != b.size()) return std::max(a.size(), b.size());
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i] ? 1 : 0;
  return n;
}

// Two serving starts of the program in a fresh runtime folder, the second `offset` after the first.
struct StartPair {
  milliseconds offset;
  // The section the second start names (none: both start plainly).
  std::optional<std::string> second_opens;
  // The system bus never answers, so the first pane's probe keeps the first start building its
  // window for the whole first-pane wait.
  bool slow_first_pane = false;
  SettingsHome home;
  std::unique_ptr<SilentBus> bus;
  std::unique_ptr<Process> first;
  std::unique_ptr<Process> second;

  [[nodiscard]] fs::path log(int which) const { return home.dir() / ("start-" + std::to_string(which) + ".log"); }
  [[nodiscard]] fs::path frames() const { return home.dir() / "frames"; }
  void start(int which) {
    Env env = home.env_with({{"ZORV_UI_BACKEND", "headless"}, {"ZORV_HEADLESS_SERVE", "1"}});
    if (slow_first_pane) {
      if (!bus) {
        bus = std::make_unique<SilentBus>(home.dir() / "silent-bus");
        fs::create_directories(frames());
      }
      Env services = home.machine_services("unix:path=" + (home.dir() / "silent-bus").string());
      services.emplace_back("ZORV_HEADLESS_FRAMES", frames().string());
      services.insert(services.end(), env.begin(), env.end());
      env = std::move(services);
    }
    std::vector<std::string> argv{ZORV_SETTINGS_BINARY};
    if (which == 2 && second_opens) argv.push_back(*second_opens);
    (which == 1 ? first : second) = std::make_unique<Process>(argv, env, log(which).string());
  }
  // The start that has ended, once one has.
  [[nodiscard]] int ended() const {
    if (first->wait_exit(milliseconds(0))) return 1;
    if (second->wait_exit(milliseconds(0))) return 2;
    return 0;
  }
  // The section the running program was asked to show by the start that ended.
  [[nodiscard]] std::string handed(int ended) const {
    return ended == 2 && second_opens ? *second_opens : std::string("settings.section:network");
  }
};

// The last line a client printed that is not empty.
std::string last_line(const std::string& said) {
  std::string last;
  std::istringstream in(said);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) last = line;
  }
  return last;
}

// The running program of `home`, drawing into `frames`, shows `section`: opening it once more
// draws nothing new, where another pane would be replaced by it.
void expect_shows(const SettingsHome& home, const fs::path& frames, const std::string& section) {
  const auto still = [&] {
    std::size_t last = frames_of(frames).size();
    return eventually(
        [&] {
          std::this_thread::sleep_for(milliseconds(300));
          const std::size_t now = frames_of(frames).size();
          return std::exchange(last, now) == now && now > 0;
        },
        std::chrono::seconds(20));
  };
  ASSERT_TRUE(still()) << "the running program never stopped drawing";
  const auto shown = content_of(frames_of(frames).back());
  ASSERT_FALSE(shown.empty());
  const Finished opened = home.action({"open", section + "#open"}, std::chrono::seconds(10));
  ASSERT_EQ(opened.status, 0) << opened.out;
  ASSERT_TRUE(still());
  const auto again = content_of(frames_of(frames).back());
  EXPECT_LT(differing(shown, again), shown.size() / 20) << "the running program did not show " << section;
}

TEST(SettingsStart, TwoServingStartsAtOnceLeaveOneProgramOthersReach) {
  // Three rounds; in each, every offset runs at once in its own runtime folder, so the whole
  // table costs about three program starts.
  struct Row {
    milliseconds offset;
    std::optional<std::string> second_opens;
    bool slow_first_pane = false;
  };
  const std::vector<Row> rows = {
      {milliseconds(0)},
      {milliseconds(5)},
      {milliseconds(20)},
      {milliseconds(50)},
      {milliseconds(100)},
      // The first is still building its window, waiting on its first pane's service, when the
      // second hands over its pane: the first takes it once its window is there.
      {milliseconds(0), "settings.section:sound", true},
      {milliseconds(50), "settings.section:sound", true},
  };
  for (int round = 1; round <= 3; ++round) {
    std::vector<std::unique_ptr<StartPair>> pairs;
    for (const auto& row : rows) {
      pairs.push_back(std::make_unique<StartPair>());
      pairs.back()->offset = row.offset;
      pairs.back()->second_opens = row.second_opens;
      pairs.back()->slow_first_pane = row.slow_first_pane;
    }
    // The pairs begin 3 ms apart; every start is made at its own time, in time order.
    struct Launch {
      Clock::time_point at;
      StartPair* pair;
      int which;
    };
    std::vector<Launch> launches;
    const auto t0 = Clock::now() + milliseconds(20);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      const auto base = t0 + milliseconds(3 * static_cast<int>(i));
      launches.push_back({base, pairs[i].get(), 1});
      launches.push_back({base + pairs[i]->offset, pairs[i].get(), 2});
    }
    std::ranges::stable_sort(launches, {}, &Launch::at);
    for (const auto& launch : launches) {
      std::this_thread::sleep_until(launch.at);
      launch.pair->start(launch.which);
      ASSERT_TRUE((launch.which == 1 ? launch.pair->first : launch.pair->second)->started());
    }
    // A start hands over or gives up within its hand-over limit once it runs; a sanitizer build
    // takes about a second and a half to get there when ten start together.
    const auto deadline = Clock::now() + std::chrono::seconds(12);
    for (const auto& pair : pairs) {
      while (pair->ended() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(20));
    }
    // The client takes most of a second to start in this build; the five ask at once.
    std::vector<std::future<Finished>> lists;
    for (const auto& pair : pairs) {
      lists.push_back(std::async(std::launch::async, [&home = pair->home] {
        return home.action({"list"}, std::chrono::seconds(10));
      }));
    }
    std::size_t index = 0;
    for (const auto& pair : pairs) {
      SCOPED_TRACE("round " + std::to_string(round) + ", second start " + std::to_string(pair->offset.count()) +
                   " ms after the first" + (pair->slow_first_pane ? ", the first pane's service silent" : ""));
      const int ended = pair->ended();
      ASSERT_NE(ended, 0) << "both starts still run";
      Process& gone = ended == 1 ? *pair->first : *pair->second;
      Process& running = ended == 1 ? *pair->second : *pair->first;
      const auto status = gone.wait_exit(milliseconds(0));
      const std::string said = file_text(pair->log(ended));
      ASSERT_TRUE(status && WIFEXITED(*status)) << describe_end(status) << "\n" << said;
      if (WEXITSTATUS(*status) == 1) {
        EXPECT_NE(said.find(kNotToTheFront), std::string::npos) << said;
      } else {
        EXPECT_EQ(WEXITSTATUS(*status), 0) << said;
      }
      const Finished listed = lists[index++].get();
      EXPECT_EQ(listed.status, 0) << listed.out;
      EXPECT_NE(listed.out.find("settings.section:"), std::string::npos) << listed.out;
      EXPECT_FALSE(running.wait_exit(milliseconds(0)))
          << "the remaining program ended: " << file_text(pair->log(ended == 1 ? 2 : 1));
      if (pair->slow_first_pane) {
        // A start that meets a program still building its window hands over, never gives up.
        EXPECT_EQ(WEXITSTATUS(*status), 0) << said;
        expect_shows(pair->home, pair->frames(), pair->handed(ended));
      }
    }
    // The programs left running are killed with their handles; their folders go with them.
  }
}

// Another program's theme change waits for settings.json, whose holder is stopped, when the
// program is asked to end (SIGTERM). The program steps down at once, so a start meanwhile becomes
// the instance and shows the pane it names; the waiting change keeps its place and is answered
// with what became of it: saved once the holder is gone within the lock's limit, or the "in use"
// failure; then the program ends, within its exit grace. A start on Storage meanwhile may find the
// ending program's simulated synced-storage service still serving; once that program has ended
// the new one still frees synced files, as it would have had it started alone.
TEST(SettingsStart, AQuitAnswersTheChangeItWaitsForAndAStartMeanwhileBecomesTheInstance) {
  struct Row {
    const char* name;
    bool holder_goes;              // the holder is killed a moment after the signal
    const char* start_meanwhile;   // the section a start 50 ms after the signal opens, if any
    bool frees_synced_files;       // the start meanwhile frees synced files once the first ended
  };
  const Row rows[] = {
      {"the holder goes", true, nullptr, false},
      {"the holder stays", false, nullptr, false},
      {"a start meanwhile", true, "settings.section:sound", false},
      {"a start on Storage meanwhile", false, "settings.section:storage", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SettingsHome home;
    // The leak check a sanitizer build runs once the program is through takes seconds on a loaded
    // machine; it is not the program's grace, and the other tests' ends run it.
    const Env env = home.env_with(
        {{"ZORV_UI_BACKEND", "headless"}, {"ZORV_HEADLESS_SERVE", "1"}, {"ASAN_OPTIONS", "detect_leaks=0"}});
    auto first = std::make_unique<Process>(std::vector<std::string>{ZORV_SETTINGS_BINARY}, env,
                                           (home.dir() / "first.log").string());
    ASSERT_TRUE(home.wait_for_socket(*first));
    const fs::path file = home.dir() / "config" / "zorv" / "settings.json";
    fs::create_directories(file.parent_path());
    auto holder = std::make_unique<harness::LockHolder>(file.string() + ".lock");
    ASSERT_TRUE(holder->holding());
    holder->freeze();

    Process client({ZORV_ACTION_BINARY, "invoke", "settings.section:appearance", "theme", "choice=Dracula"}, home.env());
    ASSERT_TRUE(client.wait_line("running", std::chrono::seconds(10))) << "the change was not taken";
    first->signal(SIGTERM);
    const auto signalled = Clock::now();
    std::unique_ptr<Process> second;
    const fs::path frames = home.dir() / "frames";
    if (row.start_meanwhile != nullptr) {
      std::this_thread::sleep_for(milliseconds(50));
      fs::create_directories(frames);
      Env with_frames = env;
      with_frames.emplace_back("ZORV_HEADLESS_FRAMES", frames.string());
      second = std::make_unique<Process>(std::vector<std::string>{ZORV_SETTINGS_BINARY, row.start_meanwhile},
                                         with_frames, (home.dir() / "second.log").string());
    }
    if (row.holder_goes) {
      std::this_thread::sleep_for(milliseconds(700));
      holder.reset();
    }

    const std::string said = client.read_all(std::chrono::seconds(10));
    const auto client_end = client.wait_exit(std::chrono::seconds(5));
    const std::string last = last_line(said);
    if (row.holder_goes) {
      EXPECT_EQ(last, "succeeded: Theme saved as \"Dracula\".") << said;
      EXPECT_TRUE(client_end && WIFEXITED(*client_end) && WEXITSTATUS(*client_end) == 0) << describe_end(client_end);
      EXPECT_EQ(read_json(file)["appearance"]["theme"], "Dracula");
    } else {
      EXPECT_EQ(last, "failed: Theme was not saved: settings.json is in use by another program.") << said;
    }
    const auto ended = first->wait_exit(std::chrono::seconds(10));
    EXPECT_LT(Clock::now() - signalled, std::chrono::milliseconds(4000)) << "the program outlived its exit grace";
    EXPECT_TRUE(ended && WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0)
        << describe_end(ended) << "\n" << file_text(home.dir() / "first.log");
    if (row.start_meanwhile == nullptr) continue;
    EXPECT_FALSE(second->wait_exit(milliseconds(0))) << "the start meanwhile ended: " << file_text(home.dir() / "second.log");
    if (row.frees_synced_files) {
      const Finished freed =
          home.action({"invoke", "--confirm", "settings.section:storage", "free-synced-files"}, std::chrono::seconds(60));
      EXPECT_EQ(last_line(freed.out), "succeeded: Synced-file reclamation completed.")
          << freed.out << "\n" << file_text(home.dir() / "second.log");
      EXPECT_EQ(freed.status, 0);
      // The start chooses its source while the first still serves and takes that service, or, on
      // a machine loaded enough that the first had gone by then, serves its own: either way it
      // frees synced files. Which one it took is in its log.
      const std::string second_log = file_text(home.dir() / "second.log");
      EXPECT_TRUE(second_log.find("storage source chosen: the simulated synced-storage service") != std::string::npos)
          << "the start meanwhile chose no source of its own or the ending program's: " << second_log;
    }
    expect_shows(home, frames, row.start_meanwhile);
    second->signal(SIGTERM);
    const auto second_end = second->wait_exit(std::chrono::seconds(10));
    EXPECT_TRUE(second_end && WIFEXITED(*second_end) && WEXITSTATUS(*second_end) == 0) << describe_end(second_end);
  }
}

// A stop while the first start still waits for its first pane's service (a system bus that takes
// connections and never answers): the program stops being the instance at once and ends within
// its exit grace, and a start 50 ms after the stop becomes the instance and shows its window.
TEST(SettingsStart, AStopDuringTheFirstBuildEndsTheProgramAndAStartMeanwhileBecomesTheInstance) {
  SettingsHome home;
  SilentBus bus(home.dir() / "silent-bus");
  ASSERT_TRUE(bus.listening());
  Env env = home.machine_services("unix:path=" + (home.dir() / "silent-bus").string());
  for (auto& entry : home.env_with(
           {{"ZORV_UI_BACKEND", "headless"}, {"ZORV_HEADLESS_SERVE", "1"}, {"ASAN_OPTIONS", "detect_leaks=0"}})) {
    env.push_back(std::move(entry));
  }
  Process first({ZORV_SETTINGS_BINARY}, env, (home.dir() / "first.log").string());
  // The socket is there before the first build, which then waits on the silent bus.
  ASSERT_TRUE(home.wait_for_socket(first));
  first.signal(SIGTERM);
  const auto signalled = Clock::now();
  std::this_thread::sleep_for(milliseconds(50));
  const fs::path frames = home.dir() / "frames";
  fs::create_directories(frames);
  Env with_frames = env;
  with_frames.emplace_back("ZORV_HEADLESS_FRAMES", frames.string());
  Process second({ZORV_SETTINGS_BINARY}, with_frames, (home.dir() / "second.log").string());

  const auto ended = first.wait_exit(std::chrono::seconds(10));
  EXPECT_LT(Clock::now() - signalled, milliseconds(4000)) << "the program outlived its exit grace";
  EXPECT_TRUE(ended && WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0)
      << describe_end(ended) << "\n" << file_text(home.dir() / "first.log");
  ASSERT_FALSE(second.wait_exit(milliseconds(0))) << "the start meanwhile ended: " << file_text(home.dir() / "second.log");
  expect_shows(home, frames, "settings.section:network");
  second.signal(SIGTERM);
  const auto second_end = second.wait_exit(std::chrono::seconds(10));
  EXPECT_TRUE(second_end && WIFEXITED(*second_end) && WEXITSTATUS(*second_end) == 0) << describe_end(second_end);
}

TEST(SettingsStart, WithoutAUsableDisplayAStartSaysWhatToDoAndFails) {
  for (const auto& setting : no_display_cases()) {
    SCOPED_TRACE(setting.name);
    SettingsHome home;
    std::vector<std::string> argv = setting.env;
    argv.push_back(ZORV_SETTINGS_BINARY);
    const fs::path log = home.dir() / "start.log";
    const auto started = Clock::now();
    Process settings(argv, home.env(), log.string());
    ASSERT_TRUE(settings.started());
    // Nothing is waited for: the whole start, a sanitizer build's on two busy processors
    // included, ends well within this (one there took 2.4 s).
    const auto status = settings.wait_exit(std::chrono::seconds(4));
    ASSERT_TRUE(status) << "the start still runs after 4 s:\n" << file_text(log);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(4));
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << describe_end(status) << "\n" << file_text(log);
    std::vector<std::string> said;
    std::stringstream lines(file_text(log));
    for (std::string line; std::getline(lines, line);) {
      if (line.find(kNoWindow) != std::string::npos) said.push_back(line);
    }
    ASSERT_EQ(said.size(), 1u) << file_text(log);
    EXPECT_EQ(said[0].rfind(kNoWindow, 0), 0u) << said[0];
    EXPECT_TRUE(said[0].ends_with(kWhatToDo)) << said[0];
    EXPECT_EQ(said[0].find(std::string(kNoWindow) + setting.reason), 0u) << said[0];
    EXPECT_FALSE(fs::exists(home.socket())) << "a start without a window left a socket behind";
  }
}

TEST(SettingsStart, RunScriptRendersEveryPaneWhenNoWindowOpens) {
  // Rendering all panes takes ten seconds or more in the sanitizer build; both settings run at once.
  struct Run {
    std::string name;
    std::unique_ptr<SettingsHome> home;
    std::future<Finished> finished;
  };
  std::vector<Run> runs;
  for (const auto& setting : no_display_cases()) {
    Run run{setting.name, std::make_unique<SettingsHome>(), {}};
    std::vector<std::string> argv = setting.env;
    argv.push_back("ZORV_RENDER_DIR=" + (run.home->dir() / "panes").string());
    argv.insert(argv.end(), {"/bin/bash", (source_dir() / "tools" / "run.sh").string(), build_dir().string()});
    run.finished = std::async(std::launch::async, [argv, env = run.home->env()] {
      return e2e::run(argv, env, std::chrono::seconds(90));
    });
    runs.push_back(std::move(run));
  }
  for (auto& run : runs) {
    SCOPED_TRACE(run.name);
    const Finished finished = run.finished.get();
    ASSERT_TRUE(finished.status) << "run.sh did not end:\n" << finished.out;
    EXPECT_TRUE(WIFEXITED(*finished.status) && WEXITSTATUS(*finished.status) == 0)
        << describe_end(finished.status) << "\n" << finished.out;
    std::size_t pictures = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(run.home->dir() / "panes", ec)) {
      pictures += entry.path().extension() == ".png" && entry.file_size() > 0 ? 1 : 0;
    }
    EXPECT_EQ(pictures, kPanes) << finished.out;
    EXPECT_NE(finished.out.find("rendered 22 panes"), std::string::npos) << finished.out;
  }
}

}  // namespace start_test
}  // namespace e2e
