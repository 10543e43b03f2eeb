// The Users section as another program sees it: account requests through the built zorv-action,
// carried out by the Users pane of the serving Settings program on its simulated device.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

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

// The accounts service answers each call late, so its first reading is still out when another
// program asks for an account: the request is told so and changes nothing, where "unknown
// resource" would say there is no such account; once the reading is back the same request runs.
class ServingUsersSlowly : public ServingTest {
 protected:
  void SetUp() override {
    auto device = sim_device::default_state();
    // Every call of the service waits this long, and a reading makes several.
    device["users"]["answer_delay_ms"] = 1500;
    std::ofstream(home.device()) << device.dump();
    serve();
  }
  [[nodiscard]] std::string group() const { return home.device_state()["users"]["group"].get<std::string>(); }
};

TEST_F(ServingUsersSlowly, AnAccountRequestedBeforeTheFirstReadingIsToldItHasNotAnsweredYet) {
  const std::string before = group();
  const auto early = home.action({"invoke", "settings.user:robin", "set-admin", "--confirm"});
  EXPECT_NE(early.status, 0) << early.out;
  ASSERT_FALSE(lines_of(early.out).empty()) << early.out;
  EXPECT_EQ(lines_of(early.out).back(), "failed: the users service has not answered yet; nothing was changed");
  EXPECT_EQ(group(), before);

  ASSERT_TRUE(eventually(
      [&] { return home.action({"list", "settings.section:users"}).out.find("settings.user:robin") != std::string::npos; },
      std::chrono::seconds(40)))
      << "robin was never listed";
  const auto later = home.action({"invoke", "settings.user:robin", "set-admin", "--confirm"});
  EXPECT_EQ(lines_of(later.out).back(), "succeeded: User account updated.") << later.out;
  // An account that is not there is unknown once the service has answered.
  const auto nobody = home.action({"invoke", "settings.user:nobody-here", "set-admin", "--confirm"});
  EXPECT_EQ(lines_of(nobody.out).back(), "failed: unknown resource settings.user:nobody-here") << nobody.out;
}

}  // namespace users_test
}  // namespace e2e
