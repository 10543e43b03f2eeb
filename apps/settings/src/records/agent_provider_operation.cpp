/*
 * Gives the model provider requests their JSON shape and converts them to and from text. Field
 * tables bind keys to struct members, the variant table binds them to request names, and json_desc
 * exposes the whole to the codec. Strings such as protocol and endpoint pass through without a
 * check of their content here.
 */
#include "records/agent_provider_operation.hpp"

#include "records/operation_codec.hpp"

namespace records {

namespace json = base::json;

namespace agent_provider_operation_fields {

using Op = AgentProviderOperation;

constexpr json::Field kAdd[] = {json::field<&Op::Add::protocol>("protocol")};
constexpr json::Field kSetProtocol[] = {
    json::field<&Op::SetProtocol::id>("id"),
    json::field<&Op::SetProtocol::protocol>("protocol"),
};
constexpr json::Field kSetEnabled[] = {
    json::field<&Op::SetEnabled::id>("id"),
    json::field<&Op::SetEnabled::enabled>("enabled"),
};
constexpr json::Field kRemove[] = {json::field<&Op::Remove::id>("id")};
constexpr json::Field kSetDefault[] = {json::field<&Op::SetDefault::id>("id")};
// The model member is a std::optional, so "no model" stays distinct from an empty string in
// memory; the other three are plain strings.
constexpr json::Field kSetDetails[] = {
    json::field<&Op::SetDetails::id>("id"),
    json::field<&Op::SetDetails::label>("label"),
    json::field<&Op::SetDetails::endpoint>("endpoint"),
    json::field<&Op::SetDetails::model>("model"),
};

// The order must follow AgentProviderOperation::Value, because entries are matched by place:
// "SetDefault" is entry 4 in both lists.
constexpr json::Variant kVariants[] = {
    json::structure("Add", kAdd),
    json::structure("SetProtocol", kSetProtocol),
    json::structure("SetEnabled", kSetEnabled),
    json::structure("Remove", kRemove),
    json::structure("SetDefault", kSetDefault),
    json::structure("SetDetails", kSetDetails),
};

}  // namespace agent_provider_operation_fields

const json::EnumDesc& json_desc(json::Tag<AgentProviderOperation>) {
  static constexpr auto desc = json::enum_desc<AgentProviderOperation>("AgentProviderOperation", agent_provider_operation_fields::kVariants);
  return desc;
}

std::string AgentProviderOperation::serialize() const { return json::to_text(*this); }

std::expected<AgentProviderOperation, json::Error> AgentProviderOperation::from_json_slice(std::span<const std::uint8_t> bytes) {
  return read_payload<AgentProviderOperation>(payload_text(bytes));
}

// A failed read comes back as the json::Error in the result, so callers must test it before using
// the value.
std::expected<AgentProviderOperation, json::Error> AgentProviderOperation::from_json_slice(std::string_view bytes) {
  return read_payload<AgentProviderOperation>(bytes);
}

}  // namespace records
