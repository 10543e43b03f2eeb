/*
 * Describes the update requests to the shared JSON codec: variant names and field tables are
 * combined into one descriptor, which json_desc provides. Three entry points for reading end in
 * the same reader, so a payload is judged alike whichever one receives it.
 */
#include "records/update_operation.hpp"

#include "records/operation_codec.hpp"

namespace records {

namespace json = base::json;

namespace update_operation_fields {

using Op = UpdateOperation;

constexpr json::Field kSetAutomatic[] = {json::field<&Op::SetAutomatic::enabled>("enabled")};
constexpr json::Field kSetSchedule[] = {json::field<&Op::SetSchedule::schedule>("schedule")};
constexpr json::Field kSetMetered[] = {json::field<&Op::SetMetered::allowed>("allowed")};

// Unit rows belong to the structs without members, structure rows to those with a field table.
// Their order matches the alternatives of Value.
constexpr json::Variant kVariants[] = {
    json::unit("Check"),
    json::unit("Restart"),
    json::unit("ReviewRollback"),
    json::unit("Rollback"),
    json::unit("RefreshFirmware"),
    json::unit("InstallFirmware"),
    json::structure("SetAutomatic", kSetAutomatic),
    json::structure("SetSchedule", kSetSchedule),
    json::structure("SetMetered", kSetMetered),
};

}  // namespace update_operation_fields

// The Tag parameter carries only a type, which lets overload resolution pick this descriptor among
// those of other payloads.
const json::EnumDesc& json_desc(json::Tag<UpdateOperation>) {
  static constexpr auto desc = json::enum_desc<UpdateOperation>("UpdateOperation", update_operation_fields::kVariants);
  return desc;
}

std::string UpdateOperation::serialize() const { return json::to_text(*this); }

std::expected<UpdateOperation, json::Error> UpdateOperation::from_json_slice(std::span<const std::uint8_t> bytes) {
  return read_payload<UpdateOperation>(payload_text(bytes));
}

std::expected<UpdateOperation, json::Error> UpdateOperation::from_json_slice(std::string_view bytes) {
  return read_payload<UpdateOperation>(bytes);
}

std::expected<UpdateOperation, json::Error> UpdateOperation::from_json_str(std::string_view text) {
  return read_payload<UpdateOperation>(text);
}

}  // namespace records
