/*
 * Describes the device mesh requests to the JSON codec and carries them to and from text. The
 * field tables feed the variant table, json_desc hands that table to the codec, and both readers
 * end in read_payload, the byte form after payload_text has turned it into text.
 */
#include "records/device_mesh_operation.hpp"

#include "records/operation_codec.hpp"

namespace records {

namespace json = base::json;

namespace device_mesh_operation_fields {

using Op = DeviceMeshOperation;

constexpr json::Field kSetRole[] = {json::field<&Op::SetRole::role>("role")};
constexpr json::Field kSetReplication[] = {json::field<&Op::SetReplication::replication>("replication")};
constexpr json::Field kSetService[] = {
    json::field<&Op::SetService::service>("service"),
    json::field<&Op::SetService::enabled>("enabled"),
};
constexpr json::Field kSetWorkspace[] = {
    json::field<&Op::SetWorkspace::id>("id"),
    json::field<&Op::SetWorkspace::enabled>("enabled"),
};

// Entries follow the order of DeviceMeshOperation::Value, since a name is tied to its alternative
// by position: SetService is index 2 in both. Add or move entries in both places together.
constexpr json::Variant kVariants[] = {
    json::structure("SetRole", kSetRole),
    json::structure("SetReplication", kSetReplication),
    json::structure("SetService", kSetService),
    json::structure("SetWorkspace", kSetWorkspace),
};

}  // namespace device_mesh_operation_fields

const json::EnumDesc& json_desc(json::Tag<DeviceMeshOperation>) {
  static constexpr auto desc = json::enum_desc<DeviceMeshOperation>("DeviceMeshOperation", device_mesh_operation_fields::kVariants);
  return desc;
}

std::string DeviceMeshOperation::serialize() const { return json::to_text(*this); }

std::expected<DeviceMeshOperation, json::Error> DeviceMeshOperation::from_json_slice(std::span<const std::uint8_t> bytes) {
  return read_payload<DeviceMeshOperation>(payload_text(bytes));
}

std::expected<DeviceMeshOperation, json::Error> DeviceMeshOperation::from_json_slice(std::string_view bytes) {
  return read_payload<DeviceMeshOperation>(bytes);
}

}  // namespace records
