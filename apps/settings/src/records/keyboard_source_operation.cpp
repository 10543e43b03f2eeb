/*
 * Gives KeyboardSourceOperation its JSON form: field tables feed kVariants, json_desc publishes
 * the result, and both readers end in read_payload.
 */
#include "records/keyboard_source_operation.hpp"

#include "records/operation_codec.hpp"

namespace records {

namespace json = base::json;

namespace keyboard_source_operation_fields {

using Op = KeyboardSourceOperation;

constexpr json::Field kAdd[] = {json::field<&Op::Add::label>("label")};
// The index is passed on as sent, with no list at hand to check it against.
constexpr json::Field kMoveUp[] = {json::field<&Op::MoveUp::index>("index")};
constexpr json::Field kMoveDown[] = {json::field<&Op::MoveDown::index>("index")};
constexpr json::Field kRemove[] = {json::field<&Op::Remove::index>("index")};

// MoveUp, MoveDown and Remove have the same payload, one index, so the variant name alone tells
// them apart. Keep the rows in the order of KeyboardSourceOperation::Value, where Add is 0 and
// Remove is 3.
constexpr json::Variant kVariants[] = {
    json::structure("Add", kAdd),
    json::structure("MoveUp", kMoveUp),
    json::structure("MoveDown", kMoveDown),
    json::structure("Remove", kRemove),
};

}  // namespace keyboard_source_operation_fields

// Returns a static constant, so callers may keep the reference.
const json::EnumDesc& json_desc(json::Tag<KeyboardSourceOperation>) {
  static constexpr auto desc = json::enum_desc<KeyboardSourceOperation>("KeyboardSourceOperation", keyboard_source_operation_fields::kVariants);
  return desc;
}

std::string KeyboardSourceOperation::serialize() const { return json::to_text(*this); }

std::expected<KeyboardSourceOperation, json::Error> KeyboardSourceOperation::from_json_slice(std::span<const std::uint8_t> bytes) {
  return read_payload<KeyboardSourceOperation>(payload_text(bytes));
}

std::expected<KeyboardSourceOperation, json::Error> KeyboardSourceOperation::from_json_slice(std::string_view bytes) {
  return read_payload<KeyboardSourceOperation>(bytes);
}

}  // namespace records
