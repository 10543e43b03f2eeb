// The Device Privacy & Security section served by the built Settings program to the built
// zorv-action client: "open" selects the pane, which runs the security commands (stand-ins
// from the stand-in folder here) on its workers; with those commands frozen the program keeps answering.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <cairo.h>

#include "frames.hpp"
#include "media/pipewire/tests/pipewire_server.hpp"
#include "serving.hpp"

namespace e2e {
namespace privacy_serving_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kPrivacy = "settings.section:permissions";
// Where the pane begins: left of it the sidebar, whose selection moves as the panes are opened.
constexpr int kSidebarWidth = 280;

class ServingPrivacy : public ServingTest {
 protected:
  // Each test starts the program itself, once its stand-ins are in place.
  void SetUp() override {}

  // Stand-ins for the four commands: each leaves a mark when started, then runs `body`.
  void start(const std::string& body) {
    fs::create_directories(bin());
    for (const char* name : {"findmnt", "lsblk", "firewall-cmd", "nft"}) {
      const fs::path file = bin() / name;
      std::ofstream(file) << "#!/bin/sh\n: > \"" << (home.dir() / name).string() << ".started\"\n" << body << "\n";
      ::chmod(file.c_str(), 0755);
    }
    serve(home.standins(bin()));
  }

  fs::path bin() const { return home.dir() / "bin"; }
  bool started(const char* command) const { return fs::exists(home.dir() / (std::string(command) + ".started")); }

  // How long the program took to answer `list` (the client's own start aside).
  std::chrono::milliseconds timed_list() const {
    const auto overhead = home.client_overhead();
    const auto begun = std::chrono::steady_clock::now();
    const auto listed = home.action({"list"});
    EXPECT_EQ(listed.status, 0) << listed.out;
    EXPECT_NE(listed.out.find(kPrivacy), std::string::npos) << listed.out;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun) - overhead;
  }
};

TEST_F(ServingPrivacy, OpenSelectsThePaneWhichAsksTheSystem) {
  start(R"(case "$0" in *findmnt) echo /dev/vda ;; *lsblk) echo disk ;; *) exit 1 ;; esac)");
  // Nothing is asked before the pane is shown.
  EXPECT_FALSE(started("findmnt"));
  const auto opened = home.action({"invoke", std::string(kPrivacy), "open"});
  ASSERT_EQ(opened.status, 0) << opened.out;
  const auto all_asked = [&] {
    return started("findmnt") && started("lsblk") && started("firewall-cmd") && started("nft");
  };
  EXPECT_TRUE(eventually(all_asked, 10s))
      << "the pane was not built, or its workers did not ask";
  const auto away = home.action({"invoke", "settings.section:sound", "open"});
  EXPECT_EQ(away.status, 0) << away.out;
  EXPECT_FALSE(settings->wait_exit(0ms)) << "the program ended";
}

// Commands that hang until their time limit hold up neither the window nor other programs.
TEST_F(ServingPrivacy, FrozenCommandsLeaveTheProgramAnswering) {
  start("exec sleep 8");
  EXPECT_LT(timed_list(), 1s);
  const auto begun = std::chrono::steady_clock::now();
  const auto opened = home.action({"invoke", std::string(kPrivacy), "open"});
  ASSERT_EQ(opened.status, 0) << opened.out;
  ASSERT_TRUE(eventually([&] { return started("findmnt"); }, 3s)) << "the pane's worker never asked";
  // findmnt is held for five seconds: every fact still shows as being checked meanwhile.
  for (int i = 0; i < 3; ++i) EXPECT_LT(timed_list(), 1s) << "list " << i << " with the commands frozen";
  EXPECT_FALSE(started("firewall-cmd")) << "the commands run one after another on the worker";
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s) << "the checks above ran after the time limit";
  const auto away = home.action({"invoke", "settings.section:about", "open"});
  EXPECT_EQ(away.status, 0) << away.out;
  EXPECT_FALSE(settings->wait_exit(0ms)) << "the program ended";
}

// The privacy source is chosen once at start and logged: the machine's when no simulated device
// is named, the named device's otherwise.
TEST_F(ServingPrivacy, TheProgramLogsThePrivacySourceItChose) {
  struct Case {
    const char* name;
    bool device_named;
    std::string_view logged;
  };
  for (const Case& c : {Case{"no device named", false, R"(subject=privacy device="kernel, /proc and the audio server")"},
                        Case{"a device named", true, R"(subject=privacy device="simulated device")"}}) {
    const fs::path log = home.dir() / (std::string(c.name) + ".log");
    serve(c.device_named ? Env{} : home.machine_services(), log.string());
    const auto read_log = [&] {
      std::ifstream in(log);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_TRUE(eventually([&] { return read_log().find(c.logged) != std::string::npos; }, 10s))
        << c.name << "\n" << read_log();
    settings.reset();
  }
}

// Who records is read from the audio server, whose backend is chosen while the window opens: a
// window started on the pane waits for that choice before it reads, so a recording under way is
// drawn from its first reading on, every start. Each start rests on the frame a start that opened
// the pane only after the choice draws (the microphone in use by the fixture's recorder).
class PrivacyOnPipeWire : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = test_audio::PipeWireServer::start();
    ZORV_REQUIRE_PEER(started, started.error());
    server = std::move(*started);
  }

  // The program with no simulated device named, its PipeWire tools reaching the private server.
  [[nodiscard]] Env env(const fs::path& frames) const {
    Env more = home.machine_services();
    more.emplace_back("PIPEWIRE_RUNTIME_DIR", server->dir().string());
    more.emplace_back("ZORV_HEADLESS_FRAMES", frames.string());
    more.emplace_back("ZORV_UI_BACKEND", "headless");
    more.emplace_back("ZORV_HEADLESS_SERVE", "1");
    for (const auto& entry : home.env()) {
      if (std::ranges::none_of(more, [&](const auto& given) { return given.first == entry.first; })) more.push_back(entry);
    }
    return more;
  }

  // Starts the program (on `section` when given) drawing into a fresh folder `name`. The audio
  // server is held for `slow` as the program starts, so that its choice ends after the window
  // is built, as on a busy machine.
  std::unique_ptr<Process> start(const std::string& name, std::optional<std::string_view> section,
                                 std::chrono::milliseconds slow = std::chrono::milliseconds(0)) {
    const fs::path frames = home.dir() / name;
    fs::create_directories(frames);
    std::vector<std::string> argv{ZORV_SETTINGS_BINARY};
    if (section) argv.emplace_back(*section);
    const pid_t daemon = server->daemon_pid();
    if (slow.count() > 0) ::kill(daemon, SIGSTOP);
    auto program = std::make_unique<Process>(argv, env(frames), (home.dir() / (name + ".log")).string());
    if (slow.count() > 0) {
      std::this_thread::sleep_for(slow);
      ::kill(daemon, SIGCONT);
    }
    EXPECT_TRUE(home.wait_for_socket(*program)) << name << ": the program never opened its action socket";
    return program;
  }

  [[nodiscard]] std::string log_of(const std::string& name) const {
    std::ifstream in(home.dir() / (name + ".log"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  SettingsHome home;
  std::unique_ptr<test_audio::PipeWireServer> server;
};

TEST_F(PrivacyOnPipeWire, AStartOnThePaneDrawsTheRecordingUnderWayEveryTime) {
  // The fixture's recorder is on the server before any start.
  ASSERT_FALSE(test_audio::PipeWireServer::nodes_of_class(test_audio::PipeWireServer::dump(), "Stream/Input/Audio").empty());
  for (int i = 0; i < 10; ++i) {
    const std::string name = "start-" + std::to_string(i);
    SCOPED_TRACE(name);
    // Every other start meets an audio server slow to answer.
    auto program = start(name, kPrivacy, i % 2 == 1 ? std::chrono::milliseconds(800) : std::chrono::milliseconds(0));
    const fs::path first = settled_frame(home.dir() / name);
    ASSERT_FALSE(first.empty()) << "nothing was drawn";
    // Opened again once the audio server is surely chosen, the pane reads it anew.
    ASSERT_TRUE(log_of(name).find("audio backend chosen: PipeWire server") != std::string::npos) << log_of(name);
    for (const std::string_view section : {std::string_view("settings.section:updates"), kPrivacy}) {
      const auto opened = home.action({"open", std::string(section) + "#open"});
      ASSERT_EQ(opened.status, 0) << opened.out;
      (void)settled_frame(home.dir() / name);
    }
    const fs::path again = settled_frame(home.dir() / name);
    ASSERT_NE(first, again) << "opening the pane again drew nothing";
    EXPECT_EQ(differing(first, again, kSidebarWidth), 0u)
        << "the pane as first drawn " << first << " against the pane read again " << again << "\n"
        << log_of(name);
  }
}

// The frames written into `dir` so far, in the order they were drawn.
std::vector<fs::path> frames_of(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".png") out.push_back(entry.path());
  }
  std::ranges::sort(out);
  return out;
}

// The audio server stopped as the program starts on the pane: its choice ends without it, and the
// pane says that who uses the microphone could not be read (in a failure's colour), never that
// nobody does. Once the server answers again the pane reads it on its own, with no input, and
// draws what a start on the answering server draws.
TEST_F(PrivacyOnPipeWire, AnAudioServerThatAnswersLateIsReadAgainWithNoInput) {
  fs::path answering;
  {
    auto program = start("answering", kPrivacy);
    answering = settled_frame(home.dir() / "answering");
    ASSERT_FALSE(answering.empty()) << "nothing was drawn";
    ASSERT_NE(log_of("answering").find("audio backend chosen: PipeWire server"), std::string::npos)
        << log_of("answering");
  }
  ASSERT_EQ(danger_pixels(answering, kSidebarWidth), std::size_t{0}) << answering << " draws a failure";

  const fs::path frames = home.dir() / "late";
  fs::create_directories(frames);
  const pid_t daemon = server->daemon_pid();
  ::kill(daemon, SIGSTOP);
  const auto begun = std::chrono::steady_clock::now();
  auto program = std::make_unique<Process>(std::vector<std::string>{ZORV_SETTINGS_BINARY, std::string(kPrivacy)},
                                           env(frames), (home.dir() / "late.log").string());
  const auto unread_drawn = [&] {
    const auto all = frames_of(frames);
    return !all.empty() && danger_pixels(all.back(), kSidebarWidth).value_or(0) > 50;
  };
  const bool drawn = eventually(unread_drawn, 20s);
  // The server answers again 4 s after the start, or once the pane was drawn without it.
  std::this_thread::sleep_until(begun + 4s);
  ::kill(daemon, SIGCONT);
  ASSERT_TRUE(drawn) << "the pane never said the microphone could not be read\n" << log_of("late");
  ASSERT_NE(log_of("late").find("no PipeWire server answers"), std::string::npos) << log_of("late");

  // An attempt may time out (2.5 s) just as the server answers; the next one is asked 5 s after
  // it, and a loaded machine reads and draws slowly: 15 s still leaves no input to have done it.
  fs::path read_again;
  ASSERT_TRUE(eventually(
      [&] {
        const auto last = last_frame(frames);
        if (last.empty() || differing(last, answering, kSidebarWidth) != 0) return false;
        read_again = last;
        return true;
      },
      15s))
      << "15 s after the server answered, the pane still does not draw the recorder\n" << log_of("late");
  // Every frame from the first that drew the pane until it was read again says it could not read
  // the microphone: none in between draws "nobody".
  bool seen_unread = false;
  for (const auto& frame : frames_of(frames)) {
    if (frame > read_again) break;
    const std::size_t red = danger_pixels(frame, kSidebarWidth).value_or(0);
    if (red > 50) seen_unread = true;
    if (!seen_unread) continue;
    EXPECT_TRUE(red > 50 || differing(frame, answering, kSidebarWidth) == 0)
        << frame << " draws the pane neither as not read nor as read";
  }
}

}  // namespace privacy_serving_test
}  // namespace e2e
