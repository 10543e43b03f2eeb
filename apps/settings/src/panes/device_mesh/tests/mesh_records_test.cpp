// The fleet and pair-candidate records: what they accept and refuse, and the fleet file's exact
// bytes.
#include "panes/device_mesh/mesh_records.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <numeric>
#include <sstream>

#include <fmt/format.h>

namespace panes::device_mesh {
namespace mesh_records_test {

namespace json = base::json;

// Has the length of a node id, 64 characters, so that a case built from it fails only for the
// fault it adds.
const std::string kNode(64, 'c');

TEST(FleetRecord, WriterGivesTheFleetFileByteForByte) {
  StoredFleet fleet;
  fleet.identity_id = "personal";
  zorv_user_identity::cert::DeviceCert cert;
  // The two keys count up from 0 and from 10, so they differ at every position and a writer that
  // swapped them would not match the golden file.
  std::iota(cert.user_public_key.begin(), cert.user_public_key.end(), 0);
  std::iota(cert.device_public_key.begin(), cert.device_public_key.end(), 0x0a);
  cert.device_label = "Laptop";
  cert.capabilities = {true, true, false, false};
  cert.issued_at_ns = 1'700'000'000'000'000'000ULL;
  for (int i = 0; i < 64; ++i) cert.signature[i] = static_cast<std::uint8_t>(i);
  // Revoked one nanosecond after the issue time. A double cannot hold 1'700'000'000'000'000'001
  // and would round it to the issue time, so the last digit shows that the number stays an
  // integer.
  zorv_user_identity::revocation::RevocationEntry entry{cert.user_public_key, cert.device_public_key,
                                                        1'700'000'000'000'000'001ULL,
                                                        zorv_user_identity::revocation::RevocationReason::Retired, {}};
  // Counts down from 255 to 192, while the certificate's signature counts up from 0 to 63, so the
  // two cannot be mistaken for each other.
  for (int i = 0; i < 64; ++i) entry.signature[i] = static_cast<std::uint8_t>(255 - i);
  fleet.certificates.push_back(cert);
  fleet.revocations.push_back(entry);

  // The golden file is found from the source root, so this test fails when the variable is not
  // set; the check must come before the std::string is built from the pointer.
  const char* source = std::getenv("ZORV_SOURCE_ROOT");
  ASSERT_NE(source, nullptr);
  std::ifstream in(std::string(source) + "/apps/settings/src/panes/device_mesh/tests/fleet_golden.json", std::ios::binary);
  ASSERT_TRUE(in);
  std::ostringstream golden;
  golden << in.rdbuf();
  const std::string text = fleet_text(fleet);
  EXPECT_EQ(text, golden.str());
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(parse_fleet(text).value(), fleet);
  // Empty lists stay on one line as [].
  EXPECT_EQ(fleet_text(StoredFleet{1, "x", {}, {}}), "{\n  \"schema_version\": 1,\n  \"identity_id\": \"x\",\n  \"certificates\": [],\n  \"revocations\": []\n}");
}

TEST(FleetRecord, FleetIsStrictAndPairCandidateIsNot) {
  struct Case {
    std::string name;
    std::string message;  // empty: accepted
    std::string got;
  };
  // Both helpers turn a result into its error message, or into an empty string on success, so the
  // table already holds the outcomes when the loop starts.
  const auto fleet = [](const std::string& text) {
    const auto r = parse_fleet(text);
    return r ? std::string() : r.error().message;
  };
  const auto candidate = [](const std::string& text) {
    const auto r = parse_pair_candidate(text);
    return r ? std::string() : r.error().message;
  };
  // The members without the outer braces, so that a case can append one more before closing the
  // object.
  const std::string c = fmt::format(R"("device_node_id":"{0}","relay_service_node_id":"{0}","label":"Tablet","verification_code":"123456")", kNode);
  // An unknown key is refused in a fleet but ignored in a candidate, while a repeated key is
  // refused in a candidate. The id with a dash is still 64 characters long, so it is refused for
  // the character and not for its length.
  const Case cases[] = {
      {"fleet", "", fleet(R"({"schema_version":1,"identity_id":"a","certificates":[],"revocations":[]})")},
      {"fleet with a fifth key", "unknown field `note`",
       fleet(R"({"schema_version":1,"identity_id":"a","certificates":[],"revocations":[],"note":0})")},
      {"fleet without revocations", "missing field `revocations`", fleet(R"({"schema_version":1,"identity_id":"a","certificates":[]})")},
      {"fleet as array", "", fleet(R"([1,"a",[],[]])")},
      {"short fleet array", "invalid length 3, expected struct StoredFleet with 4 elements", fleet(R"([1,"a",[]])")},
      {"candidate with an extra key", "", candidate("{" + c + R"(,"rssi":-40})")},
      {"candidate duplicate", "duplicate field `label`", candidate("{" + c + R"(,"label":"x"})")},
      {"candidate node id with a dash", "invalid node id",
       candidate(fmt::format(R"({{"device_node_id":"-{}","relay_service_node_id":"{}","label":"T","verification_code":"1"}})",
                             kNode.substr(1), kNode))},
      {"short candidate array", "invalid length 3, expected struct PairCandidate with 4 elements",
       candidate(fmt::format(R"(["{0}","{0}","T"])", kNode))},
      {"candidate that is not JSON", "expected", candidate("Found nothing")},
  };
  for (const auto& k : cases) {
    // Acceptance needs its own branch: find("") matches at position 0 of any text, so an
    // unexpected error would pass the search below.
    if (k.message.empty()) {
      EXPECT_EQ(k.got, "") << k.name;
    } else {
      EXPECT_NE(k.got.find(k.message), std::string::npos) << k.name << ": " << k.got;
    }
  }
  const auto read = parse_pair_candidate("{" + c + "}");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->verification_code, "123456");
}

}  // namespace panes::device_mesh

}  // namespace mesh_records_test
