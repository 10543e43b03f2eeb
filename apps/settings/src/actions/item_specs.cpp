/*
 * Builds action specs whose operation is already fixed when the spec is made, plus one preference
 * choice whose text arrives with the invocation. The fixed ones all pass through item_spec, which
 * pairs the operation with its own type id; a contract is then attached according to the kind of
 * item. A failure to build the base spec travels up as an empty optional, so each caller has to
 * test the result before using it. The preference choice takes another path: it returns a plain
 * ActionSpec and encodes its request through a body when run.
 */
#include "actions/item_specs.hpp"

#include "actions/encoder_bodies.hpp"

namespace actions {
namespace {

// The type id comes from the Operation type itself, so a caller cannot label a payload with
// another kind's id. The builder's error is dropped here; callers learn that there is no spec, but
// not why.
template <class Operation>
std::optional<ActionSpec> item_spec(std::string_view action_id, std::string_view title, std::uint8_t effect_class,
                                    const Operation& operation) {
  auto spec = operation_spec_base(std::string(action_id), std::string(title), effect_class, Operation::kTypeId,
                                  operation);
  if (!spec) return std::nullopt;
  return std::move(*spec);
}

// Shared path of the item kinds that take the device-local contract unchanged: it fixes the effect
// class and varies only the tags.
template <class Operation>
std::optional<ActionSpec> device_local_item(std::string_view action_id, std::string_view title,
                                            const Operation& operation, Tags tags) {
  auto spec = item_spec(action_id, title, kEffectOperation, operation);
  // The contract can be attached only to a spec that exists, so the empty case leaves first.
  if (!spec) return std::nullopt;
  return std::move(*spec).with_contract(device_local_contract(tags));
}

}  // namespace

std::optional<ActionSpec> audio_select_spec(std::string_view action_id, std::string_view title,
                                            const records::AudioOperation& operation, Tags tags) {
  return device_local_item(action_id, title, operation, tags);
}

std::optional<ActionSpec> printer_item_spec(std::string_view action_id, std::string_view title,
                                            const records::PrinterOperation& operation, Tags tags) {
  return device_local_item(action_id, title, operation, tags);
}

std::optional<ActionSpec> bluetooth_item_spec(std::string_view action_id, std::string_view title,
                                              const records::BluetoothOperation& operation, Tags tags) {
  return device_local_item(action_id, title, operation, tags);
}

std::optional<ActionSpec> agent_model_item_spec(std::string_view action_id, std::string_view title,
                                                const records::AgentModelOperation& operation, Tags tags) {
  return device_local_item(action_id, title, operation, tags);
}

std::optional<ActionSpec> input_source_item_spec(std::string_view action_id, std::string_view title,
                                                 const records::KeyboardSourceOperation& operation) {
  constexpr std::string_view kTags[] = {kDeviceLocalTag, "input-source"};
  return device_local_item(action_id, title, operation, kTags);
}

std::optional<ActionSpec> account_item_spec(std::string_view action_id, std::string_view title,
                                            std::uint8_t effect_class, const records::AccountOperation& operation) {
  auto spec = item_spec(action_id, title, effect_class, operation);
  if (!spec) return std::nullopt;
  // Decided by the alternative held in the operation, not by the action id or effect class, so a
  // new account operation goes without a contract unless it is added here.
  if (!std::holds_alternative<records::AccountOperation::Test>(operation.value)) return spec;
  return std::move(*spec).with_contract(device_local_contract({kDeviceLocalTag, "accounts", "network-probe"}));
}

std::optional<ActionSpec> agent_provider_item_spec(std::string_view action_id, std::string_view title,
                                                   const records::AgentProviderOperation& operation) {
  auto spec = item_spec(action_id, title, kEffectOperation, operation);
  if (!spec) return std::nullopt;
  return std::move(*spec).with_contract(agent_provider_contract());
}

Contract agent_provider_contract() {
  // The device-local contract, except that a provider change answers no result.
  Contract contract;
  contract.tags = {std::string(kDeviceLocalTag), "agent-provider"};
  // Access is taken from the device-local contract built with no tags, so a change to those
  // settings reaches provider actions too. Other fields keep the defaults of Contract, which is
  // why the whole contract is not copied.
  contract.access = device_local_contract({}).access;
  return contract;
}

ActionSpec setting_choice_spec(std::string_view action_id, std::string_view title, std::string_view preference_key,
                               std::string_view current, std::vector<std::string> allowed,
                               std::string_view input_description) {
  std::vector<ActionParam> params;
  // Left out, the choice writes the current value back.
  params.push_back(make_optional_param(shape::kPreferenceChoice, std::move(allowed)));
  // The body owns copies of the key and the current text, since the views passed in may not
  // outlive this call. The fallback is therefore the value at build time: if the preference
  // changes later, this spec still writes the old one until it is rebuilt.
  return preference_input_spec(std::string(action_id), std::string(title), input_description, false,
                               std::move(params),
                               body::setting_text_or(std::string(preference_key), std::string(current)))
      .with_contract(setting_contract());
}

}  // namespace actions
