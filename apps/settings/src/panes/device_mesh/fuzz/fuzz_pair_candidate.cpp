// libFuzzer target: arbitrary bytes as the discovery program's report of a nearby device. A
// candidate that reads holds node ids only, since they become arguments of the approval.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "panes/device_mesh/mesh_records.hpp"
#include "zorv_relay_protocol/transport.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto candidate = panes::device_mesh::parse_pair_candidate(input);
  if (!candidate) return 0;
  if (!zorv_relay_protocol::transport::is_node_id(candidate->device_node_id) ||
      !zorv_relay_protocol::transport::is_node_id(candidate->relay_service_node_id) ||
      candidate->device_node_id.front() == '-') {
    __builtin_trap();
  }
  return 0;
}
