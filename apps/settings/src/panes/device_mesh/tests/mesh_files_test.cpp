// Where the device-mesh files lie and how each is read: the identity root, the size limit of the
// files other programs write, the health file written privately, workspaces, relay state, last
// seen texts, pending removals and the roaming provenance.
#include "panes/device_mesh/mesh_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "panes/device_mesh/tests/mesh_env.hpp"

namespace panes::device_mesh {
namespace mesh_files_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::MeshEnv;
using zorv_relay_protocol::config::DeviceRole;
using zorv_relay_protocol::config::RelayConfig;

using IdentityRoot = MeshEnv;

// The table passes all inputs by hand, so the order of precedence is tested without touching the
// machine's real folders; the second half goes through the environment.
TEST_F(IdentityRoot, VariableThenSystemRootThenDataFolder) {
  const fs::path system_root = base / "var-lib-zorv";
  const fs::path data = base / "data";
  fs::create_directories(system_root);
  struct Case {
    std::string name;
    std::optional<std::string> variable;
    bool system_device_dir;
    std::optional<fs::path> data_dir;
    fs::path expected;
  };
  const Case cases[] = {
      {"variable wins over the system root", (base / "mine").string(), true, data, base / "mine"},
      {"empty variable counts as unset", std::string(), true, data, system_root},
      {"empty variable, no system root", std::string(), false, data, data / "zorv"},
      {"system root with a device folder", std::nullopt, true, data, system_root},
      {"data folder", std::nullopt, false, data, data / "zorv"},
      {"no data folder", std::nullopt, false, std::nullopt, fs::path(".local/share/zorv")},
  };
  for (const auto& c : cases) {
    // The cases share one system root, and its "device" folder decides whether that root counts.
    // Each pass therefore removes the folder first, or a case that expects the data folder would
    // still find the one made before it.
    fs::remove_all(system_root / "device");
    if (c.system_device_dir) fs::create_directories(system_root / "device");
    EXPECT_EQ(identity_root_from({c.variable, system_root, c.data_dir}), c.expected) << c.name;
  }

  // Through the environment: the variable names the root of every mesh file.
  EXPECT_EQ(identity_root(), root);
  EXPECT_EQ(home_peer_health_path(), root / kHealthFile);
  set("ZORV_IDENTITY_ROOT", "");
  set("XDG_DATA_HOME", (base / "xdg-data").string());
  // Only the form of the path is checked, not its exact value.
  const fs::path fallback = identity_root();
  EXPECT_FALSE(fallback.empty());
  EXPECT_TRUE(fallback.is_absolute()) << "an empty variable must not make the files relative: " << fallback;
}

// A valid home-peer list padded with spaces to exactly `size` bytes.
std::string home_peers_of_size(std::size_t size) {
  // Doubled braces are literal ones for fmt, and {0} puts the same 64-character id in both fields.
  const std::string entry = fmt::format(
      R"([{{"device_node_id":"{0}","relay_service_node_id":"{0}","label":"NAS","user_public_key":"k","relay_workspace_ids":[3]}}])",
      std::string(64, 'd'));
  // `size` must not be below the entry's length: the subtraction is unsigned and would wrap to a
  // huge count. Trailing spaces are JSON whitespace, so the padding changes the size but not the
  // content.
  return entry + std::string(size - entry.size(), ' ');
}

using MeshFiles = MeshEnv;

// Missing, oversized and incomplete files all give the same empty list. The limit is inclusive: a
// file of exactly kMaxMeshFileBytes is read, one byte more is refused.
TEST_F(MeshFiles, FilesOfOtherProgramsAreReadUpToOneMebibyte) {
  EXPECT_TRUE(load_home_peers().empty()) << "no file";
  write(root / kHomePeersFile, home_peers_of_size(kMaxMeshFileBytes));
  const auto peers = load_home_peers();
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0].label, "NAS");
  write(root / kHomePeersFile, home_peers_of_size(kMaxMeshFileBytes + 1));
  EXPECT_TRUE(load_home_peers().empty());
  write(root / kHomePeersFile, R"([{"label":"half a record"}])");
  EXPECT_TRUE(load_home_peers().empty());

  // The second number is 2^64 - 1, the largest a std::uint64_t holds; reading it through a signed
  // integer or a double would change it.
  const std::string health = R"({"a":1,"b":18446744073709551615})";
  write(root / kHealthFile, health + std::string(kMaxMeshFileBytes - health.size(), ' '));
  EXPECT_EQ(read_health(home_peer_health_path()), (HealthMap{{"a", 1}, {"b", 18446744073709551615ULL}}));
  write(root / kHealthFile, health + std::string(kMaxMeshFileBytes + 1 - health.size(), ' '));
  EXPECT_TRUE(read_health(home_peer_health_path()).empty());
  // A negative number, a number in quotes, an array and a cut-off object each give an empty map.
  for (const std::string bad : {R"({"a":-1})", R"({"a":"1"})", "[1]", "{"}) {
    write(root / kHealthFile, bad);
    EXPECT_TRUE(read_health(home_peer_health_path()).empty()) << bad;
  }
}

TEST_F(MeshFiles, HealthFileIsReplacedAtomicallyWithOwnerOnlyMode) {
  const fs::path path = home_peer_health_path();
  write(path, R"({"old":1})");
  // The old file starts with mode 0777, so the check for 0600 below also shows that its mode is
  // not carried over to the replacement.
  fs::permissions(path, fs::perms::all);
  const HealthMap map{{"peer-a", 5}, {"peer-b", 6}};
  ASSERT_TRUE(write_health(path, map));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_health(path), map);
  EXPECT_TRUE(read(path).starts_with("{\n  \"")) << "two-space pretty form";
  // The count is needed beside the name check, because a loop over an empty folder would check
  // nothing.
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(root)) {
    ++entries;
    EXPECT_EQ(e.path().filename(), kHealthFile) << "no temporary file is left behind";
  }
  EXPECT_EQ(entries, 1u);

  // A root that does not exist is not created: the health file belongs to a root that does.
  const fs::path elsewhere = base / "no-root" / std::string(kHealthFile);
  EXPECT_FALSE(write_health(elsewhere, map));
  EXPECT_FALSE(fs::exists(base / "no-root"));
}

TEST_F(MeshFiles, PendingRemovalsCountOnlyForANonEmptyArray) {
  struct Case {
    std::optional<std::string> text;
    bool pending;
  };
  // Text that does not parse and a non-empty object both count as nothing pending, just like a
  // missing file.
  const Case cases[] = {{std::nullopt, false}, {"[]", false}, {R"([{"peer":"x"}])", true}, {"[1", false}, {R"({"a":1})", false}};
  for (const auto& c : cases) {
    fs::remove(root / kPendingRemovalsFile);
    if (c.text) write(root / kPendingRemovalsFile, *c.text);
    EXPECT_EQ(has_pending_removals(root), c.pending) << c.text.value_or("(none)");
  }
}

TEST_F(MeshFiles, WorkspacesComeFromTheStateFileAndTheBindings) {
  const fs::path state = workspace_state_path();
  EXPECT_EQ(state, config / "zorv" / "state.json");
  // A room of the workspace form gives the id from its hexadecimal digits and overrides "id":
  // ...0b is 11, not 99. A room of another form falls back to "id", here 5. The entries with id
  // -1, id 1.5 or no id, and the one that is no object, are dropped.
  write(state, R"({"workspaces":[
      {"id":7},
      {"room":"!ws-000000000000000b","id":99,"name":"Zeta"},
      {"room":"not a workspace room","id":5,"name":"Alpha"},
      {"id":-1,"name":"Negative"},
      {"id":1.5,"name":"Fraction"},
      {"name":"No id"},
      {"id":3,"name":"Alpha"},
      "not an object"
    ],"other":true})");
  RelayConfig config_with_bindings;
  config_with_bindings.workspaces.push_back({.workspace_id = 9});
  config_with_bindings.workspaces.push_back({.workspace_id = 7});
  // The order is by name, then by id, so Alpha 3 comes before Alpha 5. Id 7 is in both sources and
  // appears once with the state file's entry, whose missing name becomes "Workspace"; id 9 is
  // known only from the bindings and is named after its number.
  const std::vector<WorkspaceEntry> expected = {
      {"Alpha", 3}, {"Alpha", 5}, {"Workspace", 7}, {"Workspace 9", 9}, {"Zeta", 11}};
  EXPECT_EQ(load_workspaces(config_with_bindings), expected);

  // With an unreadable state file the bindings alone supply the list. Id 7 now takes its name from
  // its number, and it comes first although it was added after 9.
  write(state, "not json");
  EXPECT_EQ(load_workspaces(config_with_bindings), (std::vector<WorkspaceEntry>{{"Workspace 7", 7}, {"Workspace 9", 9}}));
  EXPECT_FALSE(parse_workspace(nlohmann::json::parse(R"({"room":7})")));
}

TEST_F(MeshFiles, RelayStateFollowsTheMetricsAgeAndTheSyncStatus) {
  RelayConfig relay;
  relay.state_dir = base / "relay";
  // One fixed time is used for the file ages and for the calls, so the limits do not shift with
  // how long the test runs.
  const auto now = std::chrono::system_clock::now();
  // The time stamp is set after the write, because writing sets the modification time to the
  // present. A negative age puts it in the future.
  const auto touch = [&](std::chrono::system_clock::duration age) {
    write(relay.metrics_path(), R"({"uptime_secs":1,"connected_peers":0,"relayed_bytes":0})");
    fs::last_write_time(relay.metrics_path(),
                        std::chrono::file_clock::from_sys(now - age));
  };
  EXPECT_EQ(load_relay_metrics(relay, now), RelayState::Offline) << "no metrics";
  touch(6s);
  EXPECT_EQ(load_relay_metrics(relay, now), RelayState::Offline) << "6 s old";
  touch(1s);
  EXPECT_EQ(load_relay_metrics(relay, now), RelayState::Online);
  touch(-1h);
  EXPECT_EQ(load_relay_metrics(relay, now), RelayState::Online) << "a future time counts as age 0";
  // This write leaves a new modification time, so Offline comes from the content and not from the
  // age.
  write(relay.metrics_path(), "{}");
  EXPECT_EQ(load_relay_metrics(relay, now), RelayState::Offline) << "unreadable metrics";

  // With this role and a full copy the result is no longer plain Online: the sync status decides
  // between Ready and Syncing.
  relay.role = DeviceRole::AlwaysOn;
  relay.full_content = true;
  const auto now_ms = unix_millis(now).value();
  struct Case {
    std::string name;
    std::optional<std::string> status;
    RelayState state;
  };
  // The status may be at most 5000 ms old: now_ms - 5000 is still Ready, now_ms - 5001 is Syncing.
  // A missing or unusable status gives Syncing, not Offline.
  const Case cases[] = {
      {"no status file", std::nullopt, RelayState::Syncing},
      {"ready and fresh", fmt::format(R"({{"updated_at_ms":{},"state":"ready","full_content_replication":true}})", now_ms - 1000), RelayState::Ready},
      {"ready, 5 s old", fmt::format(R"({{"updated_at_ms":{},"state":"ready","full_content_replication":true}})", now_ms - 5000), RelayState::Ready},
      {"ready but stale", fmt::format(R"({{"updated_at_ms":{},"state":"ready","full_content_replication":true}})", now_ms - 5001), RelayState::Syncing},
      {"still syncing", fmt::format(R"({{"updated_at_ms":{},"state":"syncing","full_content_replication":true}})", now_ms), RelayState::Syncing},
      {"not a full copy", fmt::format(R"({{"updated_at_ms":{},"state":"ready","full_content_replication":false}})", now_ms), RelayState::Syncing},
      {"no update time", R"({"state":"ready","full_content_replication":true})", RelayState::Syncing},
      {"not an object", "[]", RelayState::Syncing},
  };
  for (const auto& c : cases) {
    // The metrics were last written as "{}", which alone would give Offline, so each case first
    // writes good ones with age 0.
    touch(0s);
    fs::remove(relay.sync_status_path());
    if (c.status) write(relay.sync_status_path(), *c.status);
    EXPECT_EQ(load_relay_metrics(relay, now), c.state) << c.name;
  }
  relay.full_content = false;
  EXPECT_EQ(load_relay_metrics(relay, now), RelayState::Online) << "without a full copy the sync status is not read";
}

TEST(LastSeen, TextsAtTheirBoundaries) {
  // Must be larger than the largest `ago`, 90'000'000, because kNow - c.ago is unsigned.
  constexpr std::uint64_t kNow = 10'000'000'000;
  struct Case {
    std::uint64_t ago;
    std::string text;
  };
  // Units are cut, not rounded: 3'599'999 ms is just under 60 minutes and reads 59 min. Hours are
  // not turned into days, so 90'000'000 / 3'600'000 reads 25 h.
  const Case cases[] = {
      {0, "Offline · Last seen just now"},           {59'999, "Offline · Last seen just now"},
      {60'000, "Offline · Last seen 1 min ago"},     {3'599'999, "Offline · Last seen 59 min ago"},
      {3'600'000, "Offline · Last seen 1 h ago"},    {90'000'000, "Offline · Last seen 25 h ago"},
  };
  for (const auto& c : cases) EXPECT_EQ(last_seen_text_at(kNow - c.ago, kNow), c.text) << c.ago;
  EXPECT_EQ(last_seen_text_at(kNow + 5'000'000, kNow), "Offline · Last seen just now") << "a time in the future";
  EXPECT_EQ(last_seen_text_at(0, std::nullopt), "Offline · Last seen just now") << "clock before the epoch";
}

TEST_F(MeshFiles, RoamingProvenanceGivesARecordOrAMessage) {
  EXPECT_FALSE(load_roaming_provenance(std::nullopt).record);
  const fs::path path = settings_store::roaming_provenance::path().value();
  const auto missing = load_roaming_provenance(path);
  // A missing file is not an error: there is no message and no modification time. The refused file
  // further down has both.
  EXPECT_FALSE(missing.record || missing.message || missing.modified);

  write(path, R"({"settings":[{"name":"Theme","source":{"device":"Laptop","revision":4},"differs_on":["Phone"]}],
                  "wifi_profiles":[{"network":"Home","security":"WPA3","source":{"device":"Phone","revision":2}}]})");
  const auto good = load_roaming_provenance(path);
  // Stops the test here on failure, since the lines below dereference the record.
  ASSERT_TRUE(good.record) << good.message.value_or("");
  EXPECT_TRUE(good.modified);
  EXPECT_EQ(good.record->settings[0].differs_on, std::vector<std::string>{"Phone"});
  EXPECT_EQ(good.record->wifi_profiles[0].security, "WPA3");

  // One setting without its source refuses the whole record; the modification time is still given,
  // because the file itself was found.
  write(path, R"({"settings":[{"name":"Theme"}]})");
  const auto bad = load_roaming_provenance(path);
  EXPECT_FALSE(bad.record);
  EXPECT_TRUE(bad.modified);
  ASSERT_TRUE(bad.message);
  EXPECT_TRUE(bad.message->starts_with("Roaming provenance is unavailable; no conflict decision is shown: missing field `source`"))
      << *bad.message;
}

}  // namespace panes::device_mesh

}  // namespace mesh_files_test
