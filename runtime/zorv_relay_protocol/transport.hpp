#pragma once
// The text forms of the peer-to-peer transport that appear in the mesh records.
//
// Node ids and endpoint keys are 32-byte public keys written as 64 lower-case hexadecimal digits;
// nothing else is accepted, so an id can never start with "-" and be taken for an option when it
// is handed to a command. Relay addresses are URLs as libcurl parses them; direct addresses are
// IP socket addresses ("192.0.2.1:443", "[::1]:443").
#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json/codec.hpp"

namespace zorv_relay_protocol::transport {

using PublicKey = std::array<std::uint8_t, 32>;

[[nodiscard]] std::expected<PublicKey, std::string> parse_public_key(std::string_view text);
[[nodiscard]] std::string public_key_text(const PublicKey& key);
[[nodiscard]] bool is_node_id(std::string_view text);

struct SocketAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> address{};  // an IPv4 address uses the first 4 bytes
  std::uint16_t port = 0;
  auto operator<=>(const SocketAddress&) const = default;
  [[nodiscard]] std::string to_string() const;
};
[[nodiscard]] std::expected<SocketAddress, std::string> parse_socket_address(std::string_view text);

struct RelayUrl {
  std::string text;  // as libcurl writes it back
  auto operator<=>(const RelayUrl&) const = default;
};
[[nodiscard]] std::expected<RelayUrl, std::string> parse_relay_url(std::string_view text);

// A custom transport's address: up to 30 bytes kept inline (`size` of them used), or any number.
struct InlinePayload {
  std::uint8_t size = 0;
  std::array<std::uint8_t, 30> data{};
  auto operator<=>(const InlinePayload&) const = default;
};
struct HeapPayload {
  std::vector<std::uint8_t> bytes;
  auto operator<=>(const HeapPayload&) const = default;
};
struct CustomRoutePayload {
  std::variant<InlinePayload, HeapPayload> value;
  auto operator<=>(const CustomRoutePayload&) const = default;
};
const base::json::EnumDesc& json_desc(base::json::Tag<CustomRoutePayload>);

struct CustomRoute {
  std::uint64_t id = 0;
  CustomRoutePayload data;
  auto operator<=>(const CustomRoute&) const = default;
};
const base::json::RecordDesc& json_desc(base::json::Tag<CustomRoute>);

// One way to reach an endpoint. The alternatives are in route order: routes sort by kind (Ip,
// Relay, Custom), then by value.
struct RelayEndpointRoute {
  std::variant<SocketAddress, RelayUrl, CustomRoute> value;
  auto operator<=>(const RelayEndpointRoute&) const = default;
};
const base::json::EnumDesc& json_desc(base::json::Tag<RelayEndpointRoute>);

struct RelayEndpoint {
  PublicKey id{};
  std::set<RelayEndpointRoute> addrs;  // a set: the same route listed twice is held once
  bool operator==(const RelayEndpoint&) const = default;
};
const base::json::RecordDesc& json_desc(base::json::Tag<RelayEndpoint>);

// A record field holding a node id as text, refused unless it is one.
bool read_node_id(base::json::Reader& r, std::string& out);
template <auto Member>
bool read_node_id_member(base::json::Reader& r, void* object) {
  using M = base::json::detail::member<decltype(Member)>;
  return read_node_id(r, static_cast<typename M::owner*>(object)->*Member);
}
template <auto Member>
constexpr base::json::Field node_id_field(std::string_view name) {
  return {name, base::json::Presence::required, &read_node_id_member<Member>, &base::json::detail::write_member<Member>,
          &base::json::detail::clear_member<Member>};
}

}  // namespace zorv_relay_protocol::transport
