// The relay protocol's records and texts: home-peer registrations with their endpoints, the
// transport's text forms, labels, workspace rooms, the TOML configuration and the metrics file.
#include "zorv_relay_protocol/config.hpp"
#include "zorv_relay_protocol/home_peer.hpp"
#include "zorv_relay_protocol/metrics.hpp"
#include "zorv_relay_protocol/room.hpp"
#include "zorv_relay_protocol/transport.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>

namespace zorv_relay_protocol {
namespace relay_protocol_test {

namespace fs = std::filesystem;
namespace json = base::json;
using home_peer::HomePeerRegistration;
using transport::RelayEndpointRoute;

// Both letters are hexadecimal digits, so 64 of either make a valid node id.
const std::string kNode(64, 'a');
const std::string kRelay(64, 'b');
const std::string kEndpoint = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Builds a registration holding the required members except relay_workspace_ids, which the caller
// supplies. The `members` text is pasted right before the closing brace, so whatever it adds has
// to begin with a comma. Doubled braces are fmt's way of writing a literal one.
std::string registration(const std::string& members) {
  return fmt::format(R"({{"device_node_id":"{}","relay_service_node_id":"{}","label":"Home","user_public_key":"k"{}}})",
                     kNode, kRelay, members);
}

// Reads the smallest registration that is accepted, then texts that each break one rule, and last
// the array form of the same record.
TEST(HomePeerRecords, OptionalMembersHaveDefaultsAndTheWorkspaceListIsRequired) {
  // The second id is 2^64 - 1, the largest a workspace id can hold; it would not survive a trip
  // through a double, which has only 53 bits of precision.
  const auto minimal = json::from_text<HomePeerRegistration>(registration(R"(,"relay_workspace_ids":[1,18446744073709551615])"));
  ASSERT_TRUE(minimal) << minimal.error().to_string();
  EXPECT_EQ(minimal->schema_version, 1);
  EXPECT_FALSE(minimal->relay_endpoint);
  EXPECT_FALSE(minimal->device_cert);
  EXPECT_EQ(minimal->relay_workspace_ids, (std::vector<std::uint64_t>{1, 18446744073709551615ULL}));

  struct Case {
    std::string name;
    std::string text;
    std::string message;
  };
  // Each message is only the telling part of the error, since the loop searches for it inside the
  // full text. 65536 is one more than 16 bits can hold, and the short array lacks its eighth
  // element, the workspace list.
  const Case cases[] = {
      {"no workspace list", registration(""), "missing field `relay_workspace_ids`"},
      {"unknown member", registration(R"(,"relay_workspace_ids":[],"extra":1)"), "unknown field `extra`"},
      {"duplicate member", registration(R"(,"relay_workspace_ids":[],"label":"x")"), "duplicate field `label`"},
      {"node id starting with -", fmt::format(R"({{"device_node_id":"-{}","relay_service_node_id":"{}","label":"H","user_public_key":"k","relay_workspace_ids":[]}})", kNode.substr(1), kRelay),
       "invalid node id"},
      {"upper-case node id", fmt::format(R"({{"device_node_id":"{}","relay_service_node_id":"{}","label":"H","user_public_key":"k","relay_workspace_ids":[]}})", std::string(64, 'A'), kRelay),
       "invalid node id"},
      {"schema version over 16 bits", registration(R"(,"schema_version":65536,"relay_workspace_ids":[])"), "expected u16"},
      {"short array form", fmt::format(R"([1,"{}","{}",null,"H","k",null])", kNode, kRelay),
       "invalid length 7, expected struct HomePeerRegistration with 8 elements"},
  };
  for (const auto& c : cases) {
    const auto read = json::from_text<HomePeerRegistration>(c.text);
    // An ASSERT rather than an EXPECT, because asking a successful result for its error is
    // undefined behaviour.
    ASSERT_FALSE(read) << c.name;
    EXPECT_NE(read.error().message.find(c.message), std::string::npos) << c.name << ": " << read.error().message;
  }
  // Array elements follow the order of the field table, with null standing for an absent endpoint
  // and certificate. The version is 2 here so that the value read can be told from the default of
  // 1.
  const auto array_form = json::from_text<HomePeerRegistration>(fmt::format(R"([2,"{}","{}",null,"H","k",null,[5]])", kNode, kRelay));
  ASSERT_TRUE(array_form) << array_form.error().to_string();
  EXPECT_EQ(array_form->schema_version, 2);
}

// Lists routes out of order and with repeats, then checks what the set keeps and in which order it
// hands them back.
TEST(HomePeerRecords, EndpointRoutesAreASetOrderedByKindThenValue) {
  const std::string endpoint = fmt::format(R"({{"id":"{}","addrs":[
      {{"Custom":{{"id":3,"data":{{"Heap":[1,2]}}}}}},
      {{"Relay":"https://relay.example.net/"}},
      {{"Ip":"[::1]:443"}},
      {{"Ip":"192.0.2.1:443"}},
      {{"Ip":"192.0.2.1:443"}},
      {{"Relay":"https://relay.example.net"}},
      {{"Custom":{{"id":3,"data":{{"Inline":{{"size":2,"data":{},"unknown":true}}}}}}}}
    ],"extra":"skipped"}})",
                                           kEndpoint, json::to_text(std::vector<int>(30, 7)));
  const auto read = json::from_text<HomePeerRegistration>(registration(",\"relay_endpoint\":" + endpoint + R"(,"relay_workspace_ids":[])"));
  ASSERT_TRUE(read) << read.error().to_string();
  ASSERT_TRUE(read->relay_endpoint);
  const auto& addrs = read->relay_endpoint->addrs;
  EXPECT_EQ(transport::public_key_text(read->relay_endpoint->id), kEndpoint);
  ASSERT_EQ(addrs.size(), 5u) << "the repeated address and the URL curl spells the same way collapse";
  // The variant index gives the kind: 0 for a socket address, 1 for a relay URL, 2 for a custom
  // route.
  std::vector<std::size_t> kinds;
  for (const auto& r : addrs) kinds.push_back(r.value.index());
  EXPECT_EQ(kinds, (std::vector<std::size_t>{0, 0, 1, 2, 2}));
  // IPv4 sorts ahead of IPv6 because v6 is the first member SocketAddress compares, and false is
  // less than true.
  EXPECT_EQ(std::get<transport::SocketAddress>(addrs.begin()->value).to_string(), "192.0.2.1:443");
  EXPECT_EQ(std::get<transport::SocketAddress>(std::next(addrs.begin())->value).to_string(), "[::1]:443");
  EXPECT_EQ(std::get<transport::RelayUrl>(std::next(addrs.begin(), 2)->value).text, "https://relay.example.net/");
}

// One bad part anywhere inside the endpoint must fail the whole registration, even though the
// endpoint itself is optional.
TEST(HomePeerRecords, BrokenEndpointsRefuseTheRegistration) {
  // Puts a route into an otherwise valid registration. The id defaults to a good key, so a route
  // case fails on its route alone.
  const auto with_route = [](const std::string& route, const std::string& id = kEndpoint) {
    return registration(fmt::format(R"(,"relay_endpoint":{{"id":"{}","addrs":[{}]}},"relay_workspace_ids":[])", id, route));
  };
  struct Case {
    std::string name;
    std::string text;
    std::string message;
  };
  // The numeric cases sit one step outside the limit: 63 key digits for 64, port 65536 for 65535,
  // 29 inline bytes for 30, and 256 for a byte.
  const Case cases[] = {
      {"endpoint key of 63 digits", with_route("", kEndpoint.substr(1)), "invalid key length 63"},
      {"ip without port", with_route(R"({"Ip":"192.0.2.1"})"), "expected socket address"},
      {"ip with host name", with_route(R"({"Ip":"example.net:443"})"), "expected socket address"},
      {"ip port too large", with_route(R"({"Ip":"192.0.2.1:65536"})"), "expected socket address"},
      {"ip as number", with_route(R"({"Ip":7})"), "expected socket address"},
      {"relay without scheme", with_route(R"({"Relay":"relay example"})"), ""},
      {"inline data of 29", with_route(R"({"Custom":{"id":1,"data":{"Inline":{"size":1,"data":)" + json::to_text(std::vector<int>(29, 0)) + "}}}}"),
       "invalid length 29, expected an array of length 30"},
      {"heap byte 256", with_route(R"({"Custom":{"id":1,"data":{"Heap":[256]}}})"), "expected u8"},
      {"two route kinds in one", with_route(R"({"Ip":"192.0.2.1:1","Relay":"https://a/"})"), ""},
      {"unknown route kind", with_route(R"({"Bluetooth":"x"})"), "unknown variant `Bluetooth`"},
  };
  for (const auto& c : cases) {
    const auto read = json::from_text<HomePeerRegistration>(c.text);
    ASSERT_FALSE(read) << c.name;
    EXPECT_NE(read.error().message.find(c.message), std::string::npos) << c.name << ": " << read.error().message;
  }
}

// Valid texts must come back unchanged from parsing and writing, and near misses must be refused.
TEST(TransportText, KeysAndSocketAddressesHaveOneTextForm) {
  EXPECT_TRUE(transport::is_node_id(kEndpoint));
  // Covers a length on either side of 64, a letter just past "f", a leading dash at the right
  // length, and upper case.
  for (const std::string bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'g'), "-" + std::string(63, 'a'),
                                std::string(64, 'F'), std::string("")}) {
    EXPECT_FALSE(transport::is_node_id(bad)) << bad;
  }
  const auto key = transport::parse_public_key(kEndpoint).value();
  EXPECT_EQ(transport::public_key_text(key), kEndpoint);

  struct Case {
    std::string text;
    bool ok;
  };
  // An IPv6 host needs its brackets and a colon after them, port 0 is allowed, and nothing may
  // follow the port, not even a space. "192.0.2" fails because inet_pton wants all four parts of
  // an IPv4 address.
  const Case cases[] = {{"192.0.2.1:443", true}, {"[::1]:443", true},     {"[2001:db8::1]:0", true},
                        {"::1:443", false},      {"192.0.2.1:", false},   {"192.0.2.1:+1", false},
                        {"192.0.2:443", false},  {"[::1]443", false},     {"192.0.2.1:443 ", false}};
  for (const auto& c : cases) {
    const auto parsed = transport::parse_socket_address(c.text);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.text;
    // The EXPECT above does not stop the test, so parsed is tested again before it is
    // dereferenced.
    if (c.ok && parsed) {
      EXPECT_EQ(parsed->to_string(), c.text);
    }
  }
}

// Runs labels through the check on both sides of each limit, with white space around some of them
// to show that trimming comes before the other tests.
TEST(HomePeerLabels, OneToSixtyFourCharactersWithoutControlsOrALeadingDash) {
  struct Case {
    std::string label;
    bool valid;
  };
  // The 64-character label still passes with four spaces around it, as they do not count. \xC2\x85
  // is well-formed UTF-8 for U+0085, a control character outside ASCII, while \xFF can never occur
  // in UTF-8.
  const Case cases[] = {
      {"Home server", true},
      {"  NAS  ", true},
      {std::string(64, 'x'), true},
      {std::string(65, 'x'), false},
      {"  " + std::string(64, 'x') + "  ", true},
      {"ü" + std::string(63, 'u'), true},
      {"ü" + std::string(64, 'u'), false},
      {"", false},
      {"   ", false},
      {"-rf", false},
      {"  -rf", false},
      {"a-b", true},
      {"tab\there", false},
      {"bell\x07", false},
      {"c1\xC2\x85x", false},
      {"bad\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(home_peer::valid_home_peer_label(c.label), c.valid) << "[" << c.label << "]";
}

// Checks the id's value at 0x2a = 2 * 16 + 10 = 42 and at the 64-bit maximum, then names with a
// wrong length, an upper-case digit or another prefix.
TEST(WorkspaceRooms, OnlyWorkspaceRoomsGiveAnId) {
  EXPECT_EQ(room_workspace_id("!ws-000000000000002a"), 42u);
  EXPECT_EQ(room_workspace_id("!ws-ffffffffffffffff"), 18446744073709551615ULL);
  for (const std::string room : {"!ws-2a", "!ws-000000000000002A", "!room-000000000000002a", "!ws-000000000000002a0", ""}) {
    EXPECT_FALSE(room_workspace_id(room)) << room;
  }
}

// Gives each test a folder of its own and removes it with its contents afterwards, so files from
// one test cannot reach another.
struct TempDir : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "relay-XXXXXX").string();
    // mkdtemp replaces the X characters in place, which is why it needs a writable string and why
    // dir is taken from that string afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }
  // The temporary stream is closed at the end of the statement, so the text is on file before a
  // test loads it. An existing file is replaced, not appended to.
  void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
};

// Follows one path through three states: no file, a valid file, and then a series of bad ones
// written over it.
TEST_F(TempDir, RelayConfigurationReadsTomlAndTellsAMissingFileFromABadOne) {
  const auto missing = config::RelayConfig::load(dir / "relay.toml");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_not_found());

  // The second workspace gives only its id, and [services] only compute, so the checks below can
  // see the defaults beside the values that were set.
  write(dir / "relay.toml", R"(role = "always-on"
serving = true
full_content = true
state_dir = "/srv/relay"
[services]
compute = true
[[workspaces]]
id = 42
replication = "full"
serving = true
[[workspaces]]
id = 7
)");
  const auto loaded = config::RelayConfig::load(dir / "relay.toml");
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  EXPECT_EQ(loaded->role, config::DeviceRole::AlwaysOn);
  EXPECT_TRUE(loaded->full_content);
  EXPECT_TRUE(loaded->services.compute);
  EXPECT_TRUE(loaded->services.inbound_relay) << "keys left out keep their defaults";
  ASSERT_EQ(loaded->workspaces.size(), 2u);
  EXPECT_EQ(loaded->workspaces[0].replication, config::ReplicationPolicy::Full);
  EXPECT_EQ(loaded->workspaces[1].replication, config::ReplicationPolicy::OnDemand);
  // Both paths are derived from state_dir; the file does not name them.
  EXPECT_EQ(loaded->sync_status_path(), fs::path("/srv/relay/sync-status.json"));
  EXPECT_EQ(loaded->metrics_path(), fs::path("/srv/relay/metrics.json"));

  // Edits a copy. Removing the same id twice shows that the result tells whether a workspace was
  // really there.
  config::RelayConfig edited = *loaded;
  EXPECT_TRUE(edited.remove_workspace(42));
  EXPECT_FALSE(edited.remove_workspace(42));
  ASSERT_EQ(edited.workspaces.size(), 1u);
  EXPECT_EQ(edited.workspaces[0].workspace_id, 7u);

  struct Case {
    std::string name;
    std::string text;
    std::string message;
  };
  // Each text has a single fault, and the message must name the key concerned or, for broken
  // syntax, the line.
  const Case cases[] = {
      {"syntax", "role = ", "line 1"},
      {"unknown role", R"(role = "server")", "role has the unknown value"},
      {"wrong type", "serving = 1", "serving must be a boolean"},
      {"negative workspace id", "[[workspaces]]\nid = -1", "id must be a non-negative integer"},
      {"workspace without id", "[[workspaces]]\nserving = true", "id is missing"},
  };
  for (const auto& c : cases) {
    write(dir / "relay.toml", c.text);
    const auto bad = config::RelayConfig::load(dir / "relay.toml");
    ASSERT_FALSE(bad) << c.name;
    // A file that exists but cannot be used must not look like a missing one.
    EXPECT_FALSE(bad.error().is_not_found()) << c.name;
    EXPECT_NE(bad.error().to_string().find(c.message), std::string::npos) << c.name << ": " << bad.error().to_string();
  }
}

// An extra key does no harm, a missing figure refuses the file, and only an absent file sets
// not_found.
TEST_F(TempDir, MetricsNeedTheirThreeFigures) {
  write(dir / "metrics.json", R"({"uptime_secs":3,"connected_peers":2,"relayed_bytes":1,"other":[]})");
  const auto ok = metrics::load_metrics(dir / "metrics.json");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->connected_peers, 2u);
  write(dir / "metrics.json", R"({"uptime_secs":3})");
  EXPECT_FALSE(metrics::load_metrics(dir / "metrics.json"));
  EXPECT_TRUE(metrics::load_metrics(dir / "none.json").error().not_found);
}

}  // namespace relay_protocol_test
}  // namespace zorv_relay_protocol
