// The Users section as another program sees it: account requests through the built zorv-action,
// carried out by the Users pane of the serving Settings program on its simulated device; and the
// items of every section read on a worker (accounts, local models) asked for before that reading.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "serving.hpp"
#include "sim_device/device.hpp"

namespace e2e {
namespace users_test {

class ServingUsers : public ServingTest {
 protected:
  void SetUp() override {
    ServingTest::SetUp();
    wait_listed("settings.section:users", "settings.user:robin");
  }
};

TEST_F(ServingUsers, MakingAnAccountAdministratorReportsRunningThenTheOutcome) {
  const auto run = home.action({"invoke", "settings.user:robin", "set-admin", "--confirm"});
  ASSERT_EQ(run.status, 0) << run.out;
  const auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0], "running");
  EXPECT_EQ(lines[1], "succeeded: User account updated.");
  const auto group = home.device_state()["users"]["group"].get<std::string>();
  EXPECT_NE(group.find("sudo:x:27:sam,robin\n"), std::string::npos) << group;
}

TEST_F(ServingUsers, RemovalNeedsConfirmationAndTheSignedInAccountHasNoItem) {
  const auto before = home.action({"list"});
  ASSERT_EQ(before.status, 0) << before.out;
  EXPECT_NE(before.out.find("settings.user:sam"), std::string::npos) << before.out;
  EXPECT_EQ(before.out.find("settings.user:alex"), std::string::npos) << "the signed-in account";
  const auto state = home.device_state();

  const auto run = home.action({"invoke", "settings.user:sam", "remove-files"});
  EXPECT_EQ(run.out.rfind("refused:", 0), 0u) << run.out;
  ASSERT_TRUE(run.status.has_value());
  EXPECT_TRUE(WIFEXITED(*run.status) && WEXITSTATUS(*run.status) == 1) << *run.status;
  EXPECT_EQ(home.device_state()["users"], state["users"]);
}

// Users that stop answering (the simulated accounts told to wait half a minute before each
// answer) hold up neither the program nor other programs: `list` answers within a second, with
// the Users pane open and reading.
TEST(FrozenUsers, ListKeepsAnsweringWithinASecondWhileThePaneWaitsOnTheService) {
  SettingsHome home;
  std::ofstream(home.device()) << nlohmann::json{{"users", {{"answer_delay_ms", 30000}}}}.dump();
  Process settings(std::vector<std::string>{ZORV_SETTINGS_BINARY},
                   home.env_with({{"ZORV_UI_BACKEND", "headless"}, {"ZORV_HEADLESS_SERVE", "1"}}));
  ASSERT_TRUE(settings.started());
  ASSERT_TRUE(home.wait_for_socket(settings)) << "the program never opened its action socket";

  // How long the program took to answer `list` (the client's own start aside).
  auto timed_list = [&] {
    const auto overhead = home.client_overhead();
    const auto started = std::chrono::steady_clock::now();
    const auto listed = home.action({"list"});
    EXPECT_EQ(listed.status, 0) << listed.out;
    EXPECT_NE(listed.out.find("settings.section:users"), std::string::npos) << listed.out;
    return std::chrono::steady_clock::now() - started - overhead;
  };
  EXPECT_LT(timed_list(), std::chrono::seconds(1));
  const auto opened = home.action({"invoke", "settings.section:users", "open"});
  ASSERT_EQ(opened.status, 0) << opened.out;
  for (int i = 0; i < 3; ++i) EXPECT_LT(timed_list(), std::chrono::seconds(1)) << "list " << i;
  const auto away = home.action({"invoke", "settings.section:sound", "open"});
  EXPECT_EQ(away.status, 0) << away.out;
  EXPECT_LT(timed_list(), std::chrono::seconds(1));
  EXPECT_FALSE(settings.wait_exit(std::chrono::milliseconds(0))) << "the program ended";
}

// A service whose items are read on a worker answers each call late, so its first reading is
// still out when another program asks for one of its items: the request is told so and changes
// nothing, where "unknown resource" would say there is no such item; once the reading is back the
// same request runs, and an item that is not there is unknown.
struct SlowItems {
  std::string name;
  std::string section;      // the device section that answers late, and the delay of each call
  int answer_delay_ms;
  bool model_manager;       // the simulated model manager stands in for the machine's
  std::string listed_in;    // the catalogue section that lists the item once read
  std::vector<std::string> request;  // zorv-action's words for the item
  std::string early;        // the answer before the first reading
  std::string later;        // the answer once the item is listed
  std::string nobody;       // an item of the same kind that is not there

  friend void PrintTo(const SlowItems& c, std::ostream* out) { *out << c.name; }
};

class ServingItemsSlowly : public ServingTest, public ::testing::WithParamInterface<SlowItems> {
 protected:
  void SetUp() override {
    const SlowItems& c = GetParam();
    auto device = sim_device::default_state();
    device[c.section]["answer_delay_ms"] = c.answer_delay_ms;
    std::ofstream(home.device()) << device.dump();
    if (!c.model_manager) return serve();
    const StandInFolder standins(home.dir() / "standins");
    standins.link("zorv-model-manager", ZORV_MODEL_MANAGER_BINARY);
    serve(home.standins(standins.dir()));
  }
  // The part of the device the request would change.
  [[nodiscard]] std::string state() const { return home.device_state()[GetParam().section].dump(); }
};

TEST_P(ServingItemsSlowly, AnItemRequestedBeforeTheFirstReadingIsToldItsServiceHasNotAnsweredYet) {
  const SlowItems& c = GetParam();
  const std::string before = state();
  std::vector<std::string> words = {"invoke"};
  words.insert(words.end(), c.request.begin(), c.request.end());
  const auto early = home.action(words);
  EXPECT_NE(early.status, 0) << early.out;
  ASSERT_FALSE(lines_of(early.out).empty()) << early.out;
  EXPECT_EQ(lines_of(early.out).back(), c.early);
  EXPECT_EQ(state(), before);

  ASSERT_TRUE(eventually(
      [&] { return home.action({"list", c.listed_in}).out.find(c.request.front()) != std::string::npos; },
      std::chrono::seconds(40)))
      << c.request.front() << " was never listed";
  const auto later = home.action(words);
  EXPECT_EQ(lines_of(later.out).back(), c.later) << later.out;
  words[1] = c.nobody;
  const auto nobody = home.action(words);
  EXPECT_EQ(lines_of(nobody.out).back(), "failed: unknown resource " + c.nobody) << nobody.out;
}

INSTANTIATE_TEST_SUITE_P(
    Services, ServingItemsSlowly,
    ::testing::Values(
        // Every call of the accounts service waits, and a reading makes several.
        SlowItems{"users", "users", 1500, false, "settings.section:users",
                  {"settings.user:robin", "set-admin", "--confirm"},
                  "failed: the users service has not answered yet; nothing was changed",
                  "succeeded: User account updated.", "settings.user:nobody-here"},
        // The model manager is asked once a reading.
        SlowItems{"models", "local_models", 4000, true, "settings.section:agent_models",
                  {"settings.agent-model:llama-3.2-3b-instruct", "stop"},
                  "failed: the model service has not answered yet; nothing was changed",
                  "succeeded: Stop request accepted by the local model manager", "settings.agent-model:nobody-here"}),
    [](const ::testing::TestParamInfo<SlowItems>& info) { return info.param.name; });

}  // namespace users_test
}  // namespace e2e
