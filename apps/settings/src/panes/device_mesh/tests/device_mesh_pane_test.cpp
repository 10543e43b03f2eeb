/*
 * Runs the device mesh pane against real files in a test folder, with small shell stubs standing
 * in for the enroll, control and relay-admin programs. A request travels through two shared slots:
 * the test puts the operation in the intent slot and a running status in the status slot, then a
 * pass lets the pane pick it up, and settling carries the job it started to its end. The outcome
 * is then read back from three places that have to agree: the pane's own state, the status slot
 * and the files on disk. Pairing, relay administration and revocation go through control presses
 * or direct calls instead of the intent slot.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "actions/operation_keys.hpp"
#include "panes/device_mesh/tests/pane_env.hpp"

namespace panes::device_mesh::testing {

// The status has to carry the key of the same operation that goes into the intent slot: the pane
// writes an outcome over the status when the keys match and leaves a status with another key
// alone. Nothing runs until the next pass or settle.
void PaneEnv::request(const records::DeviceMeshOperation& op) {
  local_state::set_status(status, settings_app::OperationStatus::running(actions::device_mesh_operation_key(op)));
  local_state::set_slot_a(intent, op);
}

namespace device_mesh_pane_test {

namespace config = zorv_relay_protocol::config;
using Op = records::DeviceMeshOperation;
using State = settings_app::OperationStatus::State;

// The label is the text of the choice as shown, such as "Always-on server", not the "always-on"
// spelling of the configuration file. A label outside the known choices gives a request that
// fails.
Op role(std::string label) { return Op{Op::SetRole{std::move(label)}}; }
// A plain name such as "compute" addresses the relay configuration, while a name that starts with
// "continuity." addresses the continuity choices, which are saved in the settings file.
Op service(std::string name, bool on) { return Op{Op::SetService{std::move(name), on}}; }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

using DeviceMeshPaneTest = PaneEnv;

// A file that does not read gives no values at all: the pane knows no role and no service, and
// says why, rather than showing defaults as the device's.
TEST_F(DeviceMeshPaneTest, TheRelayConfigurationDecidesTheStartingState) {
  struct Case {
    // Without a value the file is absent, which is a different case from a file that does not
    // parse.
    std::optional<std::string> file;
    // Compared with the relay failure when no role is expected, and with the pane's status
    // otherwise.
    std::string status_prefix;
    std::optional<config::DeviceRole> role;  // none: not read
    bool inbound_relay;
  };
  // A missing file still counts as read and gives a personal device with the relay off. The broken
  // file gives no role at all. The last row switches the relay off explicitly, because a file
  // without a services section reads as relay on.
  const Case cases[] = {
      {std::nullopt, "Not configured on this device", config::DeviceRole::Interactive, false},
      {"role = [", "Relay configuration could not be read: ", std::nullopt, false},
      {"role = \"always-on\"\n[services]\ninbound_relay = false\n", "Configuration loaded", config::DeviceRole::AlwaysOn,
       false},
  };
  for (const auto& c : cases) {
    // The folder is shared by the rows, so the file of the row before has to go or the row without
    // a file would read it.
    std::filesystem::remove(config_path);
    if (c.file) write(config_path, *c.file);
    auto pane = load();
    EXPECT_EQ(pane->relay_read(), c.role.has_value()) << c.status_prefix;
    // With no values read there is no configuration to compare, so this row ends after checking
    // the failure text.
    if (!c.role) {
      ASSERT_TRUE(pane->relay_failure()) << c.status_prefix;
      EXPECT_TRUE(pane->relay_failure()->starts_with(c.status_prefix)) << *pane->relay_failure();
      continue;
    }
    EXPECT_TRUE(pane->status().starts_with(c.status_prefix)) << pane->status();
    EXPECT_EQ(pane->config().role, *c.role) << c.status_prefix;
    EXPECT_EQ(pane->config().services.inbound_relay, c.inbound_relay) << c.status_prefix;
    // The role line reports on a request, and none has been made here.
    EXPECT_FALSE(pane->relay_line(RelayPart::role)) << c.status_prefix;
  }
}

TEST_F(DeviceMeshPaneTest, AFleetThatIsMissingShowsNothingAndAnotherIdentityShowsItsText) {
  // No fleet file exists yet. That is an ordinary state, so the list is empty and no error is set.
  auto pane = load();
  EXPECT_TRUE(pane->fleet_devices().empty());
  EXPECT_FALSE(pane->fleet_error());

  const auto mesh = write_fixture();
  pane = load();
  EXPECT_EQ(pane->fleet_devices().size(), 4u);

  // The same fleet signed by another user: every record names a key that is not the identity's.
  auto other = mesh.fleet;
  // The certificate below covers a device key of the real mesh but is signed with this unrelated
  // key, so the signer is what makes the fleet foreign.
  const auto stranger = fixture::generate_key_pair();
  other.certificates = {fixture::signed_cert(stranger, mesh.device_keys[0], "Stranger", {}, 1)};
  // The revocations of the fixture belong to the real identity; without them the stranger's
  // certificate is the one record left in the file.
  other.revocations.clear();
  write(mesh.fleet_path, fleet_text(other));
  pane = load();
  // The four devices loaded before are not carried over: an unreadable fleet shows an error in
  // place of a list.
  EXPECT_TRUE(pane->fleet_devices().empty());
  EXPECT_EQ(pane->fleet_error(), "Your trusted devices could not be read: device fleet contains another identity");
}

TEST_F(DeviceMeshPaneTest, OnlyTheNewest24AuditEntriesAreKept) {
  nlohmann::json audit = nlohmann::json::array();
  // The entries are numbered 0 to 29 by their time. Keeping 24 of 30 drops the six oldest, 0 to 5,
  // so the first one kept is 6 and the last is 29.
  for (int i = 0; i < 30; ++i) audit.push_back({{"recorded_at_secs", i}, {"capability", nullptr}, {"enabled", true}});
  write(settings_path, nlohmann::json{{"continuity", {{"enabled", true}, {"audit", audit}}}}.dump());
  auto pane = load();
  // The size is asserted, not just expected, because front and back on an empty list would be
  // undefined.
  ASSERT_EQ(pane->continuity().audit.size(), 24u);
  EXPECT_EQ(pane->continuity().audit.front().recorded_at_secs, 6u);
  EXPECT_EQ(pane->continuity().audit.back().recorded_at_secs, 29u);
}

TEST_F(DeviceMeshPaneTest, WakesForServingRolesOnly) {
  const std::string log = (base / "applied").string();
  // The two second sleep holds the apply open, so the pass below can see it running before it
  // ends.
  stub("control", apply_stub(log, "sleep 2"));
  auto pane = load();
  settle(*pane);
  EXPECT_FALSE(pane->next_wake_deadline()) << "a personal device with nothing running sleeps";

  request(role("Always-on server"));
  pass(*pane);
  ASSERT_TRUE(pane->apply_running());
  settle(*pane);
  ASSERT_FALSE(pane->apply_running());
  EXPECT_EQ(pane->config().role, config::DeviceRole::AlwaysOn);
  // A serving device looks at its relay's state again one interval after its last reading.
  const auto wake = pane->next_wake_deadline();
  ASSERT_TRUE(wake) << "a serving device never looks at its relay again";
  // The deadline is the last reading plus one interval, and that reading lies in the past, so it
  // cannot be later than now plus one interval.
  EXPECT_LE(wake->time_point(), std::chrono::steady_clock::now() + kRefreshInterval);
}

// A change of what the pane shows is reported to the window once, not on every later pass.
TEST_F(DeviceMeshPaneTest, AChangeIsReportedAsPendingOnce) {
  stub("enroll", "exit 0");
  auto pane = load();
  // The first pass builds the pane and raises the flag. It is taken once before the check so that
  // the later result comes from the press alone.
  pass(*pane);
  (void)pane->take_structure_dirty();  // the first build
  EXPECT_FALSE(pane->take_structure_dirty());

  // Pressing the pairing control starts a search for a home server, which changes the status the
  // pane shows.
  press(*pane, std::string(control::kApproveEnrollmentEdit));
  pass(*pane);
  EXPECT_TRUE(pane->take_structure_dirty());
  // Taking the flag clears it, so a second take without a new change gives false.
  EXPECT_FALSE(pane->take_structure_dirty());
}

// Checks the status on both sides of the apply: running while the stub sleeps, succeeded once it
// has ended. Setting the status to succeeded when the apply starts would break the first half.
TEST_F(DeviceMeshPaneTest, ARequestEndsWhenItsApplyEnds) {
  write_fixture();
  const std::string log = (base / "applied").string();
  stub("control", apply_stub(log, "sleep 1"));
  auto pane = load();

  const Op op = role("Always-on server");
  request(op);
  // One pass is enough to start the apply but does not wait for it, which leaves the running state
  // open to inspection.
  pass(*pane);
  ASSERT_TRUE(pane->apply_running());
  EXPECT_EQ(local_state::get_status(status).state, State::running) << "not before the apply has ended";
  EXPECT_EQ(pane->relay_line(RelayPart::role), settings_app::StatusLine::info("Saving changes\u2026"));

  settle(*pane);
  const auto outcome = local_state::get_status(status);
  // Compares the whole status, so the operation key and the message have to match as well as the
  // state.
  EXPECT_EQ(outcome, settings_app::OperationStatus::succeeded(actions::device_mesh_operation_key(op),
                                                              std::string(kSavedMessage)));
  EXPECT_EQ(pane->relay_line(RelayPart::role), settings_app::StatusLine::info("Saved"));
  // Both fixture workspaces became full copies served from here, in the workspace order.
  EXPECT_EQ(read(log), R"({"identity_root":")" + root.string() +
                           R"(","role":"always-on","workspace_ids":[11,7],"replication":"full",)"
                           R"("inbound_relay":true,"remote_control_relay":false,"app_serving":false,"compute":false})"
                           "\n");
}

TEST_F(DeviceMeshPaneTest, AFailedApplyEndsTheRequestFailedWithTheStatusText) {
  struct Case {
    std::string tail;
    std::string want;
  };
  // Exit status 126 is told as approval that was not granted. For other failures the error output
  // is used with its whitespace folded: two leading spaces, a line break and a trailing space
  // become "no space left on device".
  const Case cases[] = {
      {"exit 126", "Not saved: administrator approval was not granted"},
      {"echo '  no space left\n on device ' >&2; exit 1", "Not saved: no space left on device"},
  };
  for (const auto& c : cases) {
    stub("control", apply_stub((base / "applied").string(), c.tail));
    // A new pane for each row starts without the failure line of the row before.
    auto pane = load();
    const Op op = service("compute", true);
    request(op);
    settle(*pane);
    EXPECT_EQ(local_state::get_status(status),
              settings_app::OperationStatus::failed(actions::device_mesh_operation_key(op), c.want));
    EXPECT_EQ(pane->relay_line(RelayPart::services), settings_app::StatusLine::error(c.want));
    // After a failure the switch has to show the state that is in effect, not the one that was
    // asked for.
    EXPECT_FALSE(pane->config().services.compute) << "the pane shows what was not saved";
  }
}

// A relay configuration that no longer reads when a change comes (another tool left it half
// written) is not replaced by the defaults with the change on them: the request fails saying
// so, nothing runs and the file stays as it was.
TEST_F(DeviceMeshPaneTest, ARelayChangeOverAnUnreadableConfigurationFailsAndRunsNothing) {
  const std::string log = (base / "applied").string();
  stub("control", apply_stub(log));
  auto pane = load();
  const std::string broken = "role = \"interactive\"\n[services\ncompute = ";
  // Written after the pane has loaded, so the pane still holds values from a good reading. The
  // failure has to come from reading the file again when the change is applied.
  write(config_path, broken);
  const Op op = service("compute", true);
  request(op);
  settle(*pane);
  const auto outcome = local_state::get_status(status);
  EXPECT_EQ(outcome.state, State::failed);
  EXPECT_TRUE(outcome.message.starts_with("Not saved: the relay configuration could not be read: ")) << outcome.message;
  // The stub logs to this path when it runs, so a missing file shows that the control program was
  // not started.
  EXPECT_FALSE(std::filesystem::exists(log)) << "an apply ran over the unreadable file";
  EXPECT_EQ(read(config_path), broken);
}

// The control program's success is not taken on its word: the request succeeds when the file
// the pane reads holds the change afterwards, whoever wrote it, and otherwise fails saying what
// the file holds, which the pane then shows.
TEST_F(DeviceMeshPaneTest, AnApplyCountsAsSavedOnlyWhenTheFileHoldsIt) {
  const std::string hybrid_without_relay = "role = \"hybrid\"\n[services]\ninbound_relay = false\n";
  // Each row gives the file before the request, what the stub does in place of a plain save, and
  // what status, role and relay state have to follow.
  struct Case {
    std::string name;
    std::string file;
    Op op;
    // Shell text run by the stub before it writes the requested change. With "true" it goes on to
    // write; an "exit 0" ends it first, so the program reports success without having saved.
    std::string tail;
    bool succeeded;
    std::string message;  // the whole text, or how it begins where the parser's words follow
    // What the pane shows afterwards, taken from the file as it then stands, or from the last good
    // reading if the file no longer parses.
    config::DeviceRole role_shown;
    bool relay_shown;
  };
  // The stubs replace the file whole, as the control program does: the pane reads it while the
  // apply runs, and a file caught half written reads as another configuration.
  const std::string config_file = config_path.string();
  // Choosing "Always-on server" over a hybrid file with the relay off needs both a new role and
  // the relay on, so the message names two differences. In the row with another configuration, the
  // file has no services section and reads as relay on, which is what was asked, yet the request
  // still fails because the role became Personal device.
  const Case cases[] = {
      {"written", hybrid_without_relay, service("inbound_relay", true), "true", true, std::string(kSavedMessage),
       config::DeviceRole::Hybrid, true},
      {"nothing written", hybrid_without_relay, service("inbound_relay", true), "exit 0", false,
       "Not saved: the relay configuration still says collaboration and chat relay off", config::DeviceRole::Hybrid,
       false},
      {"already in effect", "role = \"hybrid\"\n", service("inbound_relay", true), "exit 0", true,
       std::string(kSavedMessage), config::DeviceRole::Hybrid, true},
      {"two things not written", hybrid_without_relay, role("Always-on server"), "exit 0", false,
       "Not saved: the relay configuration still says role Available while active, collaboration and chat relay off",
       config::DeviceRole::Hybrid, false},
      {"another configuration written", hybrid_without_relay, service("inbound_relay", true),
       "printf 'role = \"interactive\"\\n' > '" + config_file + ".new'; /bin/mv '" + config_file + ".new' '" + config_file +
           "'; exit 0",
       false,
       "Not saved: the relay configuration still says role Personal device", config::DeviceRole::Interactive, true},
      {"left unreadable", hybrid_without_relay, service("inbound_relay", true),
       "printf 'role = [' > '" + config_file + ".new'; /bin/mv '" + config_file + ".new' '" + config_file + "'; exit 0",
       false,
       "Not saved: the relay configuration could not be read back: ", config::DeviceRole::Hybrid, false},
  };
  for (const auto& c : cases) {
    // The file must be in place before the load, since the pane takes its starting values from it.
    write(config_path, c.file);
    stub("control", apply_stub((base / "applied").string(), c.tail));
    auto pane = load();
    request(c.op);
    settle(*pane);
    const auto outcome = local_state::get_status(status);
    EXPECT_EQ(outcome.state, c.succeeded ? State::succeeded : State::failed) << c.name << ": " << outcome.message;
    EXPECT_TRUE(outcome.message.starts_with(c.message)) << c.name << ": " << outcome.message;
    // A wanted text that ends in a colon and a space is just the beginning of the message, because
    // the parser's own words follow. The other texts have to match in full, so that nothing extra
    // is appended to them.
    if (!c.message.ends_with(": ")) {
      EXPECT_EQ(outcome.message, c.message) << c.name;
    }
    EXPECT_EQ(pane->config().role, c.role_shown) << c.name;
    EXPECT_EQ(pane->config().services.inbound_relay, c.relay_shown) << c.name;
    EXPECT_FALSE(pane->apply_running()) << c.name;
  }
}

// A request that comes while an apply runs is folded into the apply that follows it and ends
// with that one: two applies carry the two changes.
TEST_F(DeviceMeshPaneTest, EachRequestEndsWithTheApplyThatCarriedIt) {
  const std::string log = (base / "applied").string();
  // The one second sleep keeps the first apply running while the second request arrives.
  stub("control", apply_stub(log, "sleep 1"));
  auto pane = load();
  const Op first = service("compute", true);
  request(first);
  pass(*pane);
  ASSERT_TRUE(pane->apply_running());
  const Op second = service("app_serving", true);
  // This replaces the first operation in the status slot, so from here on the slot follows the
  // second request.
  request(second);
  pass(*pane);
  // The second change does not start a job of its own beside the running one; it marks that
  // another apply has to follow.
  EXPECT_TRUE(pane->apply_again());
  EXPECT_EQ(pane->relay_line(RelayPart::services), settings_app::StatusLine::info("Saving latest changes\u2026"));
  EXPECT_EQ(local_state::get_status(status).state, State::running);
  settle(*pane);
  // The status carries the second key, and it succeeds when the second apply has ended, not the
  // first.
  EXPECT_EQ(local_state::get_status(status), settings_app::OperationStatus::succeeded(
                                                 actions::device_mesh_operation_key(second), std::string(kSavedMessage)));
  std::istringstream lines(read(log));
  std::size_t applies = 0;
  // The stub writes one line per apply, so the number of lines is the number of runs.
  for (std::string line; std::getline(lines, line);) ++applies;
  EXPECT_EQ(applies, 2u);
  // Both services have to be on at the end: the second apply must build on the result of the first
  // and not on the configuration from before it.
  EXPECT_TRUE(pane->config().services.compute);
  EXPECT_TRUE(pane->config().services.app_serving);
}

TEST_F(DeviceMeshPaneTest, InvalidRequestsFailAtOnceAndStartNothing) {
  const std::string log = (base / "applied").string();
  stub("control", apply_stub(log));
  struct Case {
    Op op;
    std::string want;
  };
  // No fixture is written, so this device has neither workspaces nor bindings. That is why a valid
  // replication policy fails here, and why workspace 99 cannot be found. The two service rows fail
  // with different texts because the "continuity." prefix selects its own list of names.
  const Case cases[] = {
      {role("Server"), "unsupported device role"},
      {Op{Op::SetReplication{"Everything"}}, "unsupported replication policy"},
      // No workspace is bound here: a policy has nothing to apply to.
      {Op{Op::SetReplication{"Full workspace copy"}}, std::string(kNoBoundWorkspace)},
      {service("continuity.teleport", true), "unsupported Continuity capability"},
      {service("vpn", true), "unsupported device service"},
      {Op{Op::SetWorkspace{99, true}}, "workspace is no longer available on this device"},
  };
  for (const auto& c : cases) {
    auto pane = load();
    request(c.op);
    // What depends on the file is judged on the file as the apply's job reads it.
    settle(*pane);
    EXPECT_FALSE(pane->apply_running());
    EXPECT_EQ(local_state::get_status(status),
              settings_app::OperationStatus::failed(actions::device_mesh_operation_key(c.op), c.want));
  }
  // Checked once after the loop: the log would exist if one of the rows had reached the control
  // program.
  EXPECT_FALSE(std::filesystem::exists(log));
}

TEST_F(DeviceMeshPaneTest, AnOutcomeNeverOverwritesAnotherRequestsStatus) {
  stub("control", apply_stub((base / "applied").string()));
  auto pane = load();
  // The status belongs to an operation of another pane. The intent slot is set directly below,
  // because the request helper would replace this status with its own.
  const auto other = settings_app::OperationStatus::running("settings.audio-operation:{}");
  local_state::set_status(status, other);
  // An invalid role ends in failure and the service below is a valid change, so neither kind of
  // outcome may touch the foreign status.
  local_state::set_slot_a(intent, role("Server"));
  pass(*pane);
  local_state::set_slot_a(intent, service("compute", true));
  settle(*pane);
  EXPECT_EQ(local_state::get_status(status), other);
}

TEST_F(DeviceMeshPaneTest, RolesSetServingFlagsAndBindings) {
  write_fixture();
  stub("control", apply_stub((base / "applied").string()));
  auto pane = load();
  // Binds one of the two fixture workspaces while the device is still a personal one, which gives
  // an on demand binding that does not serve.
  request(Op{Op::SetWorkspace{7, true}});
  settle(*pane);
  ASSERT_EQ(pane->config().workspaces.size(), 1u);
  EXPECT_FALSE(pane->config().workspaces[0].serving) << "a personal device serves nothing";
  EXPECT_EQ(pane->config().workspaces[0].replication, config::ReplicationPolicy::OnDemand);

  // The role rewrites the binding that exists, from on demand to full and from not serving to
  // serving. Workspace 11 stays unbound, because a role binds the available workspaces just when
  // there are no bindings yet.
  request(role("Always-on server"));
  settle(*pane);
  ASSERT_EQ(pane->config().workspaces.size(), 1u) << "existing bindings are kept, none added";
  EXPECT_TRUE(pane->config().workspaces[0].serving);
  EXPECT_EQ(pane->config().workspaces[0].replication, config::ReplicationPolicy::Full);
  EXPECT_TRUE(pane->config().serving);
  EXPECT_TRUE(pane->config().full_content);
  EXPECT_TRUE(pane->config().services.inbound_relay);

  // Changing between the two serving roles must not stop the binding from serving.
  request(role("Available while active"));
  settle(*pane);
  EXPECT_EQ(pane->config().role, config::DeviceRole::Hybrid);
  EXPECT_TRUE(pane->config().workspaces[0].serving);

  // Switching a workspace off removes its binding; it does not stay behind as a disabled entry.
  request(Op{Op::SetWorkspace{7, false}});
  settle(*pane);
  EXPECT_TRUE(pane->config().workspaces.empty());
}

TEST_F(DeviceMeshPaneTest, ContinuityChangesAreAuditedAndSaved) {
  stub("control", apply_stub((base / "applied").string()));
  auto pane = load();
  request(service("continuity.media", true));
  settle(*pane);
  EXPECT_TRUE(pane->continuity().media);
  ASSERT_EQ(pane->continuity().audit.size(), 1u);
  // The entry records when the change was made, in seconds, which capability it was and its new
  // value.
  EXPECT_EQ(pane->continuity().audit[0],
            (AuditEntry{1'700'000'000, ContinuityCapability::media, true}));
  // Reads the settings file again on its own, which shows that the change reached the disk and not
  // just the pane's memory.
  EXPECT_EQ(load_continuity(settings_path), pane->continuity());
  EXPECT_EQ(local_state::get_status(status).state, State::succeeded);
}

TEST_F(DeviceMeshPaneTest, AContinuityChoiceThatCannotBeSavedFailsAndPutsTheSwitchBack) {
  const std::string log = (base / "applied").string();
  stub("control", apply_stub(log));
  // A regular file in the path makes creating the folder fail with "Not a directory". Unlike
  // missing permissions, this also fails for a privileged user.
  write(base / "blocker", "a file where a folder should be");
  auto s = sources();
  s.settings_path = base / "blocker" / "settings.json";
  auto pane = load(std::move(s));
  const Op op = service("continuity.enabled", true);
  request(op);
  settle(*pane);
  const auto outcome = local_state::get_status(status);
  EXPECT_EQ(outcome.state, State::failed);
  EXPECT_EQ(outcome.message,
            "Continuity choices were not saved: create directory " + (base / "blocker").string() + ": Not a directory");
  // Both the switch and its audit entry are undone, so the record does not list a change that did
  // not take effect.
  EXPECT_FALSE(pane->continuity().enabled);
  EXPECT_TRUE(pane->continuity().audit.empty());
  EXPECT_FALSE(pane->apply_running());
  // The failed save also keeps the control program from being started.
  EXPECT_FALSE(std::filesystem::exists(log));
}

// Walks through pairing with one control that is pressed twice: the first press searches, the
// second approves the candidate found. The candidate is held between the presses so that the user
// can compare the code on both devices.
TEST_F(DeviceMeshPaneTest, PairingAHomeServerFindsApprovesAndReloads) {
  // Starts without home servers, so the single peer at the end can have come from the approval
  // alone.
  write_fixture({.home_servers = 0});
  // The label holds an escaped control character. The status below shows "Attic NAS", so it is
  // removed before the label is displayed.
  const std::string candidate = R"({"device_node_id":")" + std::string(64, 'c') + R"(","relay_service_node_id":")" +
                                std::string(64, 'd') + R"(","label":"Attic\u0007 NAS","verification_code":"482913"})";
  // The stub answers to the discover command and exits with 9 for anything else, so a wrong first
  // argument makes the test fail.
  stub("enroll", "[ \"$1\" = discover ] || exit 9\necho '" + candidate + "'");
  const std::string args = (base / "approve-args").string();
  // Approval writes the new home server where the pane reads them.
  const std::string peers = R"([{"device_node_id":")" + std::string(64, 'c') + R"(","relay_service_node_id":")" +
                            std::string(64, 'd') + R"(","label":"Attic NAS","user_public_key":"k","relay_workspace_ids":[]}])";
  // Stands in for the approval: it records its arguments for the check below and writes the peers
  // file that the pane reads afterwards.
  stub("control", "echo \"$@\" > '" + args + "'\necho '" + peers + "' > '" + (root / kHomePeersFile).string() + "'");
  auto pane = load();
  pass(*pane);
  press(*pane, std::string(control::kApproveEnrollmentEdit));
  pass(*pane);
  EXPECT_EQ(pane->status(), "Looking for your new home server\u2026");
  settle(*pane);
  ASSERT_TRUE(pane->pair_candidate());
  EXPECT_EQ(pane->status(), "Found Attic NAS. Confirm code 482913 on both devices, then approve.");

  press(*pane, std::string(control::kApproveEnrollmentEdit));
  pass(*pane);
  EXPECT_EQ(pane->status(), "Approving Attic NAS with code 482913\u2026");
  settle(*pane);
  EXPECT_EQ(pane->status(), "Home server paired");
  EXPECT_FALSE(pane->pair_candidate());
  ASSERT_EQ(pane->home_peers().size(), 1u);
  // The approval names the device and service ids that were discovered, which ties it to the
  // candidate whose code was shown. The workspaces follow in the pane's order, 11 before 7.
  EXPECT_EQ(read(args), "approve-enrollment --identity-root " + root.string() + " --expected-device " +
                            std::string(64, 'c') + " --expected-service " + std::string(64, 'd') +
                            " --workspace-id 11 --workspace-id 7\n");
}

TEST_F(DeviceMeshPaneTest, EnrolmentFailuresAreToldAndStartNothingFurther) {
  struct Case {
    std::string discovery;
    std::string want;
  };
  // The second row is well formed JSON, so it is refused for its field values and not for its
  // syntax. A failing exit status is told as a closed or cancelled pairing window, with a hint to
  // retry.
  const Case cases[] = {
      {"echo 'not json'", "Nearby discovery returned an invalid identity"},
      {R"(echo '{"device_node_id":"-rf","relay_service_node_id":"x","label":"a","verification_code":"1"}')",
       "Nearby discovery returned an invalid identity"},
      {"exit 3", "Device was not paired: the pairing window closed or was cancelled. Choose the pairing action to retry."},
  };
  for (const auto& c : cases) {
    stub("enroll", c.discovery);
    auto pane = load();
    // Called directly instead of through a press, since the subject here is how the result of the
    // search is handled.
    pane->run_enrollment(PairingMode::home_server);
    settle(*pane);
    EXPECT_EQ(pane->status(), c.want);
    EXPECT_FALSE(pane->pair_candidate());
  }

  // A second start while one runs is ignored.
  stub("enroll", "sleep 1");
  auto pane = load();
  pane->run_enrollment(PairingMode::home_server);
  pane->run_enrollment(PairingMode::personal_device);
  // The second call asked for another mode, so an unchanged mode shows that it did not disturb the
  // search in progress.
  EXPECT_EQ(pane->pairing_mode(), PairingMode::home_server);
  EXPECT_EQ(pane->status(), "Looking for your new home server\u2026");
}

TEST_F(DeviceMeshPaneTest, RelayAdminOutputsBecomePeerStatus) {
  write_fixture();
  struct Case {
    std::string output;
    std::string want;
  };
  // Readiness has to be the JSON value true: the text "yes" counts as still syncing. A
  // decommissioned answer is shown as Removed.
  const Case cases[] = {
      {R"({"decommissioned": true})", "Removed"},
      {R"({"files_ready": true})", "Online \u00b7 Files ready"},
      {R"({"files_ready": "yes"})", "Online \u00b7 Syncing files"},
  };
  for (const auto& c : cases) {
    // Removes the contact time left by the row before, so that the check at the end of the loop
    // proves this row wrote its own.
    std::filesystem::remove(root / kHealthFile);
    stub("relay-admin", "echo '" + c.output + "'");
    auto pane = load();
    ASSERT_EQ(pane->home_peers().size(), 1u);
    // Copied, so that it stays valid when the pane changes its list of peers.
    const auto peer = pane->home_peers()[0];
    pane->run_relay_admin(peer, "home-peer-status", std::nullopt);
    // Set as soon as the command starts, before it has answered.
    EXPECT_EQ(pane->peer_status().at(peer.device_node_id), "Connecting\u2026");
    settle(*pane);
    EXPECT_EQ(pane->peer_status().at(peer.device_node_id), c.want);
    // The contact time is kept in milliseconds, and an answer that says Removed is recorded as a
    // contact too.
    EXPECT_EQ(read_health(root / kHealthFile).at(peer.device_node_id), 1'700'000'000'000u);
  }
  // The health file of the last row stays in place here, so there is a last contact for the
  // offline text to name.
  stub("relay-admin", "exit 4");
  auto pane = load();
  const auto peer = pane->home_peers()[0];
  pane->run_relay_admin(peer, "home-peer-status", std::nullopt);
  settle(*pane);
  EXPECT_TRUE(pane->peer_status().at(peer.device_node_id).starts_with("Offline \u00b7 Last seen"));
}

TEST_F(DeviceMeshPaneTest, RemovingAHomeServerTakesTwoPresses) {
  write_fixture();
  const std::string args = (base / "admin-args").string();
  // Appends its command to the file, so repeated runs would show up as further lines.
  stub("relay-admin", "echo \"$1\" >> '" + args + "'\necho '{\"decommissioned\": true}'");
  auto pane = load();
  pass(*pane);
  const auto peer = pane->home_peers()[0];
  // The first press just marks the peer and shows the warning; no command may run yet.
  press(*pane, control_id("remove", peer.device_node_id));
  pass(*pane);
  EXPECT_TRUE(pane->pending_removals().contains(peer.device_node_id));
  EXPECT_FALSE(pane->admin_running());
  EXPECT_EQ(pane->status(), "Review the file-copy warning, then choose Revoke & remove to stop " + peer.label +
                                " permanently");
  press(*pane, control_id("cancel_remove", peer.device_node_id));
  pass(*pane);
  EXPECT_FALSE(pane->pending_removals().contains(peer.device_node_id));

  // The cancelled press does not count towards the removal: after it, two new presses are needed.
  press(*pane, control_id("remove", peer.device_node_id));
  pass(*pane);
  press(*pane, control_id("remove", peer.device_node_id));
  pass(*pane);
  settle(*pane);
  // A single line shows that the command ran once, for the confirmed removal.
  EXPECT_EQ(read(args), "home-peer-remove\n");
  EXPECT_EQ(pane->peer_status().at(peer.device_node_id), "Removed");
}

TEST_F(DeviceMeshPaneTest, RevocationRefusesThisDeviceAndSignsAnother) {
  const auto mesh = write_fixture();
  wall = std::chrono::system_clock::now();  // the certificates are checked against this clock
  const std::string before = read(mesh.fleet_path);
  auto pane = load();
  pass(*pane);
  const auto& fleet = pane->fleet_devices();
  ASSERT_EQ(fleet.size(), 4u);
  // The steps below rely on this device being first in the list and the phone second.
  ASSERT_TRUE(fleet[0].this_device);

  // This device is never even marked pending.
  press(*pane, personal_device_control_id("revoke", fleet[0].device_public_key));
  pass(*pane);
  EXPECT_TRUE(pane->pending_revocations().empty());
  // Comparing the contents shows that the refused press did not even rewrite the fleet file.
  EXPECT_EQ(read(mesh.fleet_path), before);

  // A copy, because the list is read again after the revocation while the phone's key is still
  // needed.
  const auto phone = fleet[1];
  press(*pane, personal_device_control_id("revoke", phone.device_public_key));
  pass(*pane);
  EXPECT_TRUE(pane->pending_revocations().contains(phone.device_public_key));
  (void)pane->document().put(control_doc::ROOT, personal_device_control_id("reason", phone.device_public_key),
                             collab_doc::ScalarValue(std::string("Lost")));
  // The second press confirms the revocation and takes the reason from the pane's control
  // document, where "Lost" was just entered.
  press(*pane, personal_device_control_id("revoke", phone.device_public_key));
  settle(*pane);
  EXPECT_EQ(pane->status(), "Phone can no longer access your workspaces");
  EXPECT_EQ(pane->fleet_line(), settings_app::StatusLine::info("Phone can no longer access your workspaces"));
  EXPECT_FALSE(pane->fleet_error()) << *pane->fleet_error();
  // A revoked device stays in the list and is marked, which is why index 1 still finds the phone.
  EXPECT_TRUE(pane->fleet_devices()[1].revoked) << "the list was checked again against the new file";
  struct stat st{};
  ASSERT_EQ(::stat(mesh.fleet_path.c_str(), &st), 0);
  // The rewritten fleet file has to be readable and writable by its owner alone. The mask leaves
  // out the file type bits that the mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Loads the fleet again through the identity store, independently of the pane. The new
  // revocation is the last one in the list.
  const auto stored = load_fleet(identities, "personal");
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_EQ(stored->revocations.back().reason, zorv_user_identity::revocation::RevocationReason::Lost);
}

}  // namespace panes::device_mesh::testing

}  // namespace device_mesh_pane_test
