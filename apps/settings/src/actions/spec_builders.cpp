/*
 * Assembles action parameters, action specs and contracts. A spec that takes arguments goes
 * through `input_spec_builder`, which turns a body into an encoder and derives the input from the
 * parameters and that encoder. A spec with a fixed request skips this and uses the one request
 * both as its input and as the answer of its encoder. Specs take their access from the effect
 * class, while the contracts set theirs directly.
 */
#include "actions/spec_builders.hpp"

#include "base/json/writer.hpp"

namespace actions {

namespace resource = zorv_actions::resource;

// Holds the bounds alone, and both ends count as valid: 0.0 and 1.0 are accepted, 1.01 is not.
nlohmann::json unit_interval_schema() {
  nlohmann::json schema = nlohmann::json::object();
  schema["minimum"] = 0.0;
  schema["maximum"] = 1.0;
  return schema;
}

// `allowed` is kept for a choice only and dropped without notice for other kinds; a number gets
// the 0 to 1 range instead, so a number with another range needs its schema replaced afterwards.
ActionParam make_param(const ParamShape& shape, std::vector<std::string> allowed) {
  ActionParam param;
  param.name = std::string(shape.name);
  param.title = std::string(shape.title);
  param.kind = shape.kind;
  param.required = true;
  param.repeated = false;
  if (shape.kind == ParamKind::Choice) param.allowed_values = std::move(allowed);
  if (shape.kind == ParamKind::Number) param.schema = unit_interval_schema();
  return param;
}

ActionParam make_optional_param(const ParamShape& shape, std::vector<std::string> allowed) {
  ActionParam param = make_param(shape, std::move(allowed));
  // The one difference from `make_param`; the allowed values and the schema are the same.
  param.required = false;
  return param;
}

EncodedAction operation_handler_call(const Body& body, std::string_view operation_type, const ActionArgs& args) {
  // The body runs first and its result is then held to the type, on each encoding rather than once
  // when the spec is built.
  return resource::enforce_operation_type(body(args), operation_type);
}

// The order of steps matters, as `parts` is emptied piece by piece: the encoder is made first, the
// input is derived from it, and only then do the fields move into the spec.
ActionSpec input_spec_builder(InputSpecParts parts, Body body) {
  resource::Encoder encoder;
  if (parts.operation_type) {
    // The lambda owns the body and a copy of the type, because it outlives this call and
    // `parts.operation_type` is moved into the spec further down.
    encoder = resource::make_encoder(
        [body = std::move(body), type = *parts.operation_type](const ActionArgs& args) {
          return operation_handler_call(body, type, args);
        });
  } else {
    // Without a declared type the body goes in unwrapped, and each request keeps the type the body
    // gave it.
    encoder = resource::make_encoder(std::move(body));
  }
  // Needs the parameters and the encoder intact, so it must stay ahead of the moves below; only
  // the description is given up here.
  auto input = resource::derive_input(parts.params, encoder, std::move(parts.input_description));
  ActionSpec spec;
  spec.id = std::move(parts.action_id);
  spec.title = std::move(parts.title);
  spec.params = std::move(parts.params);
  spec.operation_type = std::move(parts.operation_type);
  spec.input = std::move(input);
  spec.encoder = std::move(encoder);
  spec.reserved = parts.reserved;
  spec.effect_class = parts.effect_class;
  spec.access = resource::access_for_effect_class(parts.effect_class);
  return spec;
}

// Copies the views into strings, so the spec does not depend on the caller's buffers. The
// operation type is set in each case, so the body is always wrapped in the type enforcement.
ActionSpec input_spec_strings(std::string_view action_id, std::string_view title,
                              std::string_view input_description, std::uint8_t effect_class,
                              std::string_view operation_type, std::vector<ActionParam> params, Body body) {
  return input_spec_builder(InputSpecParts{.action_id = std::string(action_id),
                                           .title = std::string(title),
                                           .input_description = std::string(input_description),
                                           .params = std::move(params),
                                           .operation_type = std::string(operation_type),
                                           .reserved = false,
                                           .effect_class = effect_class},
                            std::move(body));
}

// Declares no operation type, so the body alone decides it, and fixes the effect class to the
// preference one; `reserved` is left to the caller.
ActionSpec preference_input_spec(std::string action_id, std::string title, std::string_view input_description,
                                 bool reserved, std::vector<ActionParam> params, Body body) {
  return input_spec_builder(InputSpecParts{.action_id = std::move(action_id),
                                           .title = std::move(title),
                                           .input_description = std::string(input_description),
                                           .params = std::move(params),
                                           .operation_type = std::nullopt,
                                           .reserved = reserved,
                                           .effect_class = kEffectPreference},
                            std::move(body));
}

resource::Encoder fixed_payload_encoder(EncodedAction request) {
  // The arguments are ignored. The request is captured by value and returned as a copy, so the
  // encoder can be called repeatedly with the same answer.
  return resource::make_encoder([request = std::move(request)](const ActionArgs&) { return request; });
}

ActionSpec fixed_payload_spec(std::string action_id, std::string title, std::uint8_t effect_class,
                              EncodedAction request) {
  ActionSpec spec;
  spec.id = std::move(action_id);
  spec.title = std::move(title);
  // The request is used three times: its type is copied here, the encoder gets a full copy, and
  // the last use moves it into the input. The move has to stay last.
  spec.operation_type = request.operation_type;
  spec.encoder = fixed_payload_encoder(request);
  spec.input = std::move(request);
  spec.reserved = false;
  spec.effect_class = effect_class;
  spec.access = resource::access_for_effect_class(effect_class);
  return spec;
}

std::expected<ActionSpec, ActionError> text_payload_spec(std::string action_id, std::string title,
                                                         std::uint8_t effect_class, std::string_view operation_type,
                                                         std::string_view text) {
  // The writer replaces bytes that are not UTF-8, so every text can be written.
  base::json::Writer writer;
  // The payload is a single JSON string, not an object: the text hi is written as "hi", quotes
  // included.
  writer.string(text);
  return fixed_payload_spec(std::move(action_id), std::move(title), effect_class,
                            EncodedAction{std::string(operation_type), writer.take()});
}

Contract device_local_contract(std::span<const std::string_view> tags) {
  Contract contract;
  // Tags keep the caller's order, and duplicates are not removed.
  contract.tags.reserve(tags.size());
  for (auto tag : tags) contract.tags.emplace_back(tag);
  // The doubled braces make an object with the one member "type"; with single braces it would be
  // an array of two strings.
  contract.result_schema = nlohmann::json{{"type", "string"}};
  // Five values by position, so their order carries the meaning; they are not derived from an
  // effect class as the specs' access is.
  contract.access = {0, 2, 0, 1, 3};
  return contract;
}

Contract device_local_contract(std::initializer_list<std::string_view> tags) {
  // The span refers to the list's own storage, which lasts for this call; the tags are copied into
  // the contract before it returns.
  return device_local_contract(std::span<const std::string_view>(tags.begin(), tags.size()));
}

// Sets no result schema, unlike the device contract, so that field keeps its default.
Contract setting_contract() {
  Contract contract;
  contract.tags = {"configuration", "system-setting"};
  contract.access = {1, 0, 0, 1, 3};
  return contract;
}

}  // namespace actions
