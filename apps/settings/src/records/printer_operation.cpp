/*
 * Describes the printer requests to the JSON codec and turns them into text and back. The variant
 * table mixes requests without data and requests with named members. json_desc wraps that table,
 * and serialize and both from_json_slice overloads rely on the one description.
 */
#include "records/printer_operation.hpp"

#include "records/operation_codec.hpp"

namespace records {

namespace json = base::json;

namespace printer_operation_fields {

using Op = PrinterOperation;

constexpr json::Field kSetDefault[] = {json::field<&Op::SetDefault::name>("name")};
constexpr json::Field kSetEnabled[] = {
    json::field<&Op::SetEnabled::name>("name"),
    json::field<&Op::SetEnabled::enabled>("enabled"),
};
constexpr json::Field kRemove[] = {json::field<&Op::Remove::name>("name")};
constexpr json::Field kCancelJob[] = {json::field<&Op::CancelJob::id>("id")};
constexpr json::Field kRetryJob[] = {json::field<&Op::RetryJob::id>("id")};

// The rows follow the order of PrinterOperation::Value. A unit row gives only a name, with no
// member pointer to tie it to its struct, so Refresh and Discover must not be swapped on one side
// alone.
constexpr json::Variant kVariants[] = {
    json::unit("Refresh"),
    json::unit("Discover"),
    json::structure("SetDefault", kSetDefault),
    json::structure("SetEnabled", kSetEnabled),
    json::structure("Remove", kRemove),
    json::structure("CancelJob", kCancelJob),
    json::structure("RetryJob", kRetryJob),
};

}  // namespace printer_operation_fields

const json::EnumDesc& json_desc(json::Tag<PrinterOperation>) {
  static constexpr auto desc = json::enum_desc<PrinterOperation>("PrinterOperation", printer_operation_fields::kVariants);
  return desc;
}

std::string PrinterOperation::serialize() const { return json::to_text(*this); }

std::expected<PrinterOperation, json::Error> PrinterOperation::from_json_slice(std::span<const std::uint8_t> bytes) {
  return read_payload<PrinterOperation>(payload_text(bytes));
}

std::expected<PrinterOperation, json::Error> PrinterOperation::from_json_slice(std::string_view bytes) {
  return read_payload<PrinterOperation>(bytes);
}

}  // namespace records
