// The Time & Date section served by the built Settings program to the built zorv-action client,
// on the simulated device: the runner applies a listed zone and refuses one the device lacks,
// each request ends in one outcome, and the next request is taken.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "frames.hpp"
#include "list_watch.hpp"
#include "serving.hpp"
#include "harness/peer_guard.hpp"
#include "os_actions/timedatectl_time.hpp"
#include "panes/time_date/time_date_pane.hpp"
#include "timedatectl_stand_in.hpp"

namespace e2e {
namespace time_date_serving_test {

constexpr std::string_view kTimeDate = "settings.section:time_date";

class ServingTimeDate : public ServingTest {
 protected:
  void SetUp() override {
    ZORV_REQUIRE_PEER(std::filesystem::exists("/usr/share/zoneinfo/zone1970.tab"),
                      "the tzdata package is not installed (no zone1970.tab)");
    serve();
  }

  Finished invoke(const std::vector<std::string>& words) const { return ServingTest::invoke(kTimeDate, words); }
};

TEST_F(ServingTimeDate, ListedZoneIsAppliedAndAnUnknownOneChangesNothing) {
  auto run = invoke({"timezone", "choice=Asia/Tokyo"});
  ASSERT_EQ(run.status, 0) << run.out;
  auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0], "running");
  EXPECT_EQ(lines[1], "succeeded: time zone updated");
  EXPECT_EQ(home.device_state()["time"]["timezone"], "Asia/Tokyo");

  run = invoke({"timezone", "choice=Mars/Base"});
  EXPECT_NE(run.status, 0) << run.out;
  EXPECT_EQ(lines_of(run.out).back(), "failed: time zone is not available on this device") << run.out;
  EXPECT_EQ(home.device_state()["time"]["timezone"], "Asia/Tokyo");

  // The runner takes the next request.
  run = invoke({"timezone", "choice=Europe/Berlin"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(lines_of(run.out).back(), "succeeded: time zone updated");
  EXPECT_EQ(home.device_state()["time"]["timezone"], "Europe/Berlin");
}

// A request without a zone asks for the fallback "UTC", which the simulated device has, as it has
// "Etc/UTC", though no zone table names either.
TEST_F(ServingTimeDate, TimezoneWithoutAChoiceSetsUtc) {
  auto run = invoke({"timezone"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(lines_of(run.out).back(), "succeeded: time zone updated") << run.out;
  EXPECT_EQ(home.device_state()["time"]["timezone"], "UTC");

  run = invoke({"timezone", "choice=Etc/UTC"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(lines_of(run.out).back(), "succeeded: time zone updated") << run.out;
  EXPECT_EQ(home.device_state()["time"]["timezone"], "Etc/UTC");
}

// The program uses the time service when its client answers (here the stand-in folder's); a frozen
// client holds up neither the window nor the action endpoint, and the request
// waiting on it still ends in one outcome.
class ServingRealTime : public ServingTest {
 protected:
  void SetUp() override {
    ZORV_REQUIRE_PEER(std::filesystem::exists("/usr/share/zoneinfo/zone1970.tab"),
                      "the tzdata package is not installed (no zone1970.tab)");
    bin = home.dir() / "bin";
    write_timedatectl_stand_in(bin, "Europe/Berlin");
    // The stand-in folder holds the time service's client, so the program asks it as it would ask
    // the machine's service; everything else stays on the simulated device.
    serve(home.standins(bin));
  }

  Finished invoke(const std::vector<std::string>& words) const { return ServingTest::invoke(kTimeDate, words); }

  std::string zone() const {
    std::ifstream in(bin / "zone");
    std::string word;
    in >> word;
    return word;
  }

  std::filesystem::path bin;
};

TEST_F(ServingRealTime, ZoneChangesThroughTheClientAndAFrozenClientBlocksNothing) {
  auto run = invoke({"timezone", "choice=Asia/Tokyo"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(lines_of(run.out).back(), "succeeded: time zone updated") << run.out;
  EXPECT_EQ(zone(), "Asia/Tokyo");

  { std::ofstream frozen(bin / "frozen"); }
  ListWatch watch(home);
  const auto started = std::chrono::steady_clock::now();
  run = invoke({"timezone", "choice=Europe/Berlin"});
  const auto took = std::chrono::steady_clock::now() - started;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  watch.stop();
  ASSERT_FALSE(lines_of(run.out).empty()) << run.out;
  EXPECT_EQ(lines_of(run.out).back().rfind("failed: time zone could not be changed: ", 0), 0u) << run.out;
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_GT(watch.answers(), 0);
  EXPECT_LT(watch.slowest_ms(), 1000) << "the action endpoint waited on the time service";
  EXPECT_EQ(zone(), "Asia/Tokyo");

  // Once the client answers again, the runner takes the next request.
  std::filesystem::remove(bin / "frozen");
  run = invoke({"timezone", "choice=Europe/Berlin"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(lines_of(run.out).back(), "succeeded: time zone updated") << run.out;
  EXPECT_EQ(zone(), "Europe/Berlin");
}

// Stops (SIGSTOP) every call of the time client in `bin` as it starts, as a client hung on a
// stuck service stops: the program's time limit is what ends each call.
class ClientFreezer {
 public:
  explicit ClientFreezer(std::filesystem::path bin) : m_bin(std::move(bin)) {
    std::ofstream(m_bin / "hold").put('\n');
    m_thread = std::jthread([this](const std::stop_token& stop) { run(stop); });
  }
  ClientFreezer(const ClientFreezer&) = delete;
  ClientFreezer& operator=(const ClientFreezer&) = delete;
  ~ClientFreezer() {
    m_thread.request_stop();
    m_thread.join();
    std::filesystem::remove(m_bin / "hold");
    // A call the program has not ended yet is ended here; only the client's own processes.
    for (const pid_t pid : m_stopped) {
      std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
      const std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
      if (args.find("timedatectl") != std::string::npos) ::kill(pid, SIGKILL);
    }
  }
  [[nodiscard]] int stopped() const { return m_count.load(); }

 private:
  void run(const std::stop_token& stop) {
    std::size_t seen = 0;
    while (!stop.stop_requested()) {
      std::ifstream held(m_bin / "held");
      std::vector<pid_t> pids;
      for (pid_t pid = 0; held >> pid;) pids.push_back(pid);
      for (; seen < pids.size(); ++seen) {
        if (::kill(pids[seen], SIGSTOP) == 0) {
          m_stopped.push_back(pids[seen]);
          ++m_count;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  std::filesystem::path m_bin;
  std::vector<pid_t> m_stopped;
  std::atomic<int> m_count{0};
  std::jthread m_thread;
};

// The program serving headless with its frames written out, the time client the stand-in (zone
// Asia/Tokyo, automatic time off).
class ServingHungTime : public ServingTest {
 protected:
  void SetUp() override {
    ZORV_REQUIRE_PEER(std::filesystem::exists("/usr/share/zoneinfo/zone1970.tab"),
                      "the tzdata package is not installed (no zone1970.tab)");
    bin = home.dir() / "bin";
    write_timedatectl_stand_in(bin, "Asia/Tokyo");
    std::ofstream(bin / "ntp") << "no\n";
    frames = home.dir() / "frames";
    std::filesystem::create_directories(frames);
    Env env = home.standins(bin);
    env.emplace_back("ZORV_HEADLESS_FRAMES", frames.string());
    env.emplace_back(zorv_ui::launch::kWindowReportVariable, report.string());
    serve(env);
  }

  std::filesystem::path bin;
  std::filesystem::path frames;
  // What the program reports of its last frame: each control's name, place and value.
  std::filesystem::path report = home.dir() / "report.json";
};

// The controls the program reports of its last frame, each with its place and value, as they were
// in `before`: the same controls where they were, showing what they showed.
::testing::AssertionResult drawn_as(const std::filesystem::path& report,
                                    const std::vector<zorv_ui::launch::ReportedControl>& before) {
  const auto now = drawn_controls(report);
  for (const auto& control : before) {
    const auto kept = std::ranges::find_if(now, [&](const auto& c) { return c.id == control.id && c.option == control.option; });
    if (kept == now.end()) return ::testing::AssertionFailure() << control.id << " is not drawn";
    if (kept->rect != control.rect) return ::testing::AssertionFailure() << control.id << " moved";
    if (kept->disabled != control.disabled) {
      return ::testing::AssertionFailure() << control.id << (kept->disabled ? " takes no input" : " takes input");
    }
    if (kept->value != control.value) {
      return ::testing::AssertionFailure() << control.id << " shows \"" << kept->value << "\", not \"" << control.value << '"';
    }
  }
  if (now.size() != before.size()) return ::testing::AssertionFailure() << now.size() << " controls drawn, not " << before.size();
  return ::testing::AssertionSuccess();
}

// Time & Date shown, then its client hangs: a zone change fails on the time limit, and the
// reading after it too. The pane keeps the zone, the switches and the clock it last read, and
// draws a line under them saying the time settings could not be read.
TEST_F(ServingHungTime, AFailedReadingKeepsTheLastValuesWithALineSayingSo) {
  ASSERT_EQ(home.action({"open", "settings.section:time_date#open"}).status, 0);
  // The pane says "Checking…" until its first reading arrives, which may take a second or two;
  // the frame to compare with is the one drawn after it.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const auto loaded = settled_frame(frames);
  ASSERT_FALSE(loaded.empty()) << "no frame was drawn";
  const auto before = drawn_controls(report);
  ASSERT_FALSE(before.empty()) << "no control was reported";

  ClientFreezer freezer(bin);
  const auto run = ServingTest::invoke(kTimeDate, {"timezone", "choice=Europe/Paris"});
  ASSERT_FALSE(lines_of(run.out).empty()) << run.out;
  EXPECT_EQ(lines_of(run.out).back().rfind("failed: ", 0), 0u) << run.out;
  EXPECT_GT(freezer.stopped(), 0) << "the client was never called";

  // The reading after the change waits out its limits; then the time settings' line is drawn with
  // its Refresh, and every control read before stays where it was with the value it had.
  ASSERT_TRUE(eventually([&] { return draws(report, panes::time_date::kReadAgainId); }, std::chrono::seconds(45)))
      << "no line saying the time settings could not be read was drawn";
  const auto after = drawn_controls(report);
  for (const auto& control : before) {
    const auto kept = std::ranges::find_if(after, [&](const auto& c) { return c.id == control.id && c.option == control.option; });
    ASSERT_NE(kept, after.end()) << control.id << " is no longer drawn";
    EXPECT_EQ(kept->rect, control.rect) << control.id << " moved";
    EXPECT_EQ(kept->value, control.value) << control.id << " no longer shows what was read";
  }
}

// How many times the stand-in was called with `verb`.
std::size_t calls_of(const std::filesystem::path& bin, std::string_view verb) {
  std::ifstream in(bin / "calls");
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) n += line == verb ? 1 : 0;
  return n;
}

// Time & Date opened anew while its client hangs: its reading asks the service once, ends at that
// one call's limit, and the pane leaves "Checking…" for the line that says the time settings could
// not be read, with its Refresh.
TEST_F(ServingHungTime, AReadingOfAHungServiceAsksItOnceAndEndsAtItsLimit) {
  ASSERT_EQ(home.action({"open", "settings.section:time_date#open"}).status, 0);
  ASSERT_TRUE(eventually([&] { return draws(report, "time.timezone"); }, std::chrono::seconds(10))) << "the zone was never drawn";

  std::ofstream(bin / "frozen").put('\n');
  const std::size_t shows_before = calls_of(bin, "show");
  ASSERT_EQ(home.action({"invoke", "settings.section:sound", "open"}).status, 0);
  const auto opened = std::chrono::steady_clock::now();
  ASSERT_EQ(home.action({"invoke", "settings.section:time_date", "open"}).status, 0);
  const bool failed = eventually([&] { return draws(report, panes::time_date::kReadAgainId); }, std::chrono::seconds(8));
  EXPECT_TRUE(failed) << "after " << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - opened).count()
                      << " ms no line says the time settings could not be read";
  EXPECT_FALSE(draws(report, "time.timezone")) << "a zone is drawn that was not read";
  // Nothing more is asked of the hung service for that reading.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(calls_of(bin, "show") - shows_before, 1u);
}

// Time & Date opened while its client hangs reads nothing and says so; once the client answers
// again the pane asks it by itself (within the re-read delay after the failure), and the line goes
// with no input: every control is again drawn where and as it was first read.
TEST_F(ServingHungTime, AFailedReadingIsAskedAgainAndItsLineGoesOnceTheServiceAnswers) {
  ASSERT_EQ(home.action({"open", "settings.section:time_date#open"}).status, 0);
  ASSERT_TRUE(eventually([&] { return draws(report, "time.timezone"); }, std::chrono::seconds(10))) << "the zone was never drawn";
  (void)settled_frame(frames);
  const auto loaded = drawn_controls(report);

  std::ofstream(bin / "frozen").put('\n');
  ASSERT_EQ(home.action({"invoke", "settings.section:sound", "open"}).status, 0);
  const std::size_t shows_at_open = calls_of(bin, "show");
  ASSERT_EQ(home.action({"invoke", "settings.section:time_date", "open"}).status, 0);
  // The reading's call hangs from here; it fails at the client's time limit.
  ASSERT_TRUE(eventually([&] { return calls_of(bin, "show") > shows_at_open; }, std::chrono::seconds(5)));
  const auto fails_by = std::chrono::steady_clock::now() + os_actions::time::kTimedatectlTimeout;
  ASSERT_TRUE(eventually([&] { return draws(report, panes::time_date::kReadAgainId); }, std::chrono::seconds(30)))
      << "no line says the time settings could not be read";
  std::this_thread::sleep_until(fails_by);

  std::filesystem::remove(bin / "frozen");
  const std::size_t shows_before = calls_of(bin, "show");
  const auto lifted = std::chrono::steady_clock::now();
  EXPECT_TRUE(eventually([&] { return calls_of(bin, "show") > shows_before; }, std::chrono::seconds(6)))
      << "the time service was not asked again";
  const bool read = eventually([&] { return !draws(report, panes::time_date::kReadAgainId) && drawn_as(report, loaded); },
                               std::chrono::seconds(15));
  EXPECT_TRUE(read) << "after " << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lifted).count()
                    << " ms: " << drawn_as(report, loaded).message();
}

}  // namespace time_date_serving_test
}  // namespace e2e
