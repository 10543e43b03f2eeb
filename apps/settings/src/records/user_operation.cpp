/*
 * Binds the three account requests to their JSON names and fields, each starting with the user
 * name. Reading and writing share the descriptor from json_desc, so both directions agree on the
 * names.
 */
#include "records/user_operation.hpp"

#include "records/operation_codec.hpp"

namespace records {

namespace json = base::json;

namespace user_operation_fields {

using Op = UserOperation;

// The JSON names are literals apart from the member pointers, so renaming a struct member does not
// by itself change the payload.
constexpr json::Field kSetAdmin[] = {
    json::field<&Op::SetAdmin::username>("username"),
    json::field<&Op::SetAdmin::admin>("admin"),
};
constexpr json::Field kSetAutologin[] = {
    json::field<&Op::SetAutologin::username>("username"),
    json::field<&Op::SetAutologin::enabled>("enabled"),
};
constexpr json::Field kRemove[] = {
    json::field<&Op::Remove::username>("username"),
    json::field<&Op::Remove::remove_files>("remove_files"),
};

// The order is that of the alternatives of Value.
constexpr json::Variant kVariants[] = {
    json::structure("SetAdmin", kSetAdmin),
    json::structure("SetAutologin", kSetAutologin),
    json::structure("Remove", kRemove),
};

}  // namespace user_operation_fields

const json::EnumDesc& json_desc(json::Tag<UserOperation>) {
  static constexpr auto desc = json::enum_desc<UserOperation>("UserOperation", user_operation_fields::kVariants);
  return desc;
}

std::string UserOperation::serialize() const { return json::to_text(*this); }

std::expected<UserOperation, json::Error> UserOperation::from_json_slice(std::span<const std::uint8_t> bytes) {
  return read_payload<UserOperation>(payload_text(bytes));
}

// Text goes straight to the reader; the byte overload above first converts its span and then
// follows the same path.
std::expected<UserOperation, json::Error> UserOperation::from_json_slice(std::string_view bytes) {
  return read_payload<UserOperation>(bytes);
}

}  // namespace records
