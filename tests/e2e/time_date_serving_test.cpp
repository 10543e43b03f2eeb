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
#include "harness/peer_guard.hpp"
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

}  // namespace time_date_serving_test
}  // namespace e2e
