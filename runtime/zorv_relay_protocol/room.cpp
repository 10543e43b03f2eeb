/*
 * Turns a workspace room's name into its numeric id, or gives nothing for other names.
 */
#include "zorv_relay_protocol/room.hpp"

namespace zorv_relay_protocol {

std::optional<std::uint64_t> room_workspace_id(std::string_view room) {
  constexpr std::string_view kPrefix = "!ws-";
  // Exactly 16 digits of 4 bits fill 64 bits, so the multiplication below cannot overflow.
  if (!room.starts_with(kPrefix) || room.size() != kPrefix.size() + 16) return std::nullopt;
  std::uint64_t id = 0;
  for (const char c : room.substr(kPrefix.size())) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (d < 0) return std::nullopt;
    id = id * 16 + static_cast<std::uint64_t>(d);
  }
  return id;
}

}  // namespace zorv_relay_protocol
