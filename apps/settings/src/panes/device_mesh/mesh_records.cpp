/*
 * Ties the fleet and pairing records to the JSON codec. Each json_desc overload gives the codec
 * the field table for its type, and the parse and text functions then work from the type alone,
 * handing decode failures back as the codec's error.
 */
#include "panes/device_mesh/mesh_records.hpp"

#include "base/json/value.hpp"
#include "zorv_relay_protocol/transport.hpp"

namespace panes::device_mesh {

namespace json = base::json;
using zorv_relay_protocol::transport::node_id_field;

// A member added to StoredFleet needs a row here too, or it is not part of the JSON.
constexpr json::Field kFleetFields[] = {
    json::field<&StoredFleet::schema_version>("schema_version"),
    json::field<&StoredFleet::identity_id>("identity_id"),
    json::field<&StoredFleet::certificates>("certificates"),
    json::field<&StoredFleet::revocations>("revocations"),
};
const json::RecordDesc& json_desc(json::Tag<StoredFleet>) {
  // The descriptor is returned by reference, so it must be static. Unknown fields are denied for
  // the fleet; the candidate's descriptor leaves that setting at its default.
  static constexpr json::RecordDesc desc{"StoredFleet", kFleetFields, json::Unknown::deny};
  return desc;
}

constexpr json::Field kCandidateFields[] = {
    node_id_field<&PairCandidate::device_node_id>("device_node_id"),
    node_id_field<&PairCandidate::relay_service_node_id>("relay_service_node_id"),
    json::field<&PairCandidate::label>("label"),
    json::field<&PairCandidate::verification_code>("verification_code"),
};
const json::RecordDesc& json_desc(json::Tag<PairCandidate>) {
  static constexpr json::RecordDesc desc{"PairCandidate", kCandidateFields};
  return desc;
}

std::string fleet_text(const StoredFleet& fleet) {
  // The compact writer fixes every value's spelling; the parsed value only adds the layout.
  return json::to_value(fleet).dump(2);
}

std::expected<StoredFleet, json::Error> parse_fleet(std::string_view text) {
  return json::from_text<StoredFleet>(text, kMaxFleetBytes);
}

std::expected<PairCandidate, json::Error> parse_pair_candidate(std::string_view text) {
  return json::from_text<PairCandidate>(text);
}

}  // namespace panes::device_mesh
