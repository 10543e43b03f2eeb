// The Updates section served by the built Settings program to the built zorv-action client, on
// the simulated update service and firmware: the check stages the pending image and is saved as
// "Last checked", a firmware installation needs confirmation and ends in one outcome, a restart
// is only recorded, and an update service that hangs holds up neither the program nor others.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <sys/wait.h>

#include "harness/lock_holder.hpp"
#include "list_watch.hpp"
#include "serving.hpp"
#include "sim_device/device.hpp"
#include "timedatectl_stand_in.hpp"

namespace e2e {
namespace updates_serving_test {

constexpr std::string_view kUpdates = "settings.section:updates";

class ServingUpdates : public ServingTest {
 protected:
  Finished invoke(const std::vector<std::string>& words) const { return ServingTest::invoke(kUpdates, words); }

  // The "updates" section of the local settings document the program saved.
  nlohmann::json saved_updates() const {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.dir() / "config")) {
      if (entry.path().filename() != "settings.json") continue;
      std::ifstream in(entry.path());
      auto doc = nlohmann::json::parse(in, nullptr, false);
      if (!doc.is_discarded() && doc.contains("updates")) return doc["updates"];
    }
    return nlohmann::json();
  }
};

TEST_F(ServingUpdates, CheckStagesTheUpdateSavesLastCheckedAndTheRunnerTakesTheNextRequest) {
  auto run = invoke({"check"});
  ASSERT_EQ(run.status, 0) << run.out;
  auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0], "running");
  EXPECT_EQ(lines[1], "succeeded: update check finished");
  const auto staged = home.device_state()["updates"]["bootc_status"]["status"]["staged"];
  ASSERT_TRUE(staged.is_object()) << staged.dump();
  EXPECT_EQ(staged["image"]["version"], "42.20261214.0");
  const auto saved = saved_updates();
  ASSERT_TRUE(saved.is_object()) << "the check was not saved";
  EXPECT_NE(saved.value("last_checked", std::string("Never")), "Never") << saved.dump();

  run = invoke({"metered", "value=true"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(lines_of(run.out).back(), "succeeded: metered-network policy changed") << run.out;
  EXPECT_NE(home.device_state()["updates"]["policy"].get<std::string>().find("metered=allow"), std::string::npos);
}

// Another program holds settings.json's lock. Turning the automatic updates off and a check each
// answer once their preference's save has ended: with a stopped holder they name the change that
// was made and what could not be saved; with one that lets go after a second they save, and the
// check's time is in the file when its answer comes.
TEST_F(ServingUpdates, AChangeIsAnsweredOnceItsPreferenceIsSavedAndNamesAFailedSave) {
  const auto file = home.dir() / "config" / "zorv" / "settings.json";
  std::filesystem::create_directories(file.parent_path());
  ASSERT_EQ(invoke({"open"}).status, 0);
  // A member of the saved section; `fallback` while there is none.
  const auto saved = [&](const char* member, nlohmann::json fallback) {
    const auto updates = saved_updates();
    return updates.is_object() ? updates.value(member, fallback) : fallback;
  };
  for (const bool lets_go : {false, true}) {
    SCOPED_TRACE(lets_go ? "the holder lets go" : "the holder is stopped");
    const bool turn_on = lets_go;  // the second round turns them back on
    auto holder = lets_go ? std::make_unique<harness::LockHolder>(file.string() + ".lock", std::chrono::milliseconds(1000))
                          : std::make_unique<harness::LockHolder>(file.string() + ".lock");
    ASSERT_TRUE(holder->holding());
    if (!lets_go) holder->freeze();
    auto run = invoke({"automatic", turn_on ? "value=true" : "value=false"});
    const std::string in_use = "settings.json is in use by another program";
    if (lets_go) {
      EXPECT_EQ(lines_of(run.out).back(), "succeeded: automatic-update timer changed") << run.out;
      EXPECT_EQ(saved("auto", false), true);
    } else {
      EXPECT_EQ(lines_of(run.out).back(),
                "succeeded: automatic-update timer changed; the preference could not be saved: " + in_use)
          << run.out;
    }
    holder.reset();
    holder = lets_go ? std::make_unique<harness::LockHolder>(file.string() + ".lock", std::chrono::milliseconds(1000))
                     : std::make_unique<harness::LockHolder>(file.string() + ".lock");
    ASSERT_TRUE(holder->holding());
    if (!lets_go) holder->freeze();
    run = invoke({"check"});
    if (lets_go) {
      EXPECT_EQ(lines_of(run.out).back(), "succeeded: update check finished") << run.out;
      // Read at once: the answer comes after the save.
      EXPECT_NE(saved("last_checked", "Never"), "Never") << saved_updates().dump();
    } else {
      EXPECT_EQ(lines_of(run.out).back(),
                "succeeded: update check finished; the time of the check could not be saved: " + in_use)
          << run.out;
      EXPECT_EQ(saved("last_checked", "Never"), "Never");
    }
    holder.reset();
  }
}

TEST_F(ServingUpdates, FirmwareInstallNeedsConfirmationAndEndsInOneOutcome) {
  auto run = invoke({"install-firmware"});
  EXPECT_NE(run.status, 0) << "destructive: refused without --confirm";
  EXPECT_EQ(run.out.rfind("refused:", 0), 0u) << run.out;
  ASSERT_EQ(home.device_state()["firmware"]["updates"].size(), 1u);

  run = invoke({"install-firmware", "--confirm"});
  ASSERT_EQ(run.status, 0) << run.out;
  const auto lines = lines_of(run.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "running");
  EXPECT_EQ(lines.back(), "succeeded: firmware installation finished") << run.out;
  const auto firmware = home.device_state()["firmware"];
  EXPECT_TRUE(firmware["updates"].empty()) << firmware.dump();
  EXPECT_EQ(firmware["history"].front()["installed_version"], "0.1.27");
}

// SIGTERM a second into a firmware installation of three 5 s steps: the installation runs on one
// of the program's workers, so the program waits for it only within its 3 s exit grace (one grace
// for the waiting request and the workers alike) and then ends, quietly, instead of holding on
// until the installation is through.
class ServingSlowFirmware : public ServingUpdates {
 protected:
  void SetUp() override {
    nlohmann::json device = sim_device::default_state();
    device["firmware"]["install_step_ms"] = 5000;
    std::ofstream(home.device()) << device.dump();
    // The leak check a sanitizer build runs once the program is through takes seconds on a loaded
    // machine; it is not the program's grace, and the other tests' ends run it.
    serve({{"ASAN_OPTIONS", "detect_leaks=0"}}, log);
  }

  const std::string log = (home.dir() / "settings.log").string();
};

TEST_F(ServingSlowFirmware, SigtermDuringAFirmwareInstallationEndsWithinTheWorkerGrace) {
  using namespace std::chrono_literals;
  Process client({ZORV_ACTION_BINARY, "invoke", std::string(kUpdates), "install-firmware", "--confirm"}, home.env());
  ASSERT_TRUE(client.started());
  ASSERT_TRUE(client.wait_line("running", 10s).has_value()) << "the installation never started";
  std::this_thread::sleep_for(1s);
  const auto signalled = std::chrono::steady_clock::now();
  settings->signal(SIGTERM);
  const auto status = settings->wait_exit(20s);
  const auto took = std::chrono::steady_clock::now() - signalled;
  ASSERT_TRUE(status.has_value()) << "the program did not end on SIGTERM";
  std::printf("SIGTERM during an installation: ended after %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_LT(took, 4s);
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const std::string_view report : {"Sanitizer", "runtime error"}) {
    EXPECT_EQ(text.find(report), std::string::npos) << text;
  }
}

TEST_F(ServingUpdates, RestartIsRecordedAndNeverReachesTheMachine) {
  auto run = invoke({"restart"});
  EXPECT_NE(run.status, 0) << "destructive: refused without --confirm";
  EXPECT_EQ(home.device_state()["updates"].value("reboots", 0), 0);
  run = invoke({"restart", "--confirm"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(lines_of(run.out).back(), "succeeded: restart command accepted by the system") << run.out;
  EXPECT_EQ(home.device_state()["updates"].value("reboots", 0), 1);
  EXPECT_FALSE(settings->wait_exit(std::chrono::milliseconds(0))) << "the program ended";
}

// An update service that stops answering (every simulated command waits half a minute first)
// holds up neither the program nor other programs while the Updates pane loads from it.
TEST(FrozenUpdates, ListKeepsAnsweringWithinASecondWhileThePaneLoads) {
  SettingsHome home;
  std::ofstream(home.device()) << nlohmann::json{{"updates", {{"answer_delay_ms", 30000}}}}.dump();
  Process settings(std::vector<std::string>{ZORV_SETTINGS_BINARY},
                   home.env_with({{"ZORV_UI_BACKEND", "headless"}, {"ZORV_HEADLESS_SERVE", "1"}}));
  ASSERT_TRUE(settings.started());
  ASSERT_TRUE(home.wait_for_socket(settings)) << "the program never opened its action socket";
  const auto opened = home.action({"invoke", std::string(kUpdates), "open"});
  ASSERT_EQ(opened.status, 0) << opened.out;
  ListWatch watch(home);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  watch.stop();
  EXPECT_GT(watch.answers(), 0);
  EXPECT_LT(watch.slowest_ms(), 1000) << "the action endpoint waited on the update service";
  const auto away = home.action({"invoke", "settings.section:sound", "open"});
  EXPECT_EQ(away.status, 0) << away.out;
  EXPECT_FALSE(settings.wait_exit(std::chrono::milliseconds(0))) << "the program ended";
}

// The end of an update check stamps "Last checked" in the device's zone, which the time service
// names: a time service that hangs holds up neither the program nor other programs, and the check
// still ends with its own outcome, stamped in UTC.
TEST(FrozenTimeService, UpdateCheckEndsAndTheProgramKeepsAnswering) {
  SettingsHome home;
  const auto bin = home.dir() / "bin";
  write_timedatectl_stand_in(bin, "Pacific/Auckland");
  Env env = home.standins(bin);
  env.insert(env.end(), {{"ZORV_UI_BACKEND", "headless"}, {"ZORV_HEADLESS_SERVE", "1"}});
  Process settings(std::vector<std::string>{ZORV_SETTINGS_BINARY}, home.env_with(env));
  ASSERT_TRUE(settings.started());
  ASSERT_TRUE(home.wait_for_socket(settings)) << "the program never opened its action socket";
  const auto opened = home.action({"invoke", std::string(kUpdates), "open"});
  ASSERT_EQ(opened.status, 0) << opened.out;

  { std::ofstream frozen(bin / "frozen"); }
  ListWatch watch(home);
  const auto started = std::chrono::steady_clock::now();
  const auto run = home.action({"invoke", std::string(kUpdates), "check"});
  const auto took = std::chrono::steady_clock::now() - started;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  watch.stop();
  EXPECT_EQ(lines_of(run.out), (std::vector<std::string>{"running", "succeeded: update check finished"})) << run.out;
  // The time service's limit on the check's worker, and a margin.
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_GT(watch.answers(), 0);
  EXPECT_GT(watch.search_answers(), 0);
  EXPECT_LT(watch.slowest_ms(), 1000) << "the action list waited on the time service";
  EXPECT_LT(watch.slowest_search_ms(), 1000) << "a search waited on the time service";
  EXPECT_FALSE(settings.wait_exit(std::chrono::milliseconds(0))) << "the program ended";
}

}  // namespace updates_serving_test
}  // namespace e2e
