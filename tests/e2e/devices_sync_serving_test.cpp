// Devices & Sync requests from another program: the Settings program serving headless on the
// simulated device over a fixture device mesh, with the device-mesh programs replaced by the
// stand-ins (a folder of them named at start), driven with the zorv-action client.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "serving.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSection = "settings.section:devices_sync";
constexpr const char* kSaved = "succeeded: Device & Sync settings saved on this device";
constexpr auto kApplyDelay = 1500ms;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class ServingDevicesSync : public ServingTest {
 protected:
  void SetUp() override {
    helpers = home.dir() / "helpers";
    fs::create_directories(helpers);
    for (const char* name : {"pkexec", "zorv-home-peer-control", "zorv-enroll", "zorv-relay-admin"}) {
      ASSERT_EQ(::symlink(ZORV_MESH_STANDIN, (helpers / name).c_str()), 0) << name;
    }
    const auto fixture = run({ZORV_MESH_FIXTURE, "--identity-root", root().string(), "--identity-dir",
                              (home.dir() / "identities").string(), "--config-dir", (home.dir() / "config").string()},
                             home.env(), 20s);
    ASSERT_EQ(fixture.status, 0) << fixture.out;
  }

  void start() {
    serve({{"ZORV_IDENTITY_ROOT", root().string()},
           {"ZORV_IDENTITY_DIR", (home.dir() / "identities").string()},
           {kStandInVariable, helpers.string()},
           {"ZORV_RELAY_CONFIG", (home.dir() / "relay.toml").string()}});
  }

  void control(const nlohmann::json& value) { std::ofstream(helpers / "control.json") << value.dump(); }

  [[nodiscard]] fs::path root() const { return home.dir() / "mesh"; }
  [[nodiscard]] nlohmann::json stand_in_state() const {
    return nlohmann::json::parse(read_text(helpers / "state.json"), nullptr, false);
  }
  [[nodiscard]] std::vector<nlohmann::json> calls() const {
    std::vector<nlohmann::json> out;
    std::istringstream in(read_text(helpers / "calls.jsonl"));
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line, nullptr, false));
    return out;
  }

  fs::path helpers;
};

// The role is destructive: refused without the confirmation. With it the request runs while the
// (slow) apply runs and ends with it; the apply received exactly the new configuration, and the
// runner takes the next request, which starts an apply of its own.
TEST_F(ServingDevicesSync, RoleFromAnotherProgramEndsWithItsApplyAndTheNextRequestRuns) {
  control({{"apply", {{"delay_ms", kApplyDelay.count()}}}});
  start();

  const auto refused = home.action({"invoke", kSection, "role", "choice=Always-on server"});
  EXPECT_NE(refused.status, 0) << "destructive: refused without --confirm\n" << refused.out;
  EXPECT_FALSE(fs::exists(helpers / "calls.jsonl")) << "a refused request started a command";

  Process client({ZORV_ACTION_BINARY, "invoke", kSection, "role", "choice=Always-on server", "--confirm"}, home.env());
  ASSERT_TRUE(client.wait_line("running", 10s)) << "the request never ran";
  const auto running_since = std::chrono::steady_clock::now();
  const auto outcome = client.wait_line("", 20s);
  const auto waited = std::chrono::steady_clock::now() - running_since;
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, kSaved);
  EXPECT_GE(waited, kApplyDelay - 500ms) << "the outcome came before the apply ended";

  const auto state = stand_in_state();
  ASSERT_TRUE(state.is_object()) << read_text(helpers / "state.json");
  EXPECT_EQ(state.value("config", ""),
            R"({"identity_root":")" + root().string() +
                R"(","role":"always-on","workspace_ids":[11,7],"replication":"full","inbound_relay":true,)"
                R"("remote_control_relay":false,"app_serving":false,"compute":false})");
  EXPECT_EQ(state.value("role", ""), "always-on");
  // pkexec, then the control program under it (the server's periodic relay-admin probes aside).
  std::vector<nlohmann::json> started;
  for (auto& call : calls()) {
    if (call["program"] != "zorv-relay-admin") started.push_back(call);
  }
  ASSERT_EQ(started.size(), 2u) << read_text(helpers / "calls.jsonl");
  EXPECT_EQ(started[0]["program"], "pkexec");
  EXPECT_EQ(started[0]["args"], nlohmann::json({(helpers / "zorv-home-peer-control").string(), "apply"}));
  EXPECT_EQ(started[1]["args"], nlohmann::json({"apply"}));

  control(nlohmann::json::object());
  const auto next = home.action({"invoke", kSection, "compute", "value=true"});
  ASSERT_EQ(next.status, 0) << next.out;
  EXPECT_NE(next.out.find(kSaved), std::string::npos) << next.out;
  const auto after = nlohmann::json::parse(stand_in_state().value("config", ""), nullptr, false);
  ASSERT_TRUE(after.is_object());
  EXPECT_EQ(after["role"], "always-on");
  EXPECT_EQ(after["compute"], true);
}

// Opening Sound while the role's apply runs leaves the apply running: the request ends with the
// apply's own outcome, and the stand-in holds the new role.
TEST_F(ServingDevicesSync, RoleEndsWithItsApplyAfterAnotherPaneIsOpened) {
  control({{"apply", {{"delay_ms", kApplyDelay.count()}}}});
  start();
  Process client({ZORV_ACTION_BINARY, "invoke", kSection, "role", "choice=Always-on server", "--confirm"}, home.env());
  ASSERT_TRUE(client.wait_line("running", 10s)) << "the request never ran";
  std::this_thread::sleep_for(300ms);
  const auto opened = home.action({"invoke", "settings.section:sound", "open"});
  ASSERT_EQ(opened.status, 0) << opened.out;
  const auto outcome = client.wait_line("", 20s);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, kSaved);
  EXPECT_EQ(stand_in_state().value("role", ""), "always-on") << read_text(helpers / "state.json");
}

// The administrator refusing (pkexec's 126 with nothing on standard error) fails the request
// with the reason, and the runner is free again.
TEST_F(ServingDevicesSync, RefusedApprovalFailsTheRequest) {
  control({{"apply", {{"exit", 126}, {"stderr", ""}}}});
  start();
  const auto run = home.action({"invoke", kSection, "compute", "value=true"});
  EXPECT_NE(run.out.find("failed: Not saved: administrator approval was not granted"), std::string::npos) << run.out;
  EXPECT_FALSE(fs::exists(helpers / "state.json"));

  control({{"apply", {{"exit", 1}, {"stderr", "Error: relay\nconfiguration locked\n"}}}});
  const auto again = home.action({"invoke", kSection, "replication", "choice=Full workspace copy"});
  EXPECT_NE(again.out.find("failed: Not saved: Error: relayconfiguration locked"), std::string::npos) << again.out;
}

}  // namespace
}  // namespace e2e
