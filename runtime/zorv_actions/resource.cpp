/*
 * Builds and searches the catalogue of resources and their actions, and turns an invocation's
 * arguments into an encoded request. The chained methods consume the object they are called on and
 * return it with one thing added, so a spec or resource is assembled in a single expression.
 * Lookups return pointers into the tree they searched, valid only while that tree lives and its
 * lists are not changed.
 */
#include "zorv_actions/resource.hpp"

namespace zorv_actions::resource {
namespace {

std::string_view kind_type(params::ParamKind kind) {
  switch (kind) {
    case params::ParamKind::Number:
      return "number";
    case params::ParamKind::Boolean:
      return "boolean";
    case params::ParamKind::Choice:
    case params::ParamKind::FreeText:
      break;
  }
  return "string";
}

}  // namespace

// Copies of the returned handle share one immutable function. The handle is non-null even when the
// function inside is empty, which is why encode tests both.
Encoder make_encoder(EncoderFn fn) { return std::make_shared<const EncoderFn>(std::move(fn)); }

DerivedInput derive_input(std::span<const params::ActionParam> params, const Encoder&, std::string description) {
  nlohmann::json properties = nlohmann::json::object();
  nlohmann::json required = nlohmann::json::array();
  for (const auto& p : params) {
    nlohmann::json prop = {{"type", kind_type(p.kind)}, {"title", p.title}};
    if (p.description) prop["description"] = *p.description;
    if (!p.allowed_values.empty()) prop["enum"] = p.allowed_values;
    if (p.schema && p.schema->is_object()) {
      // Applied last, so an extra member replaces a derived one: {"type": "integer"} overrides the
      // "number" set above.
      for (const auto& [k, v] : p.schema->items()) prop[k] = v;
    }
    // The whole description moves under "items", so a repeated number becomes {"type": "array",
    // "items": {"type": "number", ...}} and its enum or range applies to each item.
    if (p.repeated) prop = {{"type", "array"}, {"items", std::move(prop)}};
    properties[p.name] = std::move(prop);
    if (p.required) required.push_back(p.name);
  }
  return DerivedInput{std::move(description),
                      {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}}};
}

std::array<std::uint8_t, 5> access_for_effect_class(std::uint8_t effect_class) {
  // Every class other than navigation, unknown values included, gets the second row.
  if (effect_class == kEffectNavigation) return {0, 0, 0, 0, 1};
  return {0, 2, 0, 1, 3};
}

ActionSpec ActionSpec::with_contract(Contract c) && {
  contract = std::move(c);
  return std::move(*this);
}
ActionSpec ActionSpec::privileged() && {
  is_privileged = true;
  return std::move(*this);
}
ActionSpec ActionSpec::destructive() && {
  is_destructive = true;
  return std::move(*this);
}

// An encoder wins over a fixed request, and that over the bare operation type with an empty
// payload. Only the encoder looks at the arguments.
EncodedAction ActionSpec::encode(const ActionArgs& args) const {
  if (encoder && *encoder) return (*encoder)(args);
  if (const auto* fixed = std::get_if<EncodedAction>(&input)) return *fixed;
  return EncodedAction{operation_type.value_or(""), ""};
}

// On a mismatch the payload is dropped along with the type, since it was written for another
// operation: type "a" with a payload, where "b" is expected, becomes "b" with an empty payload.
EncodedAction enforce_operation_type(EncodedAction request, std::string_view expected) {
  if (request.operation_type == expected) return request;
  return EncodedAction{std::string(expected), ""};
}

Resource Resource::with_action(ActionSpec spec) && {
  actions.push_back(std::move(spec));
  return std::move(*this);
}

Resource Resource::with_child(Resource child) && {
  children.push_back(std::move(child));
  return std::move(*this);
}

const ActionSpec* Resource::find_action(std::string_view action_id) const {
  // With duplicate ids the first action added wins.
  for (const auto& a : actions) {
    if (a.id == action_id) return &a;
  }
  return nullptr;
}

// Searches depth first, a parent before its children, and returns the first match.
const Resource* find_resource(const Resource& root, std::string_view id) {
  if (root.id == id) return &root;
  for (const auto& child : root.children) {
    if (const auto* found = find_resource(child, id)) return found;
  }
  return nullptr;
}

std::expected<ActionBinding<void>, ActionError> ActionBinding<void>::unit_for(const Resource& resource,
                                                                              std::string_view action_id) {
  // Looks only at the resource's own actions, not at those of its children.
  const ActionSpec* spec = resource.find_action(action_id);
  if (!spec) return std::unexpected(ActionError::missing_action(resource.id, std::string(action_id)));
  return ActionBinding<void>{door::ActionAddress{resource.id, std::string(action_id)}, *spec};
}

}  // namespace zorv_actions::resource
