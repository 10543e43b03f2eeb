// The Settings program running headless as a service for other programs: started as a process of
// its own, reached with the zorv-action client over its socket, and stopped with SIGTERM.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness/lock_holder.hpp"

#include "pane_support/pane.hpp"
#include "serving.hpp"
#include "sidebar/search_filter.hpp"

namespace e2e {
namespace serving_test {

using namespace std::chrono_literals;

class ServingSettings : public ServingTest {};

TEST_F(ServingSettings, VolumeFromAnotherProgramReportsRunningThenTheSoundOutcome) {
  const auto first = home.action({"invoke", "settings.section:sound", "volume", "value=0.3"});
  ASSERT_EQ(first.status, 0) << first.out;
  const auto lines = lines_of(first.out);
  ASSERT_EQ(lines.size(), 2u) << first.out;
  EXPECT_EQ(lines[0], "running");
  EXPECT_EQ(lines[1].rfind("succeeded: Output volume set to 30%", 0), 0u) << lines[1];
  // The device keeps volumes in single precision.
  EXPECT_NEAR(home.device_state()["audio"]["sinks"][0]["volume"].get<double>(), 0.3, 1e-6);

  // The first request was finished off, so the one-at-a-time runner takes the next.
  const auto second = home.action({"invoke", "settings.section:sound", "volume", "value=0.55"});
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_NE(second.out.find("succeeded: Output volume set to 55%"), std::string::npos) << second.out;
}

TEST_F(ServingSettings, ArgumentsThatDoNotReadAsTheirParameterAreRefusedAndChangeNothing) {
  const struct {
    std::vector<std::string> words;
    std::string out;
  } cases[] = {
      {{"volume", "value=loud"}, "refused: argument \"value\" must be a number\n"},
      {{"volume", "value=nan"}, "refused: argument \"value\" must be a number\n"},
      {{"volume", "value=1e309"}, "refused: argument \"value\" must be a number\n"},
      {{"volume"}, "refused: missing argument \"value\" (a number)\n"},
      {{"muted", "value=yes"}, "refused: argument \"value\" must be true or false\n"},
      {{"output-device", "choice=Nowhere"}, "refused: argument \"choice\" is not one of the action's choices\n"},
  };
  // The output devices are published once the program has read them, soon after its start.
  ASSERT_TRUE(eventually([&] { return home.action({"list", "settings.section:sound"}).out.find("output-device") != std::string::npos; },
                         std::chrono::seconds(10)))
      << "the Sound section never published its output devices";
  for (const auto& c : cases) {
    std::vector<std::string> args = {"invoke", "settings.section:sound"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const auto run = home.action(args);
    EXPECT_EQ(run.out, c.out) << c.words[0];
    ASSERT_TRUE(run.status.has_value()) << c.words[0];
    EXPECT_TRUE(WIFEXITED(*run.status) && WEXITSTATUS(*run.status) == 1) << c.words[0] << " " << *run.status;
  }
  // The simulated device's output as it starts: at 60%, not muted, the default.
  const auto state = home.device_state();
  ASSERT_FALSE(state.is_discarded());
  const auto& sink = state["audio"]["sinks"][0];
  EXPECT_NEAR(sink["volume"].get<double>(), 0.6, 1e-6);
  EXPECT_EQ(sink["muted"], false);
  EXPECT_EQ(sink["default"], true);
}

// A request for an action the section publishes only once the device is read, made at once after
// the start while that reading may not have come, waits for it and is judged on what it read; an
// action that reading does not publish either is still unknown.
TEST_F(ServingSettings, AnActionPublishedOnceTheDeviceIsReadIsJudgedOnThatReading) {
  const auto chosen = invoke("settings.section:sound", {"output-device", "choice=Nowhere"});
  EXPECT_EQ(chosen.out, "refused: argument \"choice\" is not one of the action's choices\n");
  const auto missing = invoke("settings.section:sound", {"output-devices", "choice=Nowhere"});
  EXPECT_EQ(missing.out, "failed: settings.section:sound does not publish the action output-devices\n");
  const auto listed = home.action({"list", "settings.section:sound"});
  EXPECT_NE(listed.out.find("output-device"), std::string::npos) << listed.out;
}

TEST_F(ServingSettings, SearchForVpnFindsNetwork) {
  const auto found = home.action({"search", "vpn"});
  ASSERT_EQ(found.status, 0) << found.out;
  const auto lines = lines_of(found.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("Network", 0), 0u) << found.out;
  EXPECT_NE(lines[0].find("settings.section:network#open"), std::string::npos) << found.out;
}

// The desktop's search and the window's sidebar answer a query by one rule: the same panes in
// the same order, a query that names a pane among other words included.
TEST_F(ServingSettings, TheDesktopSearchListsThePanesTheSidebarLists) {
  for (const std::string query : {"set up vpn", "vpn", "mail", "host", "Sound", "nothing like this"}) {
    SCOPED_TRACE(query);
    std::vector<std::string> sidebar_rows;
    const auto model = sidebar::build_sidebar_model(settings_app::Pane::Network, query);
    for (const auto& entry : model.sections.at(0).entries) {
      sidebar_rows.push_back("settings.section:" + std::string(settings_app::id(entry.pane)) + "#open");
    }
    const auto found = home.action({"search", query});
    ASSERT_EQ(found.status, 0) << found.out;
    std::vector<std::string> searched;
    for (const auto& line : lines_of(found.out)) {
      const auto at = line.find("settings.section:");
      if (at != std::string::npos && !line.starts_with(" ")) searched.push_back(line.substr(at));
    }
    EXPECT_EQ(searched, sidebar_rows) << found.out;
    if (query != "nothing like this") {
      EXPECT_FALSE(searched.empty()) << "a query that finds nothing proves nothing";
    }
  }
}

TEST_F(ServingSettings, ListNamesTheSectionsInSidebarOrder) {
  const auto listed = home.action({"list"});
  ASSERT_EQ(listed.status, 0) << listed.out;
  std::vector<std::string> sections;
  for (const auto& line : lines_of(listed.out)) {
    // The sections are the root's children: indented once, unlike their items.
    if (line.rfind("  settings.section:", 0) == 0) sections.push_back(line.substr(2, line.find("  ", 2) - 2));
  }
  const std::vector<std::string> sidebar = {
      "network",       "bluetooth",    "devices_sync",   "sound",          "displays",          "mouse_keyboard",
      "keyboard_shortcuts", "printers", "appearance",    "accessibility",  "notifications",     "default-apps",
      "storage",       "power",        "time_date",      "users",          "region_formats",    "external_accounts",
      "agent_models",  "permissions",  "updates",        "about"};
  std::vector<std::string> expected;
  for (const auto& id : sidebar) expected.push_back("settings.section:" + id);
  EXPECT_EQ(sections, expected) << listed.out;
}

// A stop signal goes to any thread that does not block it. The listings' first readings start on
// workers before the run; with the model manager not answering, that worker is still waiting when
// the stop comes. Every thread blocks both signals, so the run's own watcher takes SIGTERM and the
// program ends normally instead of dying of it on the worker.
class StopWhileAWorkerWaits : public ServingTest {
 protected:
  void SetUp() override {
    const StandInFolder standins(home.dir() / "standins");
    standins.script("zorv-model-manager", "#!/bin/sh\nexec sleep 30\n");
    serve(home.standins(standins.dir()));
  }
};

TEST_F(StopWhileAWorkerWaits, EveryThreadLeavesTheStopSignalsToTheRun) {
  constexpr unsigned long long kStopSignals = (1ULL << (SIGTERM - 1)) | (1ULL << (SIGINT - 1));
  const std::filesystem::path tasks = "/proc/" + std::to_string(settings->pid()) + "/task";
  std::size_t threads = 0;
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    std::ifstream status(task.path() / "status");
    std::string line;
    std::optional<unsigned long long> blocked;
    while (std::getline(status, line)) {
      if (line.starts_with("SigBlk:")) blocked = std::stoull(line.substr(7), nullptr, 16);
    }
    if (!blocked) continue;  // the thread ended while it was read
    ++threads;
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    EXPECT_EQ(*blocked & kStopSignals, kStopSignals) << "thread " << name << " takes a stop signal";
  }
  EXPECT_GT(threads, 1u);

  settings->signal(SIGTERM);
  const auto status = settings->wait_exit(20s);
  ASSERT_TRUE(status.has_value()) << "the program did not end on SIGTERM";
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

TEST_F(ServingSettings, SigtermEndsTheProgramNormallyAndTakesTheSocketAlong) {
  // Idle first: the serving loop sleeps until something arrives.
  std::this_thread::sleep_for(300ms);
  settings->signal(SIGTERM);
  const auto status = settings->wait_exit(20s);
  ASSERT_TRUE(status.has_value()) << "the program did not end on SIGTERM";
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_FALSE(std::filesystem::exists(home.socket()));
}

// More programs at once than the endpoint takes, while another program holds the settings
// document's lock so that the first ones stay connected: every client prints either the outcome
// of its request or the application's refusal at the door, never a failure of its own to send.
TEST_F(ServingSettings, ClientsRefusedAtTheDoorPrintTheApplicationsRefusal) {
  constexpr int kClients = 40;
  const auto dir = home.dir() / "config" / "zorv";
  std::filesystem::create_directories(dir);
  harness::LockHolder holder(dir / "settings.json.lock");
  ASSERT_TRUE(holder.holding());
  std::vector<std::unique_ptr<Process>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<Process>(
        std::vector<std::string>{ZORV_ACTION_BINARY, "invoke", "settings.section:appearance", "theme", "choice=Dark"},
        home.env(), (home.dir() / ("client-" + std::to_string(i) + ".err")).string()));
  }
  int refused = 0;
  for (int i = 0; i < kClients; ++i) {
    SCOPED_TRACE(i);
    const std::string out = clients[i]->read_all(60s);
    const auto status = clients[i]->wait_exit(10s);
    std::ifstream err_file(home.dir() / ("client-" + std::to_string(i) + ".err"));
    const std::string err{std::istreambuf_iterator<char>(err_file), std::istreambuf_iterator<char>()};
    const auto lines = lines_of(out);
    ASSERT_FALSE(lines.empty()) << "printed nothing; its errors: " << err;
    const std::string& last = lines.back();
    const bool door = last == "error: too many connections; try again later";
    refused += door ? 1 : 0;
    EXPECT_TRUE(door || last.rfind("succeeded: ", 0) == 0 || last.rfind("failed: ", 0) == 0) << out << err;
    EXPECT_TRUE(err.empty()) << err;
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) <= 1) << describe_end(status) << ": " << err;
  }
  EXPECT_GT(refused, 0) << "the endpoint took every client: the test asks too few";
}

}  // namespace serving_test
}  // namespace e2e
