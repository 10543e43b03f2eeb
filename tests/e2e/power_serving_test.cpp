// The Power section served by the built Settings program to the built zorv-action client: each
// request selects the pane, runs and ends in one outcome that matches what the simulated device
// and the local settings document hold afterwards.
#include <signal.h>
#include <sys/wait.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "harness/peer_guard.hpp"
#include "list_watch.hpp"
#include "os_actions/testing/private_bus.hpp"
#include "serving.hpp"

namespace e2e {
namespace power_serving_test {

using namespace std::chrono_literals;

constexpr std::string_view kPower = "settings.section:power";
// How long zorv-action waits for an outcome before it gives up.
constexpr std::chrono::seconds kClientLimit{120};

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

// power-profiles-daemon, the machine's own, on a private system bus where the program looks for
// the machine's services. With no platform driver here it offers Balanced and Power Saver, and
// with no polkit on the bus it refuses every change it is asked for.
class ServingRealProfiles : public ServingTest {
 protected:
  void SetUp() override {
    auto started = os_actions::testing::PrivateBus::start();
    ZORV_REQUIRE_PEER(started, started.error());
    bus = std::move(*started);
    auto daemon = bus->start_daemon(os_actions::testing::power_profiles_daemon());
    ZORV_REQUIRE_PEER(daemon, daemon.error());
    profiles_daemon = *daemon;
    // The daemon answers its own client before the program's one short look for it.
    ASSERT_EQ(witness(), "balanced") << bus->daemon_log(profiles_daemon);
    log = home.dir() / "settings.log";
    serve(home.machine_services(bus->address()), log.string());
    ASSERT_TRUE(eventually([&] { return logged().find("power-profile service") != std::string::npos; },
                           std::chrono::seconds(20)))
        << logged();
  }
  void TearDown() override {
    settings.reset();
    bus.reset();
  }

  Finished invoke(const std::vector<std::string>& words) const { return ServingTest::invoke(kPower, words); }

  // The daemon's own answer, through its own client on the same bus.
  std::string witness() const {
    const auto got = run({kProfilesClient, "get"}, {{"DBUS_SYSTEM_BUS_ADDRESS", bus->address()}}, std::chrono::seconds(30));
    EXPECT_EQ(got.status, 0) << got.out;
    std::string word = got.out;
    while (!word.empty() && std::isspace(static_cast<unsigned char>(word.back())) != 0) word.pop_back();
    return word;
  }

  std::string logged() const {
    std::ifstream in(log);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  static constexpr const char* kProfilesClient = "/usr/bin/powerprofilesctl";
  std::unique_ptr<os_actions::testing::PrivateBus> bus;
  pid_t profiles_daemon = -1;
  std::filesystem::path log;
};

TEST_F(ServingRealProfiles, EachRequestEndsAsTheDaemonAnswersIt) {
  struct Case {
    std::string choice;
    std::string outcome;  // the start of the last line
    bool succeeds;
  };
  const std::vector<Case> cases = {
      // Not offered without a platform driver: the program says so and asks nothing.
      {"Performance", "failed: Power profile is not supported by this device.", false},
      // Offered, but the daemon refuses a caller polkit has not cleared.
      {"Power Saver", "failed: Could not change the power profile: ", false},
      // Already in effect, as a fresh reading shows.
      {"Balanced", "succeeded: Balanced is now active.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice);
    const auto run = invoke({"profile", "choice=" + c.choice});
    EXPECT_EQ(run.status == 0, c.succeeds) << run.out;
    ASSERT_FALSE(lines_of(run.out).empty()) << run.out;
    EXPECT_EQ(lines_of(run.out).back().rfind(c.outcome, 0), 0u) << run.out;
    EXPECT_EQ(witness(), "balanced");
  }
  const auto refused = invoke({"profile", "choice=Power Saver"});
  EXPECT_NE(refused.out.find("Not Authorized"), std::string::npos) << "the daemon's own refusal: " << refused.out;

  // With polkit on the bus and a rule that clears this user for profile changes, the daemon
  // takes them.
  auto polkit = bus->start_daemon(os_actions::testing::polkit_allowing("net.hadess.PowerProfiles."));
  ZORV_REQUIRE_PEER(polkit, polkit.error());
  auto run = invoke({"profile", "choice=Power Saver"});
  EXPECT_EQ(run.status, 0) << run.out << bus->daemon_log(*polkit);
  ASSERT_FALSE(lines_of(run.out).empty()) << run.out;
  EXPECT_EQ(lines_of(run.out).back(), "succeeded: Power Saver is now active.") << run.out;
  EXPECT_EQ(witness(), "power-saver");
  run = invoke({"profile", "choice=Balanced"});
  EXPECT_EQ(lines_of(run.out).back(), "succeeded: Balanced is now active.") << run.out;
  EXPECT_EQ(witness(), "balanced");
}

// The daemon itself stops answering (SIGSTOP), its bus still up: the action endpoint keeps
// answering, and every profile request fails within the client's limit saying the service did
// not answer, also one for the profile the pane last saw active, which nothing shows to be in
// effect now. The next one after the daemon wakes is taken.
TEST_F(ServingRealProfiles, FrozenDaemonHoldsUpNothingAndARequestFails) {
  ASSERT_TRUE(bus->freeze_daemon(profiles_daemon));
  for (const std::string choice : {"Power Saver", "Balanced"}) {
    SCOPED_TRACE(choice);
    ListWatch watch(home);
    const auto started = std::chrono::steady_clock::now();
    const auto run = invoke({"profile", "choice=" + choice});
    const auto took = std::chrono::steady_clock::now() - started;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    watch.stop();
    EXPECT_NE(run.status, 0) << run.out;
    ASSERT_FALSE(lines_of(run.out).empty()) << run.out;
    const std::string last = lines_of(run.out).back();
    EXPECT_EQ(last.rfind("failed: ", 0), 0u) << run.out;
    EXPECT_NE(last.find("power-profile service did not answer within 5 seconds"), std::string::npos) << run.out;
    EXPECT_EQ(last.find("not supported"), std::string::npos) << "nothing answered that it is not: " << run.out;
    EXPECT_LT(took, kClientLimit);
    EXPECT_GT(watch.answers(), 0);
    EXPECT_LT(watch.slowest_ms(), 1000) << "the action endpoint waited on the power-profile service";
  }

  ASSERT_TRUE(bus->thaw_daemon(profiles_daemon));
  auto run = invoke({"profile", "choice=Balanced"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(lines_of(run.out).back(), "succeeded: Balanced is now active.") << run.out;
  EXPECT_EQ(witness(), "balanced");
}

// The Power pane shown over a private system bus where power-profiles-daemon is not running yet,
// or stops answering: the profile card says why it has no profiles, with its Refresh, and turns
// into the daemon's profiles with no input once the daemon answers (the pane base asks again 5 s
// after each attempt ended, the question itself adding its own time).
class PowerProfilesAnsweringLater : public ServingTest {
 protected:
  void SetUp() override {
    auto started = os_actions::testing::PrivateBus::start();
    ZORV_REQUIRE_PEER(started, started.error());
    bus = std::move(*started);
  }
  void TearDown() override {
    settings.reset();
    bus.reset();
  }
  void serve_power() {
    Env env = home.machine_services(bus->address());
    env.emplace_back(zorv_ui::launch::kWindowReportVariable, report().string());
    serve(env, (home.dir() / "settings.log").string(), std::string(kPower));
  }
  void start_daemon() {
    auto daemon = bus->start_daemon(os_actions::testing::power_profiles_daemon());
    ZORV_REQUIRE_PEER(daemon, daemon.error());
    profiles_daemon = *daemon;
  }
  [[nodiscard]] std::filesystem::path report() const { return home.dir() / "report.json"; }
  [[nodiscard]] bool offers_profiles() const { return draws(report(), "power.profile", "Balanced"); }
  [[nodiscard]] bool offers_refresh() const { return draws(report(), "power.profiles.refresh"); }

  std::unique_ptr<os_actions::testing::PrivateBus> bus;
  pid_t profiles_daemon = -1;
};

TEST_F(PowerProfilesAnsweringLater, ADaemonStartedAfterThePaneIsReadWithNoInput) {
  serve_power();
  ASSERT_TRUE(eventually([&] { return offers_refresh(); }, 20s)) << "the profile card offers no Refresh";
  EXPECT_FALSE(draws(report(), "power.profile")) << "a profile drawn that was never read";

  start_daemon();
  if (profiles_daemon < 0) return;
  const auto answered = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return offers_profiles(); }, 30s)) << "the daemon's profiles were never drawn";
  EXPECT_LT(std::chrono::steady_clock::now() - answered, 10s);
  EXPECT_FALSE(offers_refresh());
}

TEST_F(PowerProfilesAnsweringLater, ADaemonFrozenWhenThePaneOpensIsReadOnceItIsLetGo) {
  start_daemon();
  if (profiles_daemon < 0) return;
  Env env = home.machine_services(bus->address());
  env.emplace_back(zorv_ui::launch::kWindowReportVariable, report().string());
  const std::filesystem::path log = home.dir() / "settings.log";
  serve(env, log.string());
  // Chosen while it answers; it stops answering before the pane is opened.
  const auto logged = [&] {
    std::ifstream in(log);
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  };
  ASSERT_TRUE(eventually([&] { return logged().find("power-profile service") != std::string::npos; }, 20s))
      << logged();
  ASSERT_TRUE(bus->freeze_daemon(profiles_daemon));
  const auto opened = std::chrono::steady_clock::now();
  ASSERT_EQ(home.action({"open", std::string(kPower) + "#open"}).status, 0);
  // The profile card waits for one time limit of the service, not one for each call.
  ASSERT_TRUE(eventually([&] { return offers_refresh(); }, 30s)) << "the profile card never said why";
  EXPECT_LT(std::chrono::steady_clock::now() - opened, 8s);
  EXPECT_FALSE(draws(report(), "power.profile"));

  ASSERT_TRUE(bus->thaw_daemon(profiles_daemon));
  const auto answered = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return offers_profiles(); }, 30s)) << "the daemon's profiles were never drawn";
  EXPECT_LT(std::chrono::steady_clock::now() - answered, 10s);
}

}  // namespace power_serving_test
}  // namespace e2e
