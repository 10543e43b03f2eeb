/*
 * Describes the Network pane's requests to the JSON codec and converts them to and from payload
 * text. Reading goes through the shared read_payload, so the byte and text forms obey the same
 * limits.
 */
#include "records/network_operation.hpp"

#include "records/operation_codec.hpp"

namespace records {

namespace json = base::json;

namespace network_operation_fields {

using Op = NetworkOperation;

// The key is "enabled" in each of the five switches, but every struct needs its own table because
// a member pointer belongs to one type.
constexpr json::Field kSetWifiEnabled[] = {json::field<&Op::SetWifiEnabled::enabled>("enabled")};
constexpr json::Field kSetWiredEnabled[] = {json::field<&Op::SetWiredEnabled::enabled>("enabled")};
constexpr json::Field kSetAirplaneMode[] = {json::field<&Op::SetAirplaneMode::enabled>("enabled")};
constexpr json::Field kSetHotspot[] = {json::field<&Op::SetHotspot::enabled>("enabled")};
constexpr json::Field kSetMobileBroadband[] = {json::field<&Op::SetMobileBroadband::enabled>("enabled")};

// Keep this in the order of NetworkOperation::Value: "SetHotspot" is index 4 in both. A unit entry
// carries only a name, so its position is what links it to an alternative.
constexpr json::Variant kVariants[] = {
    json::unit("Refresh"),
    json::structure("SetWifiEnabled", kSetWifiEnabled),
    json::structure("SetWiredEnabled", kSetWiredEnabled),
    json::structure("SetAirplaneMode", kSetAirplaneMode),
    json::structure("SetHotspot", kSetHotspot),
    json::structure("SetMobileBroadband", kSetMobileBroadband),
    json::unit("RunDiagnostics"),
};

}  // namespace network_operation_fields

const json::EnumDesc& json_desc(json::Tag<NetworkOperation>) {
  static constexpr auto desc = json::enum_desc<NetworkOperation>("NetworkOperation", network_operation_fields::kVariants);
  return desc;
}

std::string NetworkOperation::serialize() const { return json::to_text(*this); }

std::expected<NetworkOperation, json::Error> NetworkOperation::from_json_slice(std::span<const std::uint8_t> bytes) {
  // payload_text views the caller's buffer without copying, so the bytes must stay alive during
  // the call.
  return read_payload<NetworkOperation>(payload_text(bytes));
}

std::expected<NetworkOperation, json::Error> NetworkOperation::from_json_slice(std::string_view bytes) {
  return read_payload<NetworkOperation>(bytes);
}

}  // namespace records
