#pragma once
// The workspace behind a collaboration room.
#include <cstdint>
#include <optional>
#include <string_view>

namespace zorv_relay_protocol {

// A workspace room is named "!ws-" followed by the workspace id as exactly 16 lower-case
// hexadecimal digits; any other room is not a workspace's and gives none.
[[nodiscard]] std::optional<std::uint64_t> room_workspace_id(std::string_view room);

}  // namespace zorv_relay_protocol
