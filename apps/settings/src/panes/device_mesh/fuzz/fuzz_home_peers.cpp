// libFuzzer target: arbitrary bytes as the home-peer file that the enrolment and relay programs
// write. What reads must hold only node ids and a route set in order without repeats.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/json/codec.hpp"
#include "panes/device_mesh/mesh_files.hpp"
#include "zorv_relay_protocol/home_peer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zorv_relay_protocol::home_peer::HomePeerRegistration;
  namespace transport = zorv_relay_protocol::transport;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto peers = base::json::from_text<std::vector<HomePeerRegistration>>(input, panes::device_mesh::kMaxMeshFileBytes);
  if (!peers) return 0;
  for (const auto& peer : *peers) {
    if (!transport::is_node_id(peer.device_node_id) || !transport::is_node_id(peer.relay_service_node_id)) __builtin_trap();
    (void)zorv_relay_protocol::home_peer::valid_home_peer_label(peer.label);
    if (!peer.relay_endpoint) continue;
    const transport::RelayEndpointRoute* previous = nullptr;
    for (const auto& route : peer.relay_endpoint->addrs) {
      if (previous && !(*previous < route)) __builtin_trap();
      previous = &route;
      if (const auto* ip = std::get_if<transport::SocketAddress>(&route.value)) {
        // The text form of a parsed address parses back to the same address.
        const auto again = transport::parse_socket_address(ip->to_string());
        if (!again || *again != *ip) __builtin_trap();
      }
    }
  }
  return 0;
}
