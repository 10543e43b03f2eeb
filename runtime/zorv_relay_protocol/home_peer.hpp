#pragma once
// A home peer this device is paired with, as the home-peer file lists it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/codec.hpp"
#include "zorv_relay_protocol/transport.hpp"
#include "zorv_user_identity/cert.hpp"

namespace zorv_relay_protocol::home_peer {

struct HomePeerRegistration {
  std::uint16_t schema_version = 1;
  std::string device_node_id;         // a node id (transport text form)
  std::string relay_service_node_id;  // a node id
  std::optional<transport::RelayEndpoint> relay_endpoint;
  std::string label;
  std::string user_public_key;  // the user identity's key in text form
  std::optional<zorv_user_identity::cert::DeviceCert> device_cert;
  std::vector<std::uint64_t> relay_workspace_ids;
  bool operator==(const HomePeerRegistration&) const = default;
};
const base::json::RecordDesc& json_desc(base::json::Tag<HomePeerRegistration>);

inline constexpr std::size_t kMaxLabelCharacters = 64;

// A label a home peer may be given: 1 to 64 characters once white space is trimmed from both
// ends, well-formed UTF-8, no control characters and no leading "-" (the label is handed to the
// relay administration program as an argument).
[[nodiscard]] bool valid_home_peer_label(std::string_view label);

}  // namespace zorv_relay_protocol::home_peer
