/*
 * Converts the four storage requests to JSON and back through a single name table; there are no
 * field tables because no request has members.
 */
#include "records/storage_operation.hpp"

#include "records/operation_codec.hpp"

namespace records {

namespace json = base::json;

namespace storage_operation_fields {

using Op = StorageOperation;


// Nothing but its name and place describes a row, so the order has to match
// StorageOperation::Value, from CleanupCaches to OpenBackups.
constexpr json::Variant kVariants[] = {
    json::unit("CleanupCaches"),
    json::unit("FreeSyncedFiles"),
    json::unit("OpenDisks"),
    json::unit("OpenBackups"),
};

}  // namespace storage_operation_fields

const json::EnumDesc& json_desc(json::Tag<StorageOperation>) {
  static constexpr auto desc = json::enum_desc<StorageOperation>("StorageOperation", storage_operation_fields::kVariants);
  return desc;
}

std::string StorageOperation::serialize() const { return json::to_text(*this); }

std::expected<StorageOperation, json::Error> StorageOperation::from_json_slice(std::span<const std::uint8_t> bytes) {
  return read_payload<StorageOperation>(payload_text(bytes));
}

std::expected<StorageOperation, json::Error> StorageOperation::from_json_slice(std::string_view bytes) {
  return read_payload<StorageOperation>(bytes);
}

}  // namespace records
