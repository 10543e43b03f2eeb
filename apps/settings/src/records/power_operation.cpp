/*
 * Carries the power requests to and from JSON by way of constant tables: one field table per
 * request struct, gathered in a variant table that json_desc publishes. serialize and both
 * from_json_slice overloads pass a PowerOperation to the shared codec, which takes its shape from
 * that description. A new request therefore needs its struct, its place in Value, a field table
 * and a row in kVariants together.
 */
#include "records/power_operation.hpp"

#include "records/operation_codec.hpp"

namespace records {

namespace json = base::json;

namespace power_operation_fields {

using Op = PowerOperation;

constexpr json::Field kSetChargeLimit[] = {json::field<&Op::SetChargeLimit::percent>("percent")};
constexpr json::Field kSetProfile[] = {json::field<&Op::SetProfile::profile>("profile")};
constexpr json::Field kSetAutoSuspend[] = {json::field<&Op::SetAutoSuspend::enabled>("enabled")};
constexpr json::Field kSetBlankTimeout[] = {json::field<&Op::SetBlankTimeout::label>("label")};
constexpr json::Field kSetLockTimeout[] = {json::field<&Op::SetLockTimeout::label>("label")};
// The one request here with two members; both sit in one object under the request's name.
constexpr json::Field kSetSuspendTimeout[] = {
    json::field<&Op::SetSuspendTimeout::profile>("profile"),
    json::field<&Op::SetSuspendTimeout::label>("label"),
};
constexpr json::Field kSetLidAction[] = {json::field<&Op::SetLidAction::action>("action")};
constexpr json::Field kSetPowerKeyAction[] = {json::field<&Op::SetPowerKeyAction::action>("action")};
constexpr json::Field kSetCriticalAction[] = {json::field<&Op::SetCriticalAction::action>("action")};

// The rows follow the order of the alternatives in PowerOperation::Value, and the two lists have
// to change together.
constexpr json::Variant kVariants[] = {
    json::structure("SetChargeLimit", kSetChargeLimit),
    json::structure("SetProfile", kSetProfile),
    json::structure("SetAutoSuspend", kSetAutoSuspend),
    json::structure("SetBlankTimeout", kSetBlankTimeout),
    json::structure("SetLockTimeout", kSetLockTimeout),
    json::structure("SetSuspendTimeout", kSetSuspendTimeout),
    json::structure("SetLidAction", kSetLidAction),
    json::structure("SetPowerKeyAction", kSetPowerKeyAction),
    json::structure("SetCriticalAction", kSetCriticalAction),
};

}  // namespace power_operation_fields

const json::EnumDesc& json_desc(json::Tag<PowerOperation>) {
  // Static storage keeps the returned reference valid after the call.
  static constexpr auto desc = json::enum_desc<PowerOperation>("PowerOperation", power_operation_fields::kVariants);
  return desc;
}

std::string PowerOperation::serialize() const { return json::to_text(*this); }

std::expected<PowerOperation, json::Error> PowerOperation::from_json_slice(std::span<const std::uint8_t> bytes) {
  // Bytes become text first, so both overloads end in the same read_payload and obey the same
  // limits.
  return read_payload<PowerOperation>(payload_text(bytes));
}

std::expected<PowerOperation, json::Error> PowerOperation::from_json_slice(std::string_view bytes) {
  return read_payload<PowerOperation>(bytes);
}

}  // namespace records
