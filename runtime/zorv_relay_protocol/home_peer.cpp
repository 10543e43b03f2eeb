/*
 * Describes a home-peer registration to the JSON codec, with node ids checked as they are read,
 * and holds the label rule as a separate call that the field table does not make.
 */
#include "zorv_relay_protocol/home_peer.hpp"

#include "base/text.hpp"

namespace zorv_relay_protocol::home_peer {

namespace json = base::json;

// Row order matters: the array form of a registration is read by position, with schema_version
// first.
constexpr json::Field kRegistrationFields[] = {
    json::field<&HomePeerRegistration::schema_version>("schema_version", json::Presence::defaulted),
    transport::node_id_field<&HomePeerRegistration::device_node_id>("device_node_id"),
    transport::node_id_field<&HomePeerRegistration::relay_service_node_id>("relay_service_node_id"),
    json::field<&HomePeerRegistration::relay_endpoint>("relay_endpoint"),
    json::field<&HomePeerRegistration::label>("label"),
    json::field<&HomePeerRegistration::user_public_key>("user_public_key"),
    json::field<&HomePeerRegistration::device_cert>("device_cert"),
    json::field<&HomePeerRegistration::relay_workspace_ids>("relay_workspace_ids"),
};
const json::RecordDesc& json_desc(json::Tag<HomePeerRegistration>) {
  static constexpr json::RecordDesc desc{"HomePeerRegistration", kRegistrationFields, json::Unknown::deny};
  return desc;
}

bool valid_home_peer_label(std::string_view label) {
  if (!base::text::is_valid_utf8(label)) return false;
  const std::string_view trimmed = base::text::trim(label);
  // The dash is looked for after trimming, so "  -rf" is refused just like "-rf".
  if (trimmed.empty() || trimmed.front() == '-') return false;
  // Valid UTF-8, so dropping control characters changes the text exactly when it held one.
  if (base::text::drop_control(trimmed) != trimmed) return false;
  // Counts characters, not bytes: "ü" followed by 63 "u" is 65 bytes but 64 characters, and
  // passes.
  return base::text::char_count(trimmed) <= kMaxLabelCharacters;
}

}  // namespace zorv_relay_protocol::home_peer
