// Devices & Sync requests from another program: the Settings program serving headless on the
// simulated device over a fixture device mesh, with the device-mesh programs replaced by the
// stand-ins (a folder of them named at start), driven with the zorv-action client.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "harness/peer_guard.hpp"
#include "list_watch.hpp"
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
  // The calls that change the device: the server's periodic relay-admin status probes left out.
  [[nodiscard]] std::vector<nlohmann::json> changing_calls() const {
    std::vector<nlohmann::json> out;
    for (auto& call : calls()) {
      if (call["program"] != "zorv-relay-admin") out.push_back(std::move(call));
    }
    return out;
  }
  [[nodiscard]] fs::path settings_file() const { return home.dir() / "config" / "zorv" / "settings.json"; }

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
  const auto again = home.action({"invoke", kSection, "app-serving", "value=true"});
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

// ---- what another program wrote meanwhile -------------------------------------------------

namespace config = zorv_relay_protocol::config;

constexpr std::array<std::string_view, 10> kContinuityKeys = {
    "enabled",       "clipboard",     "notifications",     "wifi_settings", "media",
    "display_input", "file_transfer", "realtime_sessions", "typed_gamepad", "app_continuations"};

// The action of a Continuity key: "continuity-wifi-settings" for "wifi_settings".
std::string continuity_action(std::string_view key) {
  std::string out = "continuity-" + std::string(key);
  std::ranges::replace(out, '_', '-');
  return out;
}

// Another program writes settings.json while the pane is open: its own sections, and a Continuity
// section of its making (every switch and the audit as it wants them).
void write_settings(const fs::path& file, const nlohmann::ordered_json& doc) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << doc.dump(2);
}

// Every Continuity switch, each asked for once with the pane open after another program changed
// every other switch: the asked switch alone changes and one audit entry is added, the other
// program's switches, its audit and its own section stay, and no privileged apply runs.
TEST_F(ServingDevicesSync, EachContinuitySwitchKeepsWhatAnotherProgramWroteAndRunsNoApply) {
  start();
  ASSERT_EQ(home.action({"invoke", kSection, "open"}).status, 0);
  for (std::size_t row = 0; row < kContinuityKeys.size(); ++row) {
    const std::string key(kContinuityKeys[row]);
    SCOPED_TRACE(key);
    // The other program's values differ from row to row, so that each row changes its switch
    // both from what the pane read at open and from what the other program left.
    const auto others = [&](std::size_t j) { return (row + j) % 3 == 0; };
    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(read_text(settings_file()), nullptr, false);
    if (!doc.is_object()) doc = nlohmann::ordered_json::object();
    doc["other_tool"] = {{"row", row}};
    auto& section = doc["continuity"];
    if (!section.is_object()) section = nlohmann::ordered_json::object();
    for (std::size_t j = 0; j < kContinuityKeys.size(); ++j) section[std::string(kContinuityKeys[j])] = others(j);
    if (!section.contains("audit")) section["audit"] = nlohmann::ordered_json::array();
    const auto audit_before = section["audit"];
    write_settings(settings_file(), doc);

    const bool asked = !others(row);
    const auto run = home.action({"invoke", kSection, continuity_action(key), asked ? "value=true" : "value=false"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(last_output_line(run.out), kSaved) << run.out;

    const auto saved = read_json(settings_file());
    ASSERT_TRUE(saved.is_object()) << read_text(settings_file());
    EXPECT_EQ(saved["other_tool"], nlohmann::json({{"row", row}})) << "another program's section was lost";
    const auto& continuity = saved["continuity"];
    for (std::size_t j = 0; j < kContinuityKeys.size(); ++j) {
      const std::string other_key(kContinuityKeys[j]);
      EXPECT_EQ(continuity.value(other_key, !(j == row ? asked : others(j))), j == row ? asked : others(j))
          << other_key << " in " << continuity.dump();
    }
    const auto& audit = continuity["audit"];
    ASSERT_TRUE(audit.is_array());
    ASSERT_EQ(audit.size(), audit_before.size() + 1) << audit.dump();
    for (std::size_t i = 0; i < audit_before.size(); ++i) EXPECT_EQ(audit[i], audit_before[i]);
    const auto& added = audit.back();
    EXPECT_EQ(added["capability"], key == "enabled" ? nlohmann::json(nullptr) : nlohmann::json(key)) << added.dump();
    EXPECT_EQ(added["enabled"], asked);
  }
  EXPECT_TRUE(changing_calls().empty()) << "a Continuity switch started a command\n" << read_text(helpers / "calls.jsonl");
}

// A Continuity switch is not the relay's: with the administrator refusing every apply, it is
// saved all the same, ends saved, and asks for no approval.
TEST_F(ServingDevicesSync, AContinuitySwitchNeedsNoApprovalAndEndsSavedWhenApprovalIsRefused) {
  control({{"apply", {{"exit", 126}, {"stderr", ""}}}});
  start();
  ASSERT_EQ(home.action({"invoke", kSection, "open"}).status, 0);
  const auto run = home.action({"invoke", kSection, "continuity-media", "value=true"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(last_output_line(run.out), kSaved) << run.out;
  EXPECT_TRUE(changing_calls().empty()) << read_text(helpers / "calls.jsonl");
  EXPECT_EQ(saved_settings("continuity").value("media", false), true) << read_text(settings_file());
}

// The relay configuration as another tool writes it, with what the apply carries.
std::string relay_text(const config::RelayConfig& c) {
  std::ostringstream out;
  out << "role = \"" << config::role_text(c.role) << "\"\n"
      << "serving = " << (c.serving ? "true" : "false") << "\n"
      << "full_content = " << (c.full_content ? "true" : "false") << "\n"
      << "\n[services]\n"
      << "inbound_relay = " << (c.services.inbound_relay ? "true" : "false") << "\n"
      << "remote_control_relay = " << (c.services.remote_control_relay ? "true" : "false") << "\n"
      << "app_serving = " << (c.services.app_serving ? "true" : "false") << "\n"
      << "compute = " << (c.services.compute ? "true" : "false") << "\n";
  for (const auto& binding : c.workspaces) {
    out << "\n[[workspaces]]\nid = " << binding.workspace_id << "\nreplication = \""
        << config::replication_text(binding.replication) << "\"\nserving = " << (binding.serving ? "true" : "false")
        << "\npeers = []\n";
  }
  return out.str();
}

// What an apply carries of a configuration, to compare a file with what it should hold.
nlohmann::json carried(const config::RelayConfig& c) {
  nlohmann::json ids = nlohmann::json::array();
  for (const auto& binding : c.workspaces) ids.push_back(binding.workspace_id);
  return {{"role", config::role_text(c.role)},
          {"workspace_ids", ids},
          {"replication", c.workspaces.empty() ? "on-demand" : config::replication_text(c.workspaces.front().replication)},
          {"inbound_relay", c.services.inbound_relay},
          {"remote_control_relay", c.services.remote_control_relay},
          {"app_serving", c.services.app_serving},
          {"compute", c.services.compute}};
}

// A replication policy is one of each synced workspace's: on a device that syncs none, the choice
// is refused before anything runs, saying why, and no approval is asked. Once a workspace is
// bound, the same choice is saved.
TEST_F(ServingDevicesSync, ReplicationWithNoSyncedWorkspaceIsRefusedAndRunsNothing) {
  start();
  const auto refused = home.action({"invoke", kSection, "replication", "choice=Full workspace copy"});
  EXPECT_NE(refused.status, 0) << refused.out;
  EXPECT_EQ(last_output_line(refused.out),
            "failed: No workspace is synced on this device yet; the replication policy applies to synced "
            "workspaces.")
      << refused.out;
  EXPECT_TRUE(changing_calls().empty()) << read_text(helpers / "calls.jsonl");
  EXPECT_FALSE(fs::exists(relay_file())) << read_text(relay_file());

  config::RelayConfig bound;
  bound.workspaces.push_back({config::ReplicationPolicy::OnDemand, 7, false, {}});
  std::ofstream(relay_file()) << relay_text(bound);
  const auto saved = home.action({"invoke", kSection, "replication", "choice=Full workspace copy"});
  EXPECT_EQ(last_output_line(saved.out), kSaved) << saved.out;
  const auto in_file = config::RelayConfig::load(relay_file());
  ASSERT_TRUE(in_file) << in_file.error().to_string();
  ASSERT_EQ(in_file->workspaces.size(), 1u) << read_text(relay_file());
  EXPECT_EQ(in_file->workspaces.front().replication, config::ReplicationPolicy::Full) << read_text(relay_file());
}

// Every relay field asked for once with the pane open, each after another tool changed another
// field of relay.toml: the apply is built from the file as it is then, so the other tool's
// change survives and only the asked field changes.
TEST_F(ServingDevicesSync, EachRelayFieldKeepsWhatAnotherToolWroteInTheRelayConfiguration) {
  config::RelayConfig first;
  first.role = config::DeviceRole::Interactive;
  first.services = {false, false, false, false};
  first.workspaces.push_back({config::ReplicationPolicy::OnDemand, 7, false, {}});
  std::ofstream(relay_file()) << relay_text(first);
  start();
  ASSERT_EQ(home.action({"invoke", kSection, "open"}).status, 0);

  using Edit = std::function<void(config::RelayConfig&)>;
  struct Row {
    const char* name;
    Edit other_tool;
    std::vector<std::string> request;
    Edit asked;
  };
  const Row rows[] = {
      {"remote control", [](auto& c) { c.services.compute = true; }, {kSection, "remote-control", "value=true"},
       [](auto& c) { c.services.remote_control_relay = true; }},
      {"inbound relay", [](auto& c) { c.services.app_serving = true; }, {kSection, "inbound-relay", "value=true"},
       [](auto& c) { c.services.inbound_relay = true; }},
      {"app serving", [](auto& c) { c.services.inbound_relay = false; }, {kSection, "app-serving", "value=false"},
       [](auto& c) { c.services.app_serving = false; }},
      {"compute", [](auto& c) { c.services.remote_control_relay = false; }, {kSection, "compute", "value=false"},
       [](auto& c) { c.services.compute = false; }},
      {"replication", [](auto& c) { c.services.compute = true; }, {kSection, "replication", "choice=Full workspace copy"},
       [](auto& c) {
         for (auto& binding : c.workspaces) binding.replication = config::ReplicationPolicy::Full;
       }},
      {"workspace", [](auto& c) { c.services.app_serving = true; },
       {"settings.device-mesh-workspace:11", "set-available", "value=true"},
       [](auto& c) { c.workspaces.push_back({config::ReplicationPolicy::OnDemand, 11, false, {}}); }},
      {"role", [](auto& c) { c.services.remote_control_relay = true; },
       {kSection, "role", "choice=Available while active", "--confirm"},
       [](auto& c) {
         c.role = config::DeviceRole::Hybrid;
         c.services.inbound_relay = true;
       }},
      {"another replication", [](auto& c) {
         for (auto& binding : c.workspaces) binding.replication = config::ReplicationPolicy::WorkspaceOnly;
       },
       {kSection, "inbound-relay", "value=false"}, [](auto& c) { c.services.inbound_relay = false; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto before = config::RelayConfig::load(relay_file());
    ASSERT_TRUE(before) << before.error().to_string();
    config::RelayConfig edited = *before;
    row.other_tool(edited);
    ASSERT_NE(carried(edited), carried(*before)) << "the other tool changes nothing";
    std::ofstream(relay_file(), std::ios::trunc) << relay_text(edited);
    config::RelayConfig wanted = edited;
    row.asked(wanted);
    ASSERT_NE(carried(wanted), carried(edited)) << "the request changes nothing";

    std::vector<std::string> args = {"invoke"};
    args.insert(args.end(), row.request.begin(), row.request.end());
    const auto run = home.action(args);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(last_output_line(run.out), kSaved) << run.out;
    const auto after = config::RelayConfig::load(relay_file());
    ASSERT_TRUE(after) << after.error().to_string();
    EXPECT_EQ(carried(*after), carried(wanted)) << read_text(relay_file());
  }
}

// ---- a settings lock another program keeps --------------------------------------------------

// Whether another process holds the lock at `path` now.
bool held_by_another(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return !free;
}

// Another program holding a lock file: it takes the lock, then either stops (SIGSTOP, as a
// program on a stalled network home does) or lets go after `hold`. Killed when it goes.
class LockHolder {
 public:
  LockHolder(const fs::path& lock, std::optional<std::chrono::milliseconds> hold) {
    m_pid = ::fork();
    if (m_pid != 0) return;
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    if (!hold) {
      ::raise(SIGSTOP);
      ::pause();
    }
    ::usleep(static_cast<useconds_t>(hold->count() * 1000));
    ::_exit(0);
  }
  ~LockHolder() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // True once a stopping holder has the lock and is stopped.
  [[nodiscard]] bool stopped() const {
    int status = 0;
    return m_pid > 0 && ::waitpid(m_pid, &status, WUNTRACED) == m_pid && WIFSTOPPED(status);
  }
  [[nodiscard]] pid_t pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
};

constexpr std::chrono::milliseconds kAnswerBound{1000};

// settings.json.lock is held by a program that then stops (a stalled network home): the
// Continuity switch fails after the lock's limit, saying the file is in use, with the file as it
// was; meanwhile other programs' list and search answer at once. A holder that lets go after a
// second does not fail it.
TEST_F(ServingDevicesSync, FrozenSettingsLockFailsAContinuitySwitchInTimeAndAShortOneDoesNot) {
  write_settings(settings_file(), {{"version", 1}, {"continuity", {{"enabled", true}, {"media", false}}}});
  start();
  ASSERT_EQ(home.action({"invoke", kSection, "open"}).status, 0);
  const fs::path lock = settings_file().string() + ".lock";
  const std::string before = read_text(settings_file());
  const auto overhead = home.client_overhead();

  {
    LockHolder holder(lock, std::nullopt);
    ASSERT_GT(holder.pid(), 0);
    ASSERT_TRUE(holder.stopped()) << "the holder never took the lock";
    ASSERT_TRUE(held_by_another(lock));

    ListWatch watch(home, "sound", {"settings.section:sound"});
    std::this_thread::sleep_for(300ms);
    const auto sent = Clock::now();
    Process client({ZORV_ACTION_BINARY, "invoke", kSection, "continuity-media", "value=true"}, home.env());
    std::optional<std::string> outcome = client.wait_line("", 10s);
    while (outcome && outcome->starts_with("running")) outcome = client.wait_line("", 10s);
    const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
    const auto waited = whole - std::chrono::duration_cast<std::chrono::milliseconds>(overhead);
    std::this_thread::sleep_for(300ms);
    watch.stop();
    ASSERT_TRUE(outcome.has_value()) << "the request never ended";
    EXPECT_EQ(*outcome, "failed: Continuity choices were not saved: settings.json is in use by another program");
    // The lock's limit runs from the request's arrival, so the whole time holds it; the client's
    // start-up, left out as an estimate that a loaded machine scatters, is judged against the upper
    // bound only.
    EXPECT_GE(whole, 1950ms) << "it failed before the lock's limit";
    EXPECT_LE(waited, 3000ms) << "it waited past the lock's limit";
    std::printf("with the lock held: the switch failed after %ld ms; %d lists, slowest %ld ms, median %ld ms; "
                "%d searches, slowest %ld ms\n",
                static_cast<long>(waited.count()), watch.answers(), watch.slowest_ms(), watch.median_list_ms(),
                watch.search_answers(), watch.slowest_search_ms());
    EXPECT_GT(watch.answers(), 0);
    EXPECT_GT(watch.search_answers(), 0);
    // A list waiting on the lock would take the lock's whole limit; the bound leaves room for the
    // scatter of a sanitizer build's client start on a busy machine, which the watch subtracts
    // only as measured once.
    EXPECT_LT(watch.slowest_ms(), kAnswerBound.count()) << "a list waited on the lock";
    EXPECT_LT(watch.slowest_search_ms(), kAnswerBound.count()) << "a search waited on the lock";
    EXPECT_EQ(read_text(settings_file()), before) << "the file changed although its lock was held";
    EXPECT_TRUE(changing_calls().empty()) << read_text(helpers / "calls.jsonl");
  }

  LockHolder brief(lock, 1s);
  ASSERT_TRUE(eventually([&] { return held_by_another(lock); }, 5s)) << "the holder never took the lock";
  const auto run = home.action({"invoke", kSection, "continuity-media", "value=true"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(last_output_line(run.out), kSaved) << run.out;
  const auto saved = saved_settings("continuity");
  EXPECT_EQ(saved.value("media", false), true) << saved.dump();
  EXPECT_EQ(saved.value("enabled", false), true) << saved.dump();
}

}  // namespace devices_sync_serving_test
}  // namespace e2e
