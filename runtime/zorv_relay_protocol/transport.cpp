/*
 * Converts the transport's text forms to and from values and gives the JSON codec the descriptors
 * for reading endpoints. The parse functions return a value or a message, and the JSON readers
 * turn that message into a read failure, so JSON input and direct callers meet the same rules.
 * Routes are read as variants chosen by their key and end up in a set, whose order and equality
 * come from the route types' own comparison.
 */
#include "zorv_relay_protocol/transport.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <charconv>
#include <cstring>
#include <memory>

#include <fmt/format.h>

namespace zorv_relay_protocol::transport {

namespace json = base::json;

namespace {

// Upper-case digits give -1 like any other character, which leaves each key a single text form.
int lower_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
// Owns a string that libcurl allocated, which has to be released with curl_free; a null pointer is
// fine there, so an early return needs no special care.
struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  // With the length fixed first, the index 2 * i + 1 stays at 63 or below.
  if (text.size() != 64) return std::unexpected(fmt::format("invalid key length {}, expected 64 hexadecimal digits", text.size()));
  PublicKey out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = lower_hex_value(text[2 * i]);
    const int lo = lower_hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::unexpected(std::string("invalid key, expected lower-case hexadecimal digits"));
    // Two digits make a byte, high half first: "a7" gives 10 * 16 + 7 = 167.
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

std::string public_key_text(const PublicKey& key) {
  std::string out;
  out.reserve(64);
  // The zero padding writes 7 as "07"; without it the text could fall short of 64 digits and not
  // parse back.
  for (const auto b : key) out += fmt::format("{:02x}", b);
  return out;
}

bool is_node_id(std::string_view text) { return parse_public_key(text).has_value(); }

std::string SocketAddress::to_string() const {
  char buffer[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(v6 ? AF_INET6 : AF_INET, address.data(), buffer, sizeof buffer);
  return v6 ? fmt::format("[{}]:{}", buffer, port) : fmt::format("{}:{}", buffer, port);
}

// Splits host from port, leaves the host to inet_pton and reads the port as decimal; host names
// are not looked up. Brackets alone decide between IPv6 and IPv4.
std::expected<SocketAddress, std::string> parse_socket_address(std::string_view text) {
  const auto bad = [] { return std::unexpected(std::string("invalid socket address syntax")); };
  SocketAddress out;
  std::string host;
  std::string_view port_text;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return bad();
    host.assign(text.substr(1, close - 1));
    port_text = text.substr(close + 2);
    out.v6 = true;
  } else {
    // Without brackets the host is tried as IPv4 only, so "::1:443" splits into "::1" and "443"
    // and is then refused.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return bad();
    host.assign(text.substr(0, colon));
    port_text = text.substr(colon + 1);
  }
  // inet_pton stops at a NUL, so anything after one would go unnoticed.
  if (host.find('\0') != std::string::npos) return bad();
  if (::inet_pton(out.v6 ? AF_INET6 : AF_INET, host.c_str(), out.address.data()) != 1) return bad();
  if (port_text.empty() || port_text.size() > 5 || port_text.front() == '+') return bad();
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // Five digits can reach 99999, so the range is tested before the cast to 16 bits. The end test
  // refuses leftovers such as the space in "443 ".
  if (ec != std::errc{} || end != port_text.data() + port_text.size() || port > 65535) return bad();
  out.port = static_cast<std::uint16_t>(port);
  return out;
}

std::expected<RelayUrl, std::string> parse_relay_url(std::string_view text) {
  // libcurl takes a C string and would see only the part before a NUL.
  if (text.find('\0') != std::string_view::npos) return std::unexpected(std::string("URL contains a NUL byte"));
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  if (!url) return std::unexpected(std::string("out of memory"));
  const std::string copy(text);
  if (const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), 0); rc != CURLUE_OK) {
    return std::unexpected(std::string(curl_url_strerror(rc)));
  }
  CurlText out;
  // Reading the URL back yields libcurl's own spelling, so a URL without a path gains its slash
  // and equals the one written with it.
  if (const CURLUcode rc = curl_url_get(url.get(), CURLUPART_URL, &out.text, 0); rc != CURLUE_OK) {
    return std::unexpected(std::string(curl_url_strerror(rc)));
  }
  return RelayUrl{out.text};
}

// A refused id has already been stored in `out`, so `out` counts only when this returns true.
bool read_node_id(json::Reader& r, std::string& out) {
  if (!json::detail::read_string(r, out)) return false;
  if (!is_node_id(out)) {
    return r.fail(json::ErrorKind::invalid_value, "invalid node id, expected 64 lower-case hexadecimal digits");
  }
  return true;
}

namespace {

bool read_socket_address(json::Reader& r, void* object) {
  if (r.peek() != '"') return r.invalid_type("socket address");
  std::string text;
  if (!r.parse_string(text)) return false;
  auto parsed = parse_socket_address(text);
  if (!parsed) return r.fail(json::ErrorKind::invalid_value, fmt::format("{}, expected socket address", parsed.error()));
  *static_cast<SocketAddress*>(object) = *parsed;
  return true;
}

bool read_relay_url(json::Reader& r, void* object) {
  std::string text;
  if (!json::detail::read_string(r, text)) return false;
  auto parsed = parse_relay_url(text);
  if (!parsed) return r.fail(json::ErrorKind::invalid_value, parsed.error());
  *static_cast<RelayUrl*>(object) = std::move(*parsed);
  return true;
}

bool read_endpoint_id(json::Reader& r, void* object) {
  std::string text;
  if (!json::detail::read_string(r, text)) return false;
  auto key = parse_public_key(text);
  if (!key) return r.fail(json::ErrorKind::invalid_value, key.error());
  static_cast<RelayEndpoint*>(object)->id = *key;
  return true;
}

bool read_routes(json::Reader& r, void* object) {
  // Reading into a vector first leaves addrs untouched if the list is bad; the set then sorts the
  // routes and drops equal ones.
  std::vector<RelayEndpointRoute> routes;
  if (!json::read(r, routes)) return false;
  auto& set = static_cast<RelayEndpoint*>(object)->addrs;
  set.clear();
  for (auto& route : routes) set.insert(std::move(route));
  return true;
}

// The endpoint records are only read: their fields carry no writer.
constexpr json::Field kIpValue[] = {{"", json::Presence::required, &read_socket_address, nullptr, nullptr}};
constexpr json::Field kRelayValue[] = {{"", json::Presence::required, &read_relay_url, nullptr, nullptr}};

constexpr json::Field kInlineFields[] = {
    json::field<&InlinePayload::size>("size"),
    json::field<&InlinePayload::data>("data"),
};
constexpr json::Variant kPayloadVariants[] = {
    json::structure("Inline", kInlineFields),
    json::newtype<&HeapPayload::bytes>("Heap"),
};
constexpr json::Field kCustomRouteFields[] = {
    json::field<&CustomRoute::id>("id"),
    json::field<&CustomRoute::data>("data"),
};
// These rows stand in the order of the alternatives in RelayEndpointRoute::value. The Ip and Relay
// rows name no C++ type, so keep the two lists aligned.
constexpr json::Variant kRouteVariants[] = {
    {"Ip", json::Form::newtype, kIpValue, json::Unknown::skip, {}},
    {"Relay", json::Form::newtype, kRelayValue, json::Unknown::skip, {}},
    json::newtype<CustomRoute>("Custom"),
};
constexpr json::Field kEndpointFields[] = {
    {"id", json::Presence::required, &read_endpoint_id, nullptr, nullptr},
    {"addrs", json::Presence::required, &read_routes, nullptr, nullptr},
};

}  // namespace

const json::EnumDesc& json_desc(json::Tag<CustomRoutePayload>) {
  static constexpr auto desc = json::enum_desc<CustomRoutePayload>("CustomRoutePayload", kPayloadVariants);
  return desc;
}
const json::RecordDesc& json_desc(json::Tag<CustomRoute>) {
  static constexpr json::RecordDesc desc{"CustomRoute", kCustomRouteFields};
  return desc;
}
const json::EnumDesc& json_desc(json::Tag<RelayEndpointRoute>) {
  static constexpr auto desc = json::enum_desc<RelayEndpointRoute>("RelayEndpointRoute", kRouteVariants);
  return desc;
}
const json::RecordDesc& json_desc(json::Tag<RelayEndpoint>) {
  static constexpr json::RecordDesc desc{"RelayEndpoint", kEndpointFields};
  return desc;
}

}  // namespace zorv_relay_protocol::transport
