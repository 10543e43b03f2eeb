/*
 * Describes the local model requests as JSON and converts them to and from text. Each request has
 * a name in the variant table and, if it carries data, a field table; json_desc publishes the
 * result for the codec calls at the end.
 */
#include "records/agent_model_operation.hpp"

#include "records/operation_codec.hpp"

namespace records {

namespace json = base::json;

namespace agent_model_operation_fields {

using Op = AgentModelOperation;

// Install and Retry name a revision as well as an id, while Start, Stop and Remove identify the
// model by id alone.
constexpr json::Field kInstall[] = {
    json::field<&Op::Install::id>("id"),
    json::field<&Op::Install::revision>("revision"),
};
constexpr json::Field kStart[] = {json::field<&Op::Start::id>("id")};
constexpr json::Field kStop[] = {json::field<&Op::Stop::id>("id")};
constexpr json::Field kRetry[] = {
    json::field<&Op::Retry::id>("id"),
    json::field<&Op::Retry::revision>("revision"),
};
constexpr json::Field kRemove[] = {json::field<&Op::Remove::id>("id")};

// Keep this in the order of Value, since no entry names its struct: "StageAccelerator" is entry 0
// and the first alternative.
constexpr json::Variant kVariants[] = {
    json::unit("StageAccelerator"),
    json::structure("Install", kInstall),
    json::structure("Start", kStart),
    json::structure("Stop", kStop),
    json::structure("Retry", kRetry),
    json::structure("Remove", kRemove),
};

}  // namespace agent_model_operation_fields

const json::EnumDesc& json_desc(json::Tag<AgentModelOperation>) {
  static constexpr auto desc = json::enum_desc<AgentModelOperation>("AgentModelOperation", agent_model_operation_fields::kVariants);
  return desc;
}

std::string AgentModelOperation::serialize() const { return json::to_text(*this); }

// Views the bytes as text first, so both overloads go through the same reader and its checks.
std::expected<AgentModelOperation, json::Error> AgentModelOperation::from_json_slice(std::span<const std::uint8_t> bytes) {
  return read_payload<AgentModelOperation>(payload_text(bytes));
}

std::expected<AgentModelOperation, json::Error> AgentModelOperation::from_json_slice(std::string_view bytes) {
  return read_payload<AgentModelOperation>(bytes);
}

}  // namespace records
