/*
 * Ties the alternatives of TimeDateOperation to their JSON names through constant tables. The
 * descriptor returned by json_desc gathers these tables for the shared codec, so reading and
 * writing follow one description.
 */
#include "records/time_date_operation.hpp"

#include "records/operation_codec.hpp"

namespace records {

namespace json = base::json;

namespace time_date_operation_fields {

using Op = TimeDateOperation;

constexpr json::Field kSetAutomaticTime[] = {json::field<&Op::SetAutomaticTime::enabled>("enabled")};
constexpr json::Field kSetTimezone[] = {json::field<&Op::SetTimezone::timezone>("timezone")};
constexpr json::Field kSetHourCycle[] = {json::field<&Op::SetHourCycle::h24>("h24")};

// The rows stand in the same order as the alternatives of Value.
constexpr json::Variant kVariants[] = {
    json::structure("SetAutomaticTime", kSetAutomaticTime),
    json::structure("SetTimezone", kSetTimezone),
    json::structure("SetHourCycle", kSetHourCycle),
};

}  // namespace time_date_operation_fields

// The descriptor is a constant with static storage, so the returned reference stays valid for the
// whole run.
const json::EnumDesc& json_desc(json::Tag<TimeDateOperation>) {
  static constexpr auto desc = json::enum_desc<TimeDateOperation>("TimeDateOperation", time_date_operation_fields::kVariants);
  return desc;
}

std::string TimeDateOperation::serialize() const { return json::to_text(*this); }

// Bytes are viewed as text first, so both overloads pass through the same reader and its rules.
std::expected<TimeDateOperation, json::Error> TimeDateOperation::from_json_slice(std::span<const std::uint8_t> bytes) {
  return read_payload<TimeDateOperation>(payload_text(bytes));
}

std::expected<TimeDateOperation, json::Error> TimeDateOperation::from_json_slice(std::string_view bytes) {
  return read_payload<TimeDateOperation>(bytes);
}

}  // namespace records
