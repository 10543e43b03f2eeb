/*
 * Describes the Bluetooth requests as JSON and converts them to and from text. The tables bind
 * names and keys to the structs, json_desc returns them as one descriptor, and the member
 * functions hand the work to the shared codec.
 */
#include "records/bluetooth_operation.hpp"

#include "records/operation_codec.hpp"

namespace records {

namespace json = base::json;

namespace bluetooth_operation_fields {

using Op = BluetoothOperation;

constexpr json::Field kSetPowered[] = {json::field<&Op::SetPowered::enabled>("enabled")};
// Pair, Connect, Disconnect and Forget all hold just a path, so the variant name is what decides
// the action.
constexpr json::Field kPair[] = {json::field<&Op::Pair::path>("path")};
constexpr json::Field kConnect[] = {json::field<&Op::Connect::path>("path")};
constexpr json::Field kDisconnect[] = {json::field<&Op::Disconnect::path>("path")};
constexpr json::Field kForget[] = {json::field<&Op::Forget::path>("path")};

// Matched by place with BluetoothOperation::Value; the units "StartScan" and "Refresh" must stay
// at 1 and 2, as nothing else ties them to their structs.
constexpr json::Variant kVariants[] = {
    json::structure("SetPowered", kSetPowered),
    json::unit("StartScan"),
    json::unit("Refresh"),
    json::structure("Pair", kPair),
    json::structure("Connect", kConnect),
    json::structure("Disconnect", kDisconnect),
    json::structure("Forget", kForget),
};

}  // namespace bluetooth_operation_fields

const json::EnumDesc& json_desc(json::Tag<BluetoothOperation>) {
  static constexpr auto desc = json::enum_desc<BluetoothOperation>("BluetoothOperation", bluetooth_operation_fields::kVariants);
  return desc;
}

std::string BluetoothOperation::serialize() const { return json::to_text(*this); }

std::expected<BluetoothOperation, json::Error> BluetoothOperation::from_json_slice(std::span<const std::uint8_t> bytes) {
  return read_payload<BluetoothOperation>(payload_text(bytes));
}

std::expected<BluetoothOperation, json::Error> BluetoothOperation::from_json_slice(std::string_view bytes) {
  return read_payload<BluetoothOperation>(bytes);
}

}  // namespace records
