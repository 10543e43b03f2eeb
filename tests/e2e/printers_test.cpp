// Printer requests from another program, carried out by the Printers pane of the running program
// on the simulated device.
#include <algorithm>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "frames.hpp"
#include "harness/driverless_printer.hpp"
#include "harness/peer_guard.hpp"
#include "harness/private_namespace.hpp"
#include "list_watch.hpp"
#include "os_actions/printing.hpp"
#include "panes/printers/printers_pane.hpp"
#include "private_cupsd.hpp"
#include "serving.hpp"
#include "pane_support/pane.hpp"
#include "settings_app/testing/root_window.hpp"
#include "pane_support/workers.hpp"
#include "zorv_ui/draw/frame.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/theme/theme.hpp"

namespace e2e {
namespace printers_test {

using namespace std::chrono_literals;

// A list or search that waited on the stopped print scheduler would take the scheduler's time
// limit (10 s). The bound sits well below that and leaves room for a sanitizer build's whole
// action list, which costs more than the search the watch subtracts as the client's start, on a
// busy machine.
constexpr long kNoWaitMs = 3000;

class ServingPrinters : public ServingTest {
 protected:
  void SetUp() override {
    ServingTest::SetUp();
    wait_listed("settings.section:printers", "settings.printer:Office_LaserJet");
  }
};

TEST_F(ServingPrinters, PauseRefreshAndRemoveEachEndWithTheirOutcome) {
  const auto pause = home.action({"invoke", "settings.printer:Office_LaserJet", "pause"});
  ASSERT_EQ(pause.status, 0) << pause.out;
  EXPECT_EQ(pause.out, "running\nsucceeded: Printer operation completed.\n");
  EXPECT_EQ(home.device_state()["printing"]["queues"][0]["state"].get<int>(), 2);

  // The runner took the next request: the first one did not stay open.
  const auto refresh = home.action({"invoke", "settings.section:printers", "refresh"});
  ASSERT_EQ(refresh.status, 0) << refresh.out;
  EXPECT_EQ(refresh.out, "running\nsucceeded: Printer list refreshed.\n");

  // A paused queue offers "enable" now that the catalogue is rebuilt from the live state.
  const auto enable = home.action({"invoke", "settings.printer:Office_LaserJet", "enable"});
  ASSERT_EQ(enable.status, 0) << enable.out;
  EXPECT_EQ(home.device_state()["printing"]["queues"][0]["state"].get<int>(), 0);

  const auto unconfirmed = home.action({"invoke", "settings.printer:Office_LaserJet", "remove"});
  EXPECT_NE(unconfirmed.status, 0) << unconfirmed.out;
  const auto remove = home.action({"invoke", "settings.printer:Office_LaserJet", "remove", "--confirm"});
  ASSERT_EQ(remove.status, 0) << remove.out;
  EXPECT_EQ(remove.out, "running\nsucceeded: Confirm the removal of Office_LaserJet in the Printers pane.\n");
  // Nothing is removed until the person confirms in the pane.
  EXPECT_EQ(home.device_state()["printing"]["queues"].size(), 1u);
}

// Each change is judged on the state the one before it left: pause, enable and pause again, each
// sent as soon as the one before ended, all succeed.
TEST_F(ServingPrinters, EachChangeIsCheckedOnTheStateTheLastOneLeft) {
  for (const char* action : {"pause", "enable", "pause"}) {
    const auto run = home.action({"invoke", "settings.printer:Office_LaserJet", action});
    ASSERT_EQ(run.status, 0) << action << "\n" << run.out;
    EXPECT_EQ(run.out, "running\nsucceeded: Printer operation completed.\n") << action;
  }
  EXPECT_EQ(home.device_state()["printing"]["queues"][0]["state"].get<int>(), 2);
}

std::string last_line(const std::string& text) {
  std::stringstream in(text);
  std::string line, last;
  while (std::getline(in, line)) last = line;
  return last;
}

// Without a simulated device the program uses the print scheduler that answers; once that
// scheduler is frozen, a printer request fails when its time limit is up, and meanwhile the
// catalogue and the action endpoint answer from what was last read.
TEST(ServingPrintersOnCups, AFrozenSchedulerBlocksNeitherTheWindowNorTheActionList) {
  PrivateCupsd cupsd;
  ZORV_REQUIRE_PEER(cupsd.started(), cupsd.why_not_started());
  cupsd.add_queues({"Office_Test"});
  ASSERT_NE(cupsd.tool({"lpstat", "-p"}).find("Office_Test"), std::string::npos);

  SettingsHome home;
  Env env{{"ZORV_UI_BACKEND", "headless"}, {"ZORV_HEADLESS_SERVE", "1"}, {"CUPS_SERVER", cupsd.server()}};
  for (auto& entry : home.machine_services()) env.push_back(entry);
  for (auto& entry : home.env()) {
    if (entry.first != "ZORV_SIM_DEVICE") env.push_back(entry);
  }
  Process settings({ZORV_SETTINGS_BINARY}, env);
  ASSERT_TRUE(settings.started());
  ASSERT_TRUE(home.wait_for_socket(settings)) << "the program never opened its action socket";
  // As a program that asks for a printer first finds it: the queues are read once the scheduler
  // has been chosen.
  ASSERT_TRUE(eventually([&] {
    return home.action({"list", "settings.section:printers"}).out.find("Office_Test") != std::string::npos;
  })) << "the printers section never listed Office_Test";

  auto run = home.action({"invoke", "settings.printer:Office_Test", "pause"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(last_line(run.out), "succeeded: Printer operation completed.") << run.out;
  EXPECT_NE(cupsd.tool({"lpstat", "-p", "Office_Test"}).find("disabled"), std::string::npos);
  run = home.action({"invoke", "settings.section:printers", "refresh"});
  EXPECT_EQ(last_line(run.out), "succeeded: Printer list refreshed.") << run.out;

  cupsd.signal(SIGSTOP);
  ListWatch watch(home);
  const auto started = std::chrono::steady_clock::now();
  run = home.action({"invoke", "settings.printer:Office_Test", "enable"});
  const auto took = std::chrono::steady_clock::now() - started;
  std::this_thread::sleep_for(300ms);
  watch.stop();
  cupsd.signal(SIGCONT);
  EXPECT_EQ(last_line(run.out).rfind("failed: ", 0), 0u) << run.out;
  EXPECT_LT(took, 18s);
  EXPECT_GT(watch.answers(), 0);
  EXPECT_LT(watch.slowest_ms(), kNoWaitMs) << "the action endpoint waited on the print scheduler";
}

// What the built program is started with to serve headless on the print scheduler at `server`
// with no simulated device named: `machine` (the machine's services as the home gives them), then
// those of the home's own variables it does not already set. Scanners are searched with no SANE
// backend: the host's would add their probing, seconds of it, to every status reading.
Env serving_on_scheduler(const SettingsHome& home, Env machine, const std::string& server) {
  Env env = on_scheduler(home.dir(), std::move(machine), server);
  env.insert(env.end(), {{"ZORV_UI_BACKEND", "headless"}, {"ZORV_HEADLESS_SERVE", "1"}});
  for (auto& entry : home.env()) {
    if (std::ranges::none_of(env, [&](const auto& given) { return given.first == entry.first; })) env.push_back(entry);
  }
  return env;
}

// The CPU ticks (user and system) the interface thread of `pid`, its main thread, has used.
long interface_thread_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
  const std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command name (which may hold blanks) start after the last ')'.
  std::stringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; rest >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stol(field);
    if (i == 15) break;
  }
  return ticks;
}

// The Printers pane shown while its reading waits on a stopped scheduler: the interface thread
// sleeps until the reading ends instead of running pass after pass.
TEST(ServingPrintersOnCups, TheShownPaneIdlesWhileItsReadingWaits) {
  PrivateCupsd cupsd;
  ZORV_REQUIRE_PEER(cupsd.started(), cupsd.why_not_started());
  cupsd.add_queues({"Office_Test", "Lab"});
  SettingsHome home;
  const Env env = serving_on_scheduler(home, home.machine_services(), cupsd.server());
  Process settings({ZORV_SETTINGS_BINARY}, env);
  ASSERT_TRUE(settings.started());
  ASSERT_TRUE(home.wait_for_socket(settings)) << "the program never opened its action socket";
  const auto opened = home.action({"invoke", "settings.section:printers", "open"});
  ASSERT_EQ(opened.status, 0) << opened.out;
  const auto refreshed = home.action({"invoke", "settings.section:printers", "refresh"});
  ASSERT_EQ(last_line(refreshed.out), "succeeded: Printer list refreshed.") << refreshed.out;

  cupsd.signal(SIGSTOP);
  // The next periodic reading starts within the refresh interval and then waits on the scheduler.
  std::this_thread::sleep_for(4s);
  const long before = interface_thread_ticks(settings.pid());
  std::this_thread::sleep_for(5s);
  const long used = interface_thread_ticks(settings.pid()) - before;
  cupsd.signal(SIGCONT);
  // Under 1 % of a core over the five seconds.
  EXPECT_LT(used, 5) << used << " ticks of the interface thread in 5 s (" << ::sysconf(_SC_CLK_TCK) << " a second)";
}

// On the machine's scheduler: each change is checked on the state the one before it left, and a
// scheduler that stops answering for longer than several readings leaves the printer items other
// programs see in place; once it answers again, the next request runs.
TEST(ServingPrintersOnCups, ListsOutliveAStoppedSchedulerAndEachChangeIsCheckedOnWhatTheLastLeft) {
  PrivateCupsd cupsd;
  ZORV_REQUIRE_PEER(cupsd.started(), cupsd.why_not_started());
  cupsd.add_queues({"Office_Test", "Lab"});
  SettingsHome home;
  const Env env = serving_on_scheduler(home, home.machine_services(), cupsd.server());
  Process settings({ZORV_SETTINGS_BINARY}, env);
  ASSERT_TRUE(settings.started());
  ASSERT_TRUE(home.wait_for_socket(settings)) << "the program never opened its action socket";
  const auto lists_both = [&] {
    const auto listed = home.action({"list", "settings.section:printers"}).out;
    return listed.find("settings.printer:Office_Test") != std::string::npos &&
           listed.find("settings.printer:Lab") != std::string::npos;
  };
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!lists_both() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(lists_both());

  for (const char* action : {"pause", "enable", "pause", "enable"}) {
    const auto run = home.action({"invoke", "settings.printer:Office_Test", action});
    EXPECT_EQ(last_line(run.out), "succeeded: Printer operation completed.") << action << "\n" << run.out;
  }

  cupsd.signal(SIGSTOP);
  const auto stopped = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - stopped < 45s) {
    EXPECT_TRUE(lists_both()) << "after "
                              << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - stopped).count()
                              << " s of a stopped scheduler";
    std::this_thread::sleep_for(5s);
  }
  cupsd.signal(SIGCONT);
  const auto run = home.action({"invoke", "settings.printer:Office_Test", "pause"}, 60s);
  EXPECT_EQ(last_line(run.out), "succeeded: Printer operation completed.") << run.out;
}

// How long the print service may take to answer one exchange.
constexpr auto kSchedulerLimit = 10s;

// A print scheduler frozen before the catalogue's first listing: the catalogue answers from what
// it has, the first listing costing nothing over what a listing costs once the scheduler answers;
// the action list and search keep answering within a second, a printer request ends in its
// failure, and once the scheduler answers again the printer is listed.
TEST(ServingPrintersOnCups, ASchedulerFrozenBeforeTheFirstListingCostsTheCatalogueNothing) {
  PrivateCupsd cupsd;
  ZORV_REQUIRE_PEER(cupsd.started(), "the private print scheduler did not start (it needs root and cups-daemon)");
  cupsd.add_queues({"Office_Test"});
  ASSERT_NE(cupsd.tool({"lpstat", "-p"}).find("Office_Test"), std::string::npos);

  SettingsHome home;
  const Env env = serving_on_scheduler(home, home.machine_services(), cupsd.server());
  const auto log = home.dir() / "settings.log";
  Process settings({ZORV_SETTINGS_BINARY}, env, log.string());
  ASSERT_TRUE(settings.started());
  ASSERT_TRUE(home.wait_for_socket(settings)) << "the program never opened its action socket";
  // The scheduler answers while the program chooses the print service at start (the socket opens
  // before that), and freezes before the first listing.
  const auto chosen = [&] {
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find("subject=printers") != std::string::npos;
  };
  ASSERT_TRUE(eventually(chosen, 10s)) << "the print service was never chosen";
  cupsd.signal(SIGSTOP);

  const auto overhead = home.client_overhead();
  const auto first_started = std::chrono::steady_clock::now();
  const auto first = home.action({"list", "settings.section:printers"});
  const auto first_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - first_started - overhead)
          .count();
  EXPECT_EQ(first.status, 0) << first.out;
  {
    ListWatch watch(home, "printer", {"settings.section:printers"});
    const auto started = std::chrono::steady_clock::now();
    // The pane's own first reading ends the refresh: its first list that waits out the scheduler's
    // time limit ends the reading, and the lists after it are not asked for.
    const auto run = home.action({"invoke", "settings.section:printers", "refresh"}, 90s);
    const auto took = std::chrono::steady_clock::now() - started;
    watch.stop();
    EXPECT_EQ(last_line(run.out), "failed: Printers: print service at " + cupsd.server() +
                                      " did not answer within 10 seconds · Jobs: print service at " + cupsd.server() +
                                      " did not answer within 10 seconds")
        << run.out;
    EXPECT_LT(took, kSchedulerLimit + 5s) << "the lists were read one after another, each waiting out the limit";
    EXPECT_GT(watch.answers(), 0);
    EXPECT_GT(watch.search_answers(), 0);
    EXPECT_LT(watch.slowest_ms(), kNoWaitMs) << "the action list waited on the print scheduler";
    EXPECT_LT(watch.slowest_search_ms(), kNoWaitMs) << "a search waited on the print scheduler";
  }

  cupsd.signal(SIGCONT);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  std::string listed;
  while (std::chrono::steady_clock::now() < deadline) {
    listed = home.action({"list", "settings.section:printers"}).out;
    if (listed.find("Office_Test") != std::string::npos) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_NE(listed.find("Office_Test"), std::string::npos) << listed;
  ListWatch answering(home, "printer", {"settings.section:printers"});
  std::this_thread::sleep_for(2s);
  answering.stop();
  EXPECT_LE(first_ms, answering.median_list_ms() + 100) << "the first listing waited on the frozen scheduler";
}

// The built program serving on a private scheduler with Printers shown, its frames written to a
// folder of the home, and requests from the built client.
class ShownOnScheduler {
 public:
  // `more` adds variables or replaces those `serving_on_scheduler` sets.
  ShownOnScheduler(const SettingsHome& home, const std::string& server, const Env& more = {}) : m_home(home) {
    m_env = serving_on_scheduler(home, home.machine_services(), server);
    for (const auto& entry : more) {
      const auto same = std::ranges::find(m_env, entry.first, &Env::value_type::first);
      if (same != m_env.end()) {
        same->second = entry.second;
      } else {
        m_env.push_back(entry);
      }
    }
  }

  // Starts the program, its frames in `<home>/<frames>`, and opens `pane`.
  [[nodiscard]] bool start(const std::string& frames, const std::string& pane = "printers") {
    m_frames = m_home.dir() / frames;
    std::filesystem::create_directories(m_frames);
    Env env = m_env;
    env.emplace_back("ZORV_HEADLESS_FRAMES", m_frames.string());
    m_settings = std::make_unique<Process>(std::vector<std::string>{ZORV_SETTINGS_BINARY}, env);
    if (!m_settings->started() || !m_home.wait_for_socket(*m_settings)) return false;
    return eventually([&] { return m_home.action({"invoke", "settings.section:" + pane, "open"}).status == 0; }, 20s);
  }
  void stop() { m_settings.reset(); }

  // True once the section lists `queue` offering `action` ("pause" for a queue that prints,
  // "enable" for a paused one).
  [[nodiscard]] bool lists(const std::string& queue, const std::string& action) const {
    const auto listed = m_home.action({"list", "settings.printer:" + queue});
    return listed.status == 0 && listed.out.find("\n  " + action + "  ") != std::string::npos;
  }
  [[nodiscard]] std::filesystem::path settled() const { return settled_frame(m_frames); }
  [[nodiscard]] const std::filesystem::path& frames() const { return m_frames; }

 private:
  const SettingsHome& m_home;
  Env m_env;
  std::filesystem::path m_frames;
  std::unique_ptr<Process> m_settings;
};

// The rows two frames differ in, in bands of neighbouring rows: each band's first and last row.
std::vector<std::pair<int, int>> differing_bands(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::vector<std::pair<int, int>> bands;
  const auto rows = rows_differing(a, b);
  if (!rows) return {{0, INT_MAX}};
  for (const int y : *rows) {
    // A line of text differs in most of its rows; a gap of a few rows is still the same line.
    if (!bands.empty() && y - bands.back().second <= 6) {
      bands.back().second = y;
    } else {
      bands.emplace_back(y, y);
    }
  }
  return bands;
}

// What a fresh start of the program draws for Printers on the scheduler as it is now: the picture
// a reading taken now gives.
std::filesystem::path fresh_printers_frame(const SettingsHome& home, const std::string& server, const std::string& frames) {
  ShownOnScheduler fresh(home, server);
  if (!fresh.start(frames)) return {};
  return fresh.settled();
}

// Pause, resume, and at once another program pauses the queue: the scheduler ends paused, and the
// pane and the action list say so within 10 s. A reading the pane did not
// take because the resume ended while it ran must not silence the readings after it.
TEST(ServingPrintersOnCups, AQueuePausedByAnotherProgramDuringAResumeIsShownPaused) {
  PrivateCupsd cupsd;
  ZORV_REQUIRE_PEER(cupsd.started(), cupsd.why_not_started());
  cupsd.add_queues({"Lab"});
  SettingsHome home;
  ShownOnScheduler shown(home, cupsd.server());
  ASSERT_TRUE(shown.start("frames")) << "Printers never opened";
  ASSERT_TRUE(eventually([&] { return shown.lists("Lab", "pause"); }, 20s)) << "Lab is never listed";
  const auto ready = shown.settled();

  const auto pause = home.action({"invoke", "settings.printer:Lab", "pause"});
  ASSERT_EQ(last_line(pause.out), "succeeded: Printer operation completed.") << pause.out;
  const auto enable = home.action({"invoke", "settings.printer:Lab", "enable"});
  EXPECT_EQ(last_line(enable.out), "succeeded: Printer operation completed.") << enable.out;
  const auto disabled = cupsd.tool({"cupsdisable", "Lab"});
  const auto lpstat = cupsd.tool({"lpstat", "-p", "Lab"});
  ASSERT_NE(lpstat.find("disabled"), std::string::npos) << disabled << "\n" << lpstat;

  EXPECT_TRUE(eventually([&] { return shown.lists("Lab", "enable"); }, 10s)) << "the action list keeps Lab ready";
  std::this_thread::sleep_for(10s);
  const auto drawn = shown.settled();
  shown.stop();
  const auto paused = fresh_printers_frame(home, cupsd.server(), "fresh-frames");
  ASSERT_FALSE(paused.empty()) << "the fresh start never drew Printers";
  const std::size_t from_paused = differing(drawn, paused);
  EXPECT_LT(from_paused, differing(ready, paused) / 4) << "the pane does not draw Lab paused (" << from_paused
                                                       << " pixels from a fresh start's picture)";
}

// A change the scheduler did not answer in time may still be carried out when it answers: the
// answer says so, and once the scheduler answers the pane draws what it did within one reading.
// The row's line that said the pause may still be applied goes with that reading, which shows it
// was: the row is drawn as a fresh start draws it.
TEST(ServingPrintersOnCups, AChangeAFrozenSchedulerDidNotAnswerMayStillBeApplied) {
  PrivateCupsd cupsd;
  ZORV_REQUIRE_PEER(cupsd.started(), cupsd.why_not_started());
  cupsd.add_queues({"Lab"});
  SettingsHome home;
  ShownOnScheduler shown(home, cupsd.server());
  ASSERT_TRUE(shown.start("frames")) << "Printers never opened";
  ASSERT_TRUE(eventually([&] { return shown.lists("Lab", "pause"); }, 20s)) << "Lab is never listed";
  cupsd.signal(SIGSTOP);
  const auto pause = home.action({"invoke", "settings.printer:Lab", "pause"}, 60s);
  EXPECT_EQ(last_line(pause.out), "failed: print service at " + cupsd.server() +
                                      " did not answer within 10 seconds; the change may still be applied")
      << pause.out;
  cupsd.signal(SIGCONT);
  const auto thawed = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return cupsd.tool({"lpstat", "-p", "Lab"}).find("disabled") != std::string::npos; }, 10s))
      << "the scheduler never carried the pause out";
  // One reading: the interval after the last results, and the reading itself.
  std::this_thread::sleep_until(thawed + panes::printers::kRefreshInterval + 3s);
  const auto drawn = shown.settled();
  EXPECT_TRUE(shown.lists("Lab", "enable")) << "the action list keeps Lab ready";
  shown.stop();
  const auto paused = fresh_printers_frame(home, cupsd.server(), "fresh-frames");
  ASSERT_FALSE(paused.empty()) << "the fresh start never drew Printers";
  EXPECT_EQ(differing(drawn, paused), 0u) << "the pane does not draw Lab paused, or still says the pause may be applied ("
                                         << drawn << " against a fresh start's " << paused << ")";
}

// True once the last frame in `frames` can be read and differs from `since`.
bool drawn_again(const std::filesystem::path& since, const std::filesystem::path& frames) {
  const std::size_t d = differing(since, last_frame(frames));
  return d > 0 && d != SIZE_MAX;
}

// Printers opened while the scheduler is stopped: the pane draws at once the queues the program
// read before, and once its own reading has waited out the scheduler's time limit it says that
// the printers and the jobs could not be read, beside those queues; never "No configured
// printers" or "No active print jobs.". Once the scheduler answers, the pane draws what it reads,
// as a fresh start does. Frames are compared with a fresh start's on the answering scheduler:
// the stopped one differs from it in the two lines alone.
TEST(ServingPrintersOnCups, APaneOpenedOnAStoppedSchedulerDrawsTheListsReadBeforeWithWhy) {
  PrivateCupsd cupsd;
  ZORV_REQUIRE_PEER(cupsd.started(), cupsd.why_not_started());
  cupsd.add_queues({"Office_Test", "Lab"});
  SettingsHome home;
  std::filesystem::path frozen;
  std::filesystem::path thawed;
  {
    ShownOnScheduler shown(home, cupsd.server());
    ASSERT_TRUE(shown.start("frames", "sound")) << "Sound never opened";
    ASSERT_TRUE(eventually([&] { return shown.lists("Lab", "pause") && shown.lists("Office_Test", "pause"); }, 20s))
        << "the queues are never listed";
    cupsd.signal(SIGSTOP);
    ASSERT_EQ(home.action({"invoke", "settings.section:printers", "open"}).status, 0);
    const auto opened = shown.settled();
    // The pane's reading ends at the scheduler's time limit, and the pane is drawn again.
    ASSERT_TRUE(eventually([&] { return drawn_again(opened, shown.frames()); }, kSchedulerLimit + 10s))
        << "nothing was drawn after the reading failed";
    frozen = shown.settled();
    cupsd.signal(SIGCONT);
    ASSERT_TRUE(eventually([&] { return drawn_again(frozen, shown.frames()); }, kSchedulerLimit + 10s))
        << "nothing was drawn once the scheduler answered";
    thawed = shown.settled();
  }
  const auto fresh = fresh_printers_frame(home, cupsd.server(), "fresh-frames");
  ASSERT_FALSE(fresh.empty()) << "the fresh start never drew Printers";
  // Kept to look at in PRINTERS_PNG_DIR when that names a folder.
  if (const char* dir = std::getenv("PRINTERS_PNG_DIR"); dir != nullptr && *dir != '\0') {
    for (const auto& [frame, name] : {std::pair{frozen, "printers-stopped.png"}, std::pair{thawed, "printers-thawed.png"},
                                      std::pair{fresh, "printers-fresh.png"}}) {
      std::error_code ec;
      std::filesystem::copy_file(frame, std::filesystem::path(dir) / name,
                                 std::filesystem::copy_options::overwrite_existing, ec);
    }
  }

  EXPECT_EQ(differing(thawed, fresh), 0u) << thawed << " is not what a fresh start draws (" << fresh << ")";
  // The printers' line and the jobs' line, one text line each, and nothing else: the queues are
  // drawn where a reading draws them, and the empty lists' texts are not drawn.
  const auto bands = differing_bands(frozen, fresh);
  ASSERT_EQ(bands.size(), 2u) << frozen << " and " << fresh << " differ in " << bands.size() << " bands";
  for (const auto& [first, last] : bands) {
    EXPECT_LE(last - first, 24) << "rows " << first << " to " << last << " differ";
  }
}

// A SANE network peer on the namespace's loopback that takes connections and never answers:
// `scanimage -L` waits on it until its time limit.
class SilentScannerPeer {
 public:
  explicit SilentScannerPeer(const std::filesystem::path& config) {
    std::filesystem::create_directories(config);
    std::ofstream(config / "dll.conf") << "net\n";
    std::ofstream(config / "net.conf") << "127.0.0.1\n";
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kSanePort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    (void)::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_fd, 64) != 0) {
      throw harness::PeerMissing{std::string("no listener on the SANE port: ") + std::strerror(errno)};
    }
    // The kernel takes each connection into the backlog; nothing ever reads or answers.
  }
  ~SilentScannerPeer() {
    if (m_fd >= 0) ::close(m_fd);
  }
  SilentScannerPeer(const SilentScannerPeer&) = delete;
  SilentScannerPeer& operator=(const SilentScannerPeer&) = delete;

 private:
  static constexpr std::uint16_t kSanePort = 6566;
  int m_fd = -1;
};

// The scanner search that ends at its time limit, on the namespace's loopback with a private
// scheduler: the failure is an answer of its own, not "no scanners", and it costs printer
// requests nothing. A Refresh ends once the queues and jobs are read, and a request sent while
// the scanners are still searched is carried out.
TEST(ServingPrintersOnCups, AScannerSearchThatTimesOutIsShownAsFailedAndDelaysNoRequest) {
  ZORV_REQUIRE_ROOT("to make a private network namespace");
  ZORV_REQUIRE_PEER(std::filesystem::exists("/usr/bin/scanimage"), "scanimage (sane-utils) is not installed");
  const auto run = harness::run_in_private_namespace({.network = true}, [] {
    PrivateCupsd cupsd;
    if (!cupsd.started()) throw harness::PeerMissing{cupsd.why_not_started()};
    cupsd.add_queues({"Lab"});
    SettingsHome home;
    const auto sane = home.dir() / "sane";
    SilentScannerPeer peer(sane);
    const Env scanners{{"SANE_CONFIG_DIR", sane.string()}};

    {
      // Sound shown: a pause opens Printers for the request, whose scanner search hangs.
      ShownOnScheduler shown(home, cupsd.server(), scanners);
      ASSERT_TRUE(shown.start("sound-frames", "sound")) << "Sound never opened";
      ASSERT_TRUE(eventually([&] { return shown.lists("Lab", "pause"); }, 20s)) << "Lab is never listed";
      const auto overhead = home.client_overhead();
      const auto started = std::chrono::steady_clock::now();
      const auto pause = home.action({"invoke", "settings.printer:Lab", "pause"}, 60s);
      const auto took = std::chrono::steady_clock::now() - started - overhead;
      EXPECT_EQ(last_line(pause.out), "succeeded: Printer operation completed.") << pause.out;
      EXPECT_LT(took, 1s) << "the pause waited "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
      EXPECT_NE(cupsd.tool({"lpstat", "-p", "Lab"}).find("disabled"), std::string::npos);
    }

    ShownOnScheduler shown(home, cupsd.server(), scanners);
    ASSERT_TRUE(shown.start("frames")) << "Printers never opened";
    ASSERT_TRUE(eventually([&] { return shown.lists("Lab", "enable"); }, 20s)) << "Lab is never listed paused";
    const auto overhead = home.client_overhead();
    const auto started = std::chrono::steady_clock::now();
    Process refresh({ZORV_ACTION_BINARY, "invoke", "settings.section:printers", "refresh"}, home.env());
    // The client's output ends with the answer.
    auto answered = std::async(std::launch::async, [&] {
      auto out = refresh.read_all(60s);
      return std::pair{std::move(out), std::chrono::steady_clock::now()};
    });
    std::this_thread::sleep_until(started + 1s);
    const auto enable = home.action({"invoke", "settings.printer:Lab", "enable"}, 60s);
    EXPECT_EQ(last_line(enable.out), "succeeded: Printer operation completed.") << enable.out;
    EXPECT_EQ(cupsd.tool({"lpstat", "-p", "Lab"}).find("disabled"), std::string::npos) << cupsd.tool({"lpstat", "-p", "Lab"});
    const auto [refreshed, at] = answered.get();
    EXPECT_EQ(last_line(refreshed), "succeeded: Printer list refreshed.") << refreshed;
    EXPECT_LT(at - started - overhead, 2s) << "the refresh waited for the scanners";
    shown.stop();

    // The window a person looks at, on the same machine.
    for (const auto& [name, value] : serving_on_scheduler(home, home.machine_services(), cupsd.server())) {
      ::setenv(name.c_str(), value.c_str(), 1);
    }
    ::setenv("SANE_CONFIG_DIR", sane.c_str(), 1);
    settings_app::testing::RootWindow window;
    window.set_patience(60s);
    window.app().select_pane(settings_app::Pane::Printers);
    EXPECT_TRUE(window.until([&] { return window.shows("Scanners could not be read: scanimage timed out after 15 seconds"); }))
        << "the Scanners card never named the scanners' failure";
    EXPECT_FALSE(window.shows("No SANE-compatible scanners found."));
    EXPECT_TRUE(window.shows("Lab"));
  });
  ZORV_EXPECT_PASSED_IN_NAMESPACE(run);
}

// The first control id the pane shows that begins with `prefix`; empty when none.
std::string first_control(zorv_ui::widget::Widget& root, const std::string& prefix) {
  std::string found;
  zorv_ui::testing::walk(root, [&](zorv_ui::widget::Widget& w) {
    const auto id = w.control_id();
    if (found.empty() && id && id->starts_with(prefix)) found = *id;
  });
  return found;
}

// The control id of the "Add" button of the first found printer the pane shows; empty when none.
std::string first_add_control(zorv_ui::widget::Widget& root) {
  return first_control(root, panes::printers::add_control_id(""));
}

// A driverless printer announced on the loopback of a namespace of its own, with that namespace's
// print scheduler and no simulated device. The built program finds it when asked from another
// program; in the window a person finds it and presses "Add", and the scheduler gets a queue for
// the printer's own address, idle and accepting jobs. A queue of that name made by hand is never
// rewritten: "Add" is refused and the queue keeps its device. A job held on the new queue is
// listed by the pane, which is kept as a picture (printers-live-job.png in the test's home, and
// in PRINTERS_PNG_DIR when that names a folder, to look at).
TEST(ServingPrintersOnCups, ADriverlessPrinterOnLoopbackIsFoundAndAddedWithoutRewritingAQueueOfItsName) {
  ZORV_REQUIRE_ROOT("to make a private network namespace");
  const auto tools = harness::driverless_printer_tools();
  ZORV_REQUIRE_PEER(tools, tools ? std::string() : tools.error());
  const auto run = harness::run_in_private_namespace(harness::driverless_printer_namespace(), [] {
    auto printer = harness::DriverlessPrinter::start("Office Printer 2");
    if (!printer) throw harness::PeerMissing{printer.error()};
    auto& scheduler = (*printer)->scheduler();
    const auto lpstat = [&](const std::vector<std::string>& args) {
      auto out = scheduler.tool("lpstat", args);
      return out ? *out : out.error();
    };
    const auto advertised = os_actions::printing::discover_with_ippfind();
    ASSERT_TRUE(advertised) << advertised.error();
    const auto announced = std::ranges::find(*advertised, std::string("Office Printer 2"),
                                             &os_actions::printing::DiscoveredPrinter::name);
    ASSERT_NE(announced, advertised->end()) << "ippfind does not see the printer";
    const std::string uri = announced->identifier;

    SettingsHome home;
    // The search asks avahi on the namespace's own system bus.
    const char* bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    ASSERT_NE(bus, nullptr);
    const Env env = serving_on_scheduler(home, home.machine_services(std::string(bus)), scheduler.server());
    {
      Process settings({ZORV_SETTINGS_BINARY}, env);
      ASSERT_TRUE(settings.started());
      ASSERT_TRUE(home.wait_for_socket(settings)) << "the program never opened its action socket";
      // Asked again, as a program would, while the print service is still being chosen.
      const auto discover = home.action_when_chosen({"invoke", "settings.section:printers", "discover"}, 20s, 60s);
      EXPECT_EQ(last_line(discover.out), "succeeded: Printer discovery finished.") << discover.out;
    }

    // The same home in this process, for the window a person uses.
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    settings_app::testing::RootWindow window;
    window.set_patience(60s);
    window.app().select_pane(settings_app::Pane::Printers);
    ASSERT_TRUE(window.until([&] {
      return zorv_ui::testing::find_by_control_id(window.root(), panes::printers::control::kDiscover) != nullptr;
    })) << "the pane shows no Find button";
    ASSERT_TRUE(window.click(panes::printers::control::kDiscover));
    ASSERT_TRUE(window.until([&] { return window.shows("Office Printer 2"); })) << "the pane does not list the printer";
    const std::string add = first_add_control(window.root());
    ASSERT_FALSE(add.empty());

    // A queue of that name made by hand: the press is refused and the queue keeps its device.
    auto made = scheduler.tool("lpadmin", {"-p", "Office_Printer_2", "-E", "-v", "file:///dev/null"});
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE(window.click(add)) << "no Add button for " << add;
    const std::string taken = os_actions::printing::queue_taken_text("Office_Printer_2");
    EXPECT_EQ(taken, "a printer named Office_Printer_2 already exists");
    // The refusal shown is the press's end.
    EXPECT_TRUE(window.until([&] { return window.shows(taken); })) << "the pane never said: " << taken;
    EXPECT_NE(lpstat({"-v", "Office_Printer_2"}).find("///dev/null"), std::string::npos) << lpstat({"-v", "Office_Printer_2"});

    // Once the name is free, the same press adds the printer's queue.
    auto removed = scheduler.tool("lpadmin", {"-x", "Office_Printer_2"});
    ASSERT_TRUE(removed) << removed.error();
    ASSERT_TRUE(window.click(add)) << "no Add button for " << add;
    EXPECT_TRUE(window.until([&] { return lpstat({"-v", "Office_Printer_2"}).find(uri) != std::string::npos; }))
        << lpstat({"-v", "Office_Printer_2"}) << " is not " << uri;
    EXPECT_TRUE(window.until([&] { return window.shows("Office_Printer_2"); })) << "the pane does not list the queue";
    // The found printer the new queue prints to is drawn added, with no button to add it again.
    EXPECT_TRUE(window.until([&] { return zorv_ui::testing::find_by_control_id(window.root(), add) == nullptr; }))
        << "Office Printer 2 still offers Add";
    EXPECT_TRUE(window.shows("Added"));
    // The pane's status watcher lives as long as the pane, so the add's end is read from the
    // scheduler rather than from the program's workers.
    EXPECT_TRUE(window.until([&] { return lpstat({"-p", "Office_Printer_2"}).find("is idle") != std::string::npos; }))
        << lpstat({"-p", "Office_Printer_2"});
    EXPECT_TRUE(window.until(
        [&] { return lpstat({"-a", "Office_Printer_2"}).find("accepting requests") != std::string::npos; }))
        << lpstat({"-a", "Office_Printer_2"});
    const auto queues = os_actions::printing::queues();
    ASSERT_TRUE(queues) << queues.error();
    const auto added = std::ranges::find(*queues, std::string("Office_Printer_2"), &os_actions::printing::PrintQueue::name);
    ASSERT_NE(added, queues->end());
    EXPECT_TRUE(added->accepting_jobs);
    EXPECT_EQ(added->state, os_actions::printing::QueueState::ready);
    EXPECT_TRUE(added->live_details) << "the scheduler did not build the queue from the printer's answers";

    // A job held on the queue stays listed until released; the pane lists it with its name. Sent
    // raw: the queue has no filters for text, and a held job is never printed anyway.
    const std::filesystem::path page = home.dir() / "page.txt";
    std::ofstream(page) << "One page for the printer on loopback.\n";
    auto submitted = scheduler.tool("lp", {"-d", "Office_Printer_2", "-H", "hold", "-o", "raw", "-t", "Loopback page", page.string()});
    ASSERT_TRUE(submitted) << submitted.error();
    // "request id is Office_Printer_2-1 (1 file(s))"
    constexpr std::string_view kRequestId = "request id is ";
    const auto at = submitted->find(kRequestId);
    ASSERT_NE(at, std::string::npos) << *submitted;
    const std::string job_id = submitted->substr(at + kRequestId.size(), submitted->find(' ', at + kRequestId.size()) - at - kRequestId.size());
    const std::string job_title = job_id + " \u2192 Office_Printer_2";
    EXPECT_TRUE(window.until([&] { return window.shows(job_title); })) << "the pane does not list the job " << job_title;
    EXPECT_TRUE(window.shows("Loopback page \u00b7 ")) << "the job line lacks the job's name";
    EXPECT_TRUE(window.shows("Held \u00b7 ")) << "the job line does not say it is held";
    const std::string cancel = first_control(window.root(), panes::printers::job_control_id(panes::printers::control::kCancel, ""));
    ASSERT_FALSE(cancel.empty()) << "the held job offers no Cancel";
    window.pass();
    auto picture = window.render(zorv_ui::theme::Theme::dark());
    const auto written = zorv_ui::draw::write_png(picture.get(), (home.dir() / "printers-live-job.png").string());
    EXPECT_TRUE(written) << written.error();
    if (const char* dir = std::getenv("PRINTERS_PNG_DIR"); dir != nullptr && *dir != '\0') {
      (void)zorv_ui::draw::write_png(picture.get(), (std::filesystem::path(dir) / "printers-live-job.png").string());
    }
  });
  ZORV_EXPECT_PASSED_IN_NAMESPACE(run);
}

}  // namespace printers_test
}  // namespace e2e
