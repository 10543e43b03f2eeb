// Devices & Sync requests from another program: the Settings program serving headless on the
// simulated device over a fixture device mesh, with the device-mesh programs replaced by the
// stand-ins (a folder of them named at start), driven with the zorv-action client.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "harness/peer_guard.hpp"
#include "serving.hpp"
#include "zorv_relay_protocol/config.hpp"

namespace e2e {
namespace devices_sync_serving_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSection = "settings.section:devices_sync";
constexpr const char* kSaved = "succeeded: Device & Sync settings saved on this device";
constexpr const char* kRelayNotWritten =
    "failed: Not saved: the relay configuration still says collaboration and chat relay off";
constexpr auto kApplyDelay = 1500ms;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string last_output_line(const std::string& text) {
  std::istringstream in(text);
  std::string line, last;
  while (std::getline(in, line)) last = line;
  return last;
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
           {"ZORV_RELAY_CONFIG", relay_file().string()}});
  }

  [[nodiscard]] fs::path relay_file() const { return home.dir() / "relay.toml"; }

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

// On a named simulated device with the stand-in folder handed over as `make run` hands it, a
// switch of the section is saved through the stand-ins, which keep what they were given.
TEST_F(ServingDevicesSync, InboundRelayIsSavedThroughTheStandInFolder) {
  start();
  const auto run = home.action({"invoke", kSection, "inbound-relay", "value=true"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(last_output_line(run.out), kSaved) << run.out;
  const auto config = nlohmann::json::parse(stand_in_state().value("config", ""), nullptr, false);
  ASSERT_TRUE(config.is_object()) << read_text(helpers / "state.json");
  EXPECT_EQ(config["inbound_relay"], true);
  // The file the program reads holds the change.
  const auto in_file = zorv_relay_protocol::config::RelayConfig::load(relay_file());
  ASSERT_TRUE(in_file) << in_file.error().to_string();
  EXPECT_TRUE(in_file->services.inbound_relay) << read_text(relay_file());
}

// A control program that ends with success having written nothing does not make the change
// saved: the request fails with what the configuration still says, and the file stays as it
// was. Once the program writes again, the same request is saved and the file holds it.
TEST_F(ServingDevicesSync, InboundRelayThatTheControlProgramDidNotWriteFails) {
  control({{"apply", {{"write", false}}}});
  start();
  const auto lost = home.action({"invoke", kSection, "inbound-relay", "value=true"});
  EXPECT_NE(lost.status, 0) << "a change that is not in the file ended as saved\n" << lost.out;
  EXPECT_EQ(last_output_line(lost.out), kRelayNotWritten) << lost.out;
  EXPECT_FALSE(fs::exists(relay_file())) << read_text(relay_file());

  control(nlohmann::json::object());
  const auto saved = home.action({"invoke", kSection, "inbound-relay", "value=true"});
  ASSERT_EQ(saved.status, 0) << saved.out;
  EXPECT_EQ(last_output_line(saved.out), kSaved) << saved.out;
  const auto in_file = zorv_relay_protocol::config::RelayConfig::load(relay_file());
  ASSERT_TRUE(in_file) << in_file.error().to_string();
  EXPECT_TRUE(in_file->services.inbound_relay) << read_text(relay_file());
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

// The approval helper made itself root, so the program, run as an ordinary user, may not signal
// it; it fails after six seconds without starting the control program.
constexpr uid_t kUser = 65534;
constexpr auto kRootedChild = 6s;
constexpr const char* kRootedFailure = "failed: Not saved: Error: the approval service gave up";

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Whether the program at `path` runs with root as its real, effective and saved user.
bool runs_as_root(const fs::path& path) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(entry.path() / "exe", link_ec) != path) continue;
    if (read_text(entry.path() / "status").find("Uid:\t0\t0\t0\t") != std::string::npos) return true;
  }
  return false;
}

class FrozenPrivilegedChild : public ServingDevicesSync {
 protected:
  void SetUp() override {
    ZORV_REQUIRE_ROOT("to run the program as an ordinary user beside a set-user-id root helper");
    ServingDevicesSync::SetUp();
    if (HasFatalFailure()) return;
    fs::create_directories(frames);
    // The ordinary user may not reach the build tree (a checkout under root's home): it runs
    // copies of the built programs.
    fs::create_directories(bin);
    fs::copy_file(ZORV_SETTINGS_BINARY, bin / "zorv-settings");
    fs::copy_file(ZORV_ACTION_BINARY, bin / "zorv-action");
    for (const auto& entry : fs::directory_iterator(helpers)) {
      if (!entry.is_symlink()) continue;
      const fs::path target = fs::read_symlink(entry.path());
      fs::remove(entry.path());
      fs::copy_file(target, entry.path());
    }
    // Everything of the home is the ordinary user's, but the helper, which is root's and set-user-id.
    own(home.dir());
    for (const auto& entry : fs::recursive_directory_iterator(home.dir())) own(entry.path());
    const fs::path pkexec = helpers / "pkexec";
    fs::remove(pkexec);
    fs::copy_file(ZORV_ROOTED_PKEXEC, pkexec);
    ASSERT_EQ(::chmod(pkexec.c_str(), 04755), 0);
    struct stat st {};
    ASSERT_EQ(::stat(pkexec.c_str(), &st), 0);
    ASSERT_EQ(st.st_uid, 0u);
    ASSERT_NE(st.st_mode & S_ISUID, 0u);
  }

  static void own(const fs::path& path) { ASSERT_EQ(::lchown(path.c_str(), kUser, kUser), 0) << path; }

  // The program serving headless as the ordinary user, over the mesh stand-ins.
  void start_as_user() {
    Env env{{"ZORV_UI_BACKEND", "headless"},
            {"ZORV_HEADLESS_SERVE", "1"},
            {"ZORV_HEADLESS_FRAMES", frames.string()},
            {"ZORV_IDENTITY_ROOT", root().string()},
            {"ZORV_IDENTITY_DIR", (home.dir() / "identities").string()},
            {"ZORV_RELAY_CONFIG", (home.dir() / "relay.toml").string()}};
    for (const auto& entry : home.standins(helpers)) env.push_back(entry);
    for (const auto& entry : home.env()) {
      if (std::ranges::none_of(env, [&](const auto& given) { return given.first == entry.first; })) env.push_back(entry);
    }
    settings = std::make_unique<Process>(std::vector<std::string>{ZORV_AS_USER, std::to_string(kUser), (bin / "zorv-settings").string()}, env);
    ASSERT_TRUE(settings->started());
    ASSERT_TRUE(home.wait_for_socket(*settings)) << "the program never opened its action socket";
    const std::string user = std::to_string(kUser);
    ASSERT_NE(read_text(fs::path("/proc") / std::to_string(settings->pid()) / "status")
                  .find("Uid:\t" + user + "\t" + user + "\t" + user + "\t"),
              std::string::npos)
        << "the program does not run as the ordinary user";
  }

  // The client as the same ordinary user (the program answers only its own user).
  [[nodiscard]] std::vector<std::string> as_user(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{ZORV_AS_USER, std::to_string(kUser), (bin / "zorv-action").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  [[nodiscard]] Finished action(const std::vector<std::string>& args) const { return run(as_user(args), home.env(), 20s); }

  fs::path frames = home.dir() / "frames";
  fs::path bin = home.dir() / "bin";
};

// The role's approval helper turns root and cannot be signalled: meanwhile Sound opens and is
// drawn, the list answers, and the request ends with the helper's own failure once it exits,
// not as withdrawn with its pane and not as saved.
TEST_F(FrozenPrivilegedChild, SoundAndTheListAnswerWhileTheRoleWaitsAndItEndsWithTheHelpersFailure) {
  start_as_user();
  ASSERT_TRUE(eventually([&] { return frames_in(frames) > 0; }, 30s)) << "no frame was drawn";

  Process client(as_user({"invoke", kSection, "role", "choice=Always-on server", "--confirm"}), home.env());
  ASSERT_TRUE(client.wait_line("running", 10s)) << "the request never ran";
  const auto running_since = Clock::now();
  ASSERT_TRUE(eventually([&] { return runs_as_root(helpers / "pkexec"); }, 5s))
      << "the approval helper never ran as root under the program";
  std::this_thread::sleep_until(running_since + 2s);

  const std::size_t before = frames_in(frames);
  const auto opening = Clock::now();
  const auto opened = action({"invoke", "settings.section:sound", "open"});
  EXPECT_EQ(opened.status, 0) << opened.out;
  EXPECT_TRUE(eventually([&] { return frames_in(frames) > before; }, 1s)) << "Sound was not drawn";
  const long open_ms = ms_since(opening);
  EXPECT_LT(open_ms, 1000) << "opening Sound waited on the helper";

  // The helper still runs; the list answers all the same.
  ASSERT_TRUE(runs_as_root(helpers / "pkexec"));
  const auto listing = Clock::now();
  const auto listed = action({"list"});
  const long list_ms = ms_since(listing);
  EXPECT_EQ(listed.status, 0) << listed.out;
  EXPECT_NE(listed.out.find("settings.section:sound"), std::string::npos) << listed.out;
  EXPECT_LT(list_ms, 1000) << "the list waited on the helper";

  const auto outcome = client.wait_line("", 20s);
  const auto waited = Clock::now() - running_since;
  ASSERT_TRUE(outcome.has_value()) << "the request never ended";
  std::printf("beside a root helper: Sound opened in %ld ms, list in %ld ms, outcome after %ld ms\n",
              open_ms, list_ms, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
  EXPECT_EQ(*outcome, kRootedFailure);
  EXPECT_GE(waited, kRootedChild - 1s) << "the outcome came before the helper ended";
  EXPECT_LT(waited, kRootedChild + 6s) << "the outcome came long after the helper ended";
  const auto status = client.wait_exit(5s);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0) << "a failed request left the client with success";
  EXPECT_FALSE(fs::exists(helpers / "state.json")) << "the control program ran although the helper failed";
}

}  // namespace devices_sync_serving_test
}  // namespace e2e
