// The Time & Date section served by the built Settings program to the built zorv-action client,
// on the simulated device: the runner applies a listed zone and refuses one the device lacks,
// each request ends in one outcome, and the next request is taken.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "list_watch.hpp"
#include "serving.hpp"

namespace e2e {
namespace {

constexpr std::string_view kTimeDate = "settings.section:time_date";

class ServingTimeDate : public ServingTest {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/share/zoneinfo/zone1970.tab")) GTEST_SKIP() << "no tzdata tables";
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

// A stand-in of the time service's client: it keeps the zone and the NTP switch in files beside
// it and, once a "frozen" file appears there, hangs on every call.
constexpr std::string_view kTimedatectlStandIn = R"(#!/bin/sh
here=$(dirname "$0")
[ -e "$here/frozen" ] && exec sleep 60
case "$1" in
  show) cat "$here/zone"; cat "$here/ntp"; echo yes ;;
  set-timezone) printf '%s\n' "$2" > "$here/zone" ;;
  set-ntp) if [ "$2" = true ]; then echo yes > "$here/ntp"; else echo no > "$here/ntp"; fi ;;
  *) exit 1 ;;
esac
)";

// The program uses the time service when its client answers (here the stand-in folder's); a frozen client holds up neither the window nor the action endpoint, and the request
// waiting on it still ends in one outcome.
class ServingRealTime : public ServingTest {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/share/zoneinfo/zone1970.tab")) GTEST_SKIP() << "no tzdata tables";
    bin = home.dir() / "bin";
    std::filesystem::create_directories(bin);
    {
      std::ofstream script(bin / "timedatectl");
      script << kTimedatectlStandIn;
    }
    std::filesystem::permissions(bin / "timedatectl", std::filesystem::perms::owner_all);
    std::ofstream(bin / "zone") << "Europe/Berlin\n";
    std::ofstream(bin / "ntp") << "yes\n";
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

}  // namespace
}  // namespace e2e
