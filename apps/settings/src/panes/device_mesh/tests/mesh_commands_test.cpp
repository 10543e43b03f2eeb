/*
 * Checks the pure functions that turn pane choices into command lines, the JSON handed to the
 * apply command and the short texts shown to the person. No program is started: the results are
 * compared as values, field by field or as exact strings. Node ids and the identity root come from
 * outside, so the tests also cover the values that must be turned into errors before a command
 * exists. A change to an argument, a timeout or the order of JSON keys fails here first.
 */
#include <gtest/gtest.h>

#include "panes/device_mesh/join_names.hpp"
#include "panes/device_mesh/mesh_commands.hpp"

namespace panes::device_mesh {
namespace mesh_commands_test {

namespace config = zorv_relay_protocol::config;

// 64 characters that are all hex digits, the form accepted as a node id. The two ids differ so
// that swapping device and service would show up in a command line.
const std::string kDevice(64, 'a');
const std::string kService(64, 'b');

// Default-constructed, so the expected command lines contain the built-in absolute program paths.
MeshPrograms programs() { return MeshPrograms{}; }

TEST(MeshCommands, EveryCommandLineIsExact) {
  config::RelayConfig two;
  // These ids share nothing with the known workspaces below. The approval therefore shows its
  // source: 42 and 7 when the configuration has bindings, and 11 and 3, all the known ones, when
  // it has none.
  two.workspaces = {{config::ReplicationPolicy::Full, 42, true, {}}, {config::ReplicationPolicy::Full, 7, true, {}}};
  const std::vector<WorkspaceEntry> known = {{"Design", 11}, {"Research", 3}};
  const PairCandidate candidate{kDevice, kService, "NAS", "123456"};
  const std::string root = "/var/lib/zorv";
  const std::string ctl = "/usr/libexec/zorv-home-peer-control";

  struct Case {
    std::string name;
    CommandLine got;
    CommandLine want;
  };
  // Each expected value holds the program, its arguments, an optional text and the time limit. The
  // apply object travels as the text and never as an argument. Discovery is told to stop after 15
  // seconds and gets 30 in all, so it can end by itself before the outer limit.
  const Case cases[] = {
      {"apply", apply_command(programs(), "{}"), {"/usr/bin/pkexec", {ctl, "apply"}, "{}", std::chrono::seconds(120)}},
      {"discover home server", discovery_command(programs(), PairingMode::home_server),
       {"/usr/bin/zorv-enroll", {"discover", "--timeout", "15"}, std::nullopt, std::chrono::seconds(30)}},
      {"discover personal device", discovery_command(programs(), PairingMode::personal_device),
       {"/usr/bin/zorv-enroll", {"discover-device", "--timeout", "15"}, std::nullopt, std::chrono::seconds(30)}},
      {"approve with two bindings",
       home_server_approval_command(programs(), root, candidate, approval_workspace_ids(two, known)).value(),
       {"/usr/bin/pkexec",
        {ctl, "approve-enrollment", "--identity-root", root, "--expected-device", kDevice, "--expected-service",
         kService, "--workspace-id", "42", "--workspace-id", "7"},
        std::nullopt,
        std::chrono::seconds(600)}},
      {"approve without bindings",
       home_server_approval_command(programs(), root, candidate, approval_workspace_ids({}, known)).value(),
       {"/usr/bin/pkexec",
        {ctl, "approve-enrollment", "--identity-root", root, "--expected-device", kDevice, "--expected-service",
         kService, "--workspace-id", "11", "--workspace-id", "3"},
        std::nullopt,
        std::chrono::seconds(600)}},
      {"approve a personal device",
       personal_device_approval_command(programs(), root, "/home/u/.local/share/zorv/identities", candidate).value(),
       {"/usr/bin/pkexec",
        {ctl, "approve-device", "--identity-root", root, "--identity-dir", "/home/u/.local/share/zorv/identities",
         "--expected-device", kDevice, "--expected-service", kService},
        std::nullopt,
        std::chrono::seconds(600)}},
      {"rename", relay_admin_command(programs(), "home-peer-rename", root, kDevice, kService, "Attic").value(),
       {"/usr/bin/zorv-relay-admin",
        {"home-peer-rename", "--identity-root", root, "--device", kDevice, "--service", kService, "--label", "Attic"},
        std::nullopt,
        std::chrono::seconds(60)}},
      {"status", relay_admin_command(programs(), "home-peer-status", root, kDevice, kService, std::nullopt).value(),
       {"/usr/bin/zorv-relay-admin",
        {"home-peer-status", "--identity-root", root, "--device", kDevice, "--service", kService},
        std::nullopt,
        std::chrono::seconds(60)}},
      {"retry removals", retry_removals_command(programs(), root),
       {"/usr/bin/zorv-relay-admin", {"home-peer-retry-removals", "--identity-root", root}, std::nullopt,
        std::chrono::seconds(60)}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(MeshCommands, NodeIdsThatAreNotNodeIdsNeverBecomeArguments) {
  // A leading dash at the right length, an option name, an empty id, 65 characters, and 64
  // characters that are not hex. The first two could be read as options by the called program.
  const std::string bad[] = {"-" + kDevice.substr(1), "--help", "", kDevice + "a", std::string(64, 'z')};
  for (const auto& id : bad) {
    EXPECT_EQ(relay_admin_command(programs(), "home-peer-remove", "/r", id, kService, std::nullopt).error(),
              kInvalidNodeId)
        << id;
    // The same id is tried as the service too, since checking the device alone would let it
    // through in the other position.
    EXPECT_FALSE(relay_admin_command(programs(), "home-peer-remove", "/r", kDevice, id, std::nullopt)) << id;
    EXPECT_FALSE(home_server_approval_command(programs(), "/r", {id, kService, "x", "1"}, {})) << id;
    EXPECT_FALSE(personal_device_approval_command(programs(), "/r", "/d", {kDevice, id, "x", "1"})) << id;
  }
}

TEST(MeshCommands, ApplyObjectIsTheCompactObjectInItsKeyOrder) {
  // With no workspace bound there is no policy to take, and the object says "on-demand".
  config::RelayConfig personal;
  personal.services = config::Services{false, false, false, false};
  EXPECT_EQ(apply_object("/var/lib/zorv", personal).value(),
            R"({"identity_root":"/var/lib/zorv","role":"interactive","workspace_ids":[],"replication":"on-demand",)"
            R"("inbound_relay":false,"remote_control_relay":false,"app_serving":false,"compute":false})");

  config::RelayConfig server;
  server.role = config::DeviceRole::AlwaysOn;
  server.services = config::Services{true, false, true, false};
  // The ids keep their order, 9 before 4, without sorting. The object has a single replication
  // value for the whole list, and for this mixed list it is that of the first entry.
  server.workspaces = {{config::ReplicationPolicy::WorkspaceOnly, 9, true, {}}, {config::ReplicationPolicy::Full, 4, true, {}}};
  EXPECT_EQ(apply_object("/r \"q\"", server).value(),
            R"({"identity_root":"/r \"q\"","role":"always-on","workspace_ids":[9,4],"replication":"workspace-only",)"
            R"("inbound_relay":true,"remote_control_relay":false,"app_serving":true,"compute":false})");

  // The byte 0xff cannot occur in UTF-8, so this root has no JSON string form and the result is an
  // error instead of an altered path.
  EXPECT_EQ(apply_object(std::string("/r/\xff"), personal).error(), kRootNotText);
}

TEST(MeshCommands, OutputTextIsOneCleanLineOrTheFallback) {
  struct Case {
    std::string bytes;
    std::string want;
  };
  // Control characters are dropped and not replaced by a space, so "two\nwords" closes up to
  // "twowords", and an escape sequence loses its escape byte but keeps "[31m". An invalid byte
  // becomes the replacement character U+FFFD, and 600 characters are cut to 512. Output with
  // nothing but white space counts as empty.
  const Case cases[] = {
      {"", "fallback"},
      {"   \n\t ", "fallback"},
      {"  refused\n", "refused"},
      {"two\nwords", "twowords"},
      {"bell\x07 and \x1b[31mred", "bell and [31mred"},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
      {std::string(600, 'x'), std::string(512, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(command_output_text(c.bytes, "fallback"), c.want) << c.bytes;
}

TEST(JoinNames, NamesTheSourceAndUpToThreeDevicesThatDiffer) {
  const settings_store::roaming_provenance::RoamingSource source{"Laptop", 12};
  struct Case {
    std::vector<std::string> differs;
    std::string want;
  };
  // No differing device gives the short "From" form. Three are all named without a count; with
  // five, the first three are named and the rest counted, 5 - 3 = 2 more.
  const Case cases[] = {
      {{}, "From Laptop \u00b7 revision 12"},
      {{"Phone", "Tablet", "Desk"}, "Resolved to Laptop \u00b7 revision 12; differs from Phone, Tablet, Desk"},
      {{"Phone", "Tablet", "Desk", "TV"},
       "Resolved to Laptop \u00b7 revision 12; differs from Phone, Tablet, Desk and 1 more"},
      {{"Phone", "Tablet", "Desk", "TV", "Car"},
       "Resolved to Laptop \u00b7 revision 12; differs from Phone, Tablet, Desk and 2 more"},
  };
  for (const auto& c : cases) EXPECT_EQ(join_names(source, c.differs), c.want);
}

}  // namespace panes::device_mesh

}  // namespace mesh_commands_test
