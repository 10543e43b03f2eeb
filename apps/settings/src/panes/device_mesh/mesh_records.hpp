#pragma once
// The program's own records of the device mesh: the device fleet of one user identity and the
// device that nearby discovery offers for pairing.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/codec.hpp"
#include "zorv_user_identity/cert.hpp"
#include "zorv_user_identity/revocation.hpp"

namespace panes::device_mesh {

inline constexpr std::uint32_t kFleetSchemaVersion = 1;

struct StoredFleet {
  std::uint32_t schema_version = kFleetSchemaVersion;
  std::string identity_id;
  std::vector<zorv_user_identity::cert::DeviceCert> certificates;
  std::vector<zorv_user_identity::revocation::RevocationEntry> revocations;  // new ones go last
  bool operator==(const StoredFleet&) const = default;
};
const base::json::RecordDesc& json_desc(base::json::Tag<StoredFleet>);

// The fleet file's text: two-space pretty JSON, every array element on its own line, no newline
// after the closing brace.
[[nodiscard]] std::string fleet_text(const StoredFleet& fleet);

// Fleets grow by a few kilobytes per device; this leaves room for far more devices than anyone
// owns while keeping a stray huge file from being read into memory.
inline constexpr std::size_t kMaxFleetBytes = 8 * 1024 * 1024;
[[nodiscard]] std::expected<StoredFleet, base::json::Error> parse_fleet(std::string_view text);

// The node ids are handed to the enrolment program as arguments, so both must be node ids.
struct PairCandidate {
  std::string device_node_id;
  std::string relay_service_node_id;
  std::string label;
  std::string verification_code;
  bool operator==(const PairCandidate&) const = default;
};
const base::json::RecordDesc& json_desc(base::json::Tag<PairCandidate>);

[[nodiscard]] std::expected<PairCandidate, base::json::Error> parse_pair_candidate(std::string_view text);

}  // namespace panes::device_mesh
