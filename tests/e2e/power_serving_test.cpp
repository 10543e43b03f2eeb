// The Power section served by the built Settings program to the built zorv-action client: each
// request selects the pane, runs and ends in one outcome that matches what the simulated device
// and the local settings document hold afterwards.
#include <signal.h>
#include <sys/wait.h>

#include <fmt/format.h>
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

constexpr std::string_view kPower = "settings.section:power";

class ServingPower : public ServingTest {
 protected:
  Finished invoke(const std::vector<std::string>& words) const { return ServingTest::invoke(kPower, words); }

  // The "power" section of the local settings document the program saved.
  nlohmann::json saved_power() const {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.dir() / "config")) {
      if (entry.path().filename() != "settings.json") continue;
      std::ifstream in(entry.path());
      auto doc = nlohmann::json::parse(in, nullptr, false);
      if (!doc.is_discarded() && doc.contains("power")) return doc["power"];
    }
    return nlohmann::json();
  }
};

TEST_F(ServingPower, ProfileRunsThenSucceedsAndTheNextRequestIsTaken) {
  auto run = invoke({"profile", "choice=Power Saver"});
  ASSERT_EQ(run.status, 0) << run.out;
  auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0], "running");
  EXPECT_EQ(lines[1], "succeeded: Power Saver is now active.");
  EXPECT_EQ(home.device_state()["power_profiles"]["active"], "power-saver");

  // Asking for the profile already active ends at once, and the runner is free afterwards.
  run = invoke({"profile", "choice=Power Saver"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("succeeded: Power Saver is now active."), std::string::npos) << run.out;
  run = invoke({"profile", "choice=Balanced"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("succeeded: Balanced is now active."), std::string::npos) << run.out;
  EXPECT_EQ(home.device_state()["power_profiles"]["active"], "balanced");
}

TEST_F(ServingPower, DelaysAreSavedUnderTheirProfileWords) {
  auto run = invoke({"blank-after", "choice=5 minutes"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("succeeded: Screen blank timeout saved."), std::string::npos) << run.out;
  run = invoke({"lock-after", "choice=Never"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("succeeded: Automatic lock timeout saved."), std::string::npos) << run.out;
  run = invoke({"saver-suspend", "choice=1 hour"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("succeeded: saver suspend timeout saved."), std::string::npos) << run.out;
  const auto power = saved_power();
  EXPECT_EQ(power.value("blank_minutes", -1), 5);
  EXPECT_EQ(power.value("lock_minutes", -1), 0);
  EXPECT_EQ(power.value("saver_suspend_minutes", -1), 60);
}

// The cap is a choice of the battery's caps: "80%" and "80" name the same cap, and the client
// sends a plain "80" as the text the action declares. Text that names no supported cap is refused
// naming "percent" and the caps, nothing changes and the runner stays free; only a left-out
// "percent" keeps the current cap.
TEST_F(ServingPower, ChargeCapTakesOnlySupportedCapsWithConfirmation) {
  const auto listing = home.action({"list", std::string(kPower)});
  ASSERT_EQ(listing.status, 0) << listing.out;
  EXPECT_NE(listing.out.find("      percent=  Charge percentage (choice, one of 60%|80%|100%)\n"), std::string::npos)
      << listing.out;

  auto run = invoke({"set-charge-cap", "percent=60%"});
  EXPECT_NE(run.status, 0) << "privileged: refused without --confirm";
  const auto cap = [&] { return home.device_state()["battery"]["charge_capability"]["current_cap"]; };
  const struct {
    std::string given;
    int cap;
  } accepted[] = {{"percent=80", 80}, {"percent=60%", 60}, {"percent=\"80\"", 80}, {"percent=100%", 100}};
  for (const auto& c : accepted) {
    run = invoke({"set-charge-cap", c.given, "--confirm"});
    ASSERT_EQ(run.status, 0) << c.given << ": " << run.out;
    EXPECT_EQ(lines_of(run.out).back(), fmt::format("succeeded: hardware confirmed a {}% charge cap", c.cap))
        << c.given << ": " << run.out;
    EXPECT_EQ(cap(), c.cap) << c.given;
  }

  run = invoke({"set-charge-cap", "percent=60", "--confirm"});
  ASSERT_EQ(run.status, 0) << run.out;
  for (const std::string given : {"percent=8O", "percent=abc", "percent=most", "percent=55%"}) {
    run = invoke({"set-charge-cap", given, "--confirm"});
    ASSERT_TRUE(run.status.has_value()) << given;
    EXPECT_TRUE(WIFEXITED(*run.status) && WEXITSTATUS(*run.status) == 1) << given << " " << *run.status;
    EXPECT_EQ(run.out, "refused: argument \"percent\" names none of the action's choices (60%, 80%, 100%)\n")
        << given;
    EXPECT_EQ(cap(), 60) << given;
  }

  // Left out, the cap stays where it is, with the usual success; the runner took every request.
  run = invoke({"set-charge-cap", "--confirm"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(lines_of(run.out).back(), "succeeded: hardware confirmed a 60% charge cap") << run.out;
  EXPECT_EQ(cap(), 60);
}

// A stand-in of the power-profile service's client: it keeps the active profile in a file beside
// it and, once a "frozen" file appears there, hangs on every call.
constexpr std::string_view kProfilesStandIn = R"(#!/bin/sh
here=$(dirname "$0")
[ -e "$here/frozen" ] && exec sleep 60
case "$1" in
  get) cat "$here/active" ;;
  list)
    active=$(cat "$here/active")
    for p in performance balanced power-saver; do
      if [ "$p" = "$active" ]; then echo "* $p:"; else echo "  $p:"; fi
      echo "    PlatformDriver:	placeholder"
      echo
    done ;;
  set) printf '%s\n' "$2" > "$here/active" ;;
  *) exit 1 ;;
esac
)";

// The program uses the power-profile service when its client (here the stand-in folder's)
// answers; a frozen client holds up neither the window nor the action endpoint.
class ServingRealProfiles : public ServingTest {
 protected:
  void SetUp() override {
    bin = home.dir() / "bin";
    std::filesystem::create_directories(bin);
    {
      std::ofstream script(bin / "powerprofilesctl");
      script << kProfilesStandIn;
    }
    std::filesystem::permissions(bin / "powerprofilesctl", std::filesystem::perms::owner_all);
    {
      std::ofstream active(bin / "active");
      active << "balanced\n";
    }
    // The stand-in folder holds the profiles client, so the program asks it as it would ask the
    // machine's service; everything else stays on the simulated device.
    serve(home.standins(bin));
  }

  Finished invoke(const std::vector<std::string>& words) const { return ServingTest::invoke(kPower, words); }

  std::string active() const {
    std::ifstream in(bin / "active");
    std::string word;
    in >> word;
    return word;
  }

  std::filesystem::path bin;
};

TEST_F(ServingRealProfiles, ProfileChangesThroughTheClientAndAFrozenClientBlocksNothing) {
  auto run = invoke({"profile", "choice=Power Saver"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(lines_of(run.out).back(), "succeeded: Power Saver is now active.") << run.out;
  EXPECT_EQ(active(), "power-saver");

  { std::ofstream frozen(bin / "frozen"); }
  ListWatch watch(home);
  const auto started = std::chrono::steady_clock::now();
  run = invoke({"profile", "choice=Performance"});
  const auto took = std::chrono::steady_clock::now() - started;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  watch.stop();
  ASSERT_FALSE(lines_of(run.out).empty()) << run.out;
  EXPECT_EQ(lines_of(run.out).back().rfind("failed: Could not change the power profile: ", 0), 0u) << run.out;
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_GT(watch.answers(), 0);
  EXPECT_LT(watch.slowest_ms(), 1000) << "the action endpoint waited on the power-profile service";
  EXPECT_EQ(active(), "power-saver");

  // Once the client answers again, the runner takes the next request.
  std::filesystem::remove(bin / "frozen");
  run = invoke({"profile", "choice=Balanced"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(lines_of(run.out).back(), "succeeded: Balanced is now active.") << run.out;
  EXPECT_EQ(active(), "balanced");
}

}  // namespace
}  // namespace e2e
