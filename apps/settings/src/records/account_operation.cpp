/*
 * Ties the variants of AccountOperation to their JSON names and fields, and turns such a request
 * into text and back. The field tables feed the variant table, json_desc hands that out as the
 * descriptor of the type, and both readers end in the same read_payload call.
 */
#include "records/account_operation.hpp"

#include "records/operation_codec.hpp"

namespace records {

namespace json = base::json;

namespace account_operation_fields {

using Op = AccountOperation;

constexpr json::Field kAdd[] = {json::field<&Op::Add::kind>("kind")};
constexpr json::Field kOpen[] = {json::field<&Op::Open::id>("id")};
constexpr json::Field kEdit[] = {json::field<&Op::Edit::id>("id")};
constexpr json::Field kReauthenticate[] = {json::field<&Op::Reauthenticate::id>("id")};
constexpr json::Field kTest[] = {json::field<&Op::Test::id>("id")};
constexpr json::Field kRemove[] = {json::field<&Op::Remove::id>("id")};

// Entries carry a name but no C++ type, so position ties them to the alternatives of Value: entry
// 4, "SubmitForm", stands for index 4 there. Reorder both lists together.
constexpr json::Variant kVariants[] = {
    json::structure("Add", kAdd),
    json::structure("Open", kOpen),
    json::structure("Edit", kEdit),
    json::structure("Reauthenticate", kReauthenticate),
    json::unit("SubmitForm"),
    json::unit("CancelForm"),
    json::unit("SubmitReauthentication"),
    json::unit("CancelReauthentication"),
    json::structure("Test", kTest),
    json::structure("Remove", kRemove),
};

}  // namespace account_operation_fields

// The Tag argument only selects the overload for this type; its value is not used.
const json::EnumDesc& json_desc(json::Tag<AccountOperation>) {
  static constexpr auto desc = json::enum_desc<AccountOperation>("AccountOperation", account_operation_fields::kVariants);
  return desc;
}

std::string AccountOperation::serialize() const { return json::to_text(*this); }

std::expected<AccountOperation, json::Error> AccountOperation::from_json_slice(std::span<const std::uint8_t> bytes) {
  return read_payload<AccountOperation>(payload_text(bytes));
}

std::expected<AccountOperation, json::Error> AccountOperation::from_json_slice(std::string_view bytes) {
  return read_payload<AccountOperation>(bytes);
}

}  // namespace records
