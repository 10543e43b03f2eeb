/*
 * Builds the framework's errors, words them for people, and gives typed read access to the
 * arguments of an invocation. Each factory sets a kind and the fields that go with it, leaving the
 * others empty; to_string then picks its wording by that kind. The argument getters share one
 * lookup and treat a value of the wrong type like a missing one.
 */
#include "zorv_actions/action.hpp"

#include <fmt/format.h>

namespace zorv_actions {

ActionError ActionError::decode(std::string type_id, std::string message) {
  return {.kind = Kind::Decode, .message = std::move(message), .type_id = std::move(type_id)};
}
ActionError ActionError::serialize(std::string message) {
  return {.kind = Kind::Serialize, .message = std::move(message)};
}
ActionError ActionError::invalid_argument(std::string message) {
  return {.kind = Kind::InvalidArgument, .message = std::move(message)};
}
ActionError ActionError::missing_action(std::string resource_id, std::string action_id) {
  return {.kind = Kind::MissingAction,
          .message = "action is not published",
          .resource_id = std::move(resource_id),
          .action_id = std::move(action_id)};
}
ActionError ActionError::unknown_resource(std::string resource_id) {
  return {.kind = Kind::UnknownResource, .message = "no such resource", .resource_id = std::move(resource_id)};
}
ActionError ActionError::unknown_type(std::string type_id) {
  return {.kind = Kind::UnknownType, .message = "no handler for this action type", .type_id = std::move(type_id)};
}
ActionError ActionError::refused(std::string message) {
  return {.kind = Kind::Refused, .message = std::move(message)};
}
ActionError ActionError::failed(std::string message) {
  return {.kind = Kind::Failed, .message = std::move(message)};
}

std::string ActionError::to_string() const {
  switch (kind) {
    case Kind::Decode:
      return fmt::format("could not decode {} payload: {}", type_id, message);
    case Kind::Serialize:
      return fmt::format("could not serialize action payload: {}", message);
    // The stored message is not printed for this kind or the next two, since the ids say more:
    // missing_action("lamp", "dim") reads "lamp does not publish the action dim".
    case Kind::MissingAction:
      return fmt::format("{} does not publish the action {}", resource_id, action_id);
    case Kind::UnknownResource:
      return fmt::format("unknown resource {}", resource_id);
    case Kind::UnknownType:
      return fmt::format("no handler for action type {}", type_id);
    case Kind::InvalidArgument:
    case Kind::Refused:
    case Kind::Failed:
      break;
  }
  return message;
}

ActionArgs::ActionArgs(nlohmann::json object) {
  // Anything but an object is dropped and m_object keeps its default empty object, so lookups by
  // name can rely on having an object.
  if (object.is_object()) m_object = std::move(object);
}

// The pointer refers into m_object and lasts no longer than it. A key holding JSON null is found;
// the getters then reject it by type.
const nlohmann::json* ActionArgs::find(std::string_view name) const {
  auto it = m_object.find(name);
  return it == m_object.end() ? nullptr : &*it;
}

bool ActionArgs::boolean(std::string_view name) const {
  const auto* v = find(name);
  return v && v->is_boolean() && v->get<bool>();
}

std::optional<double> ActionArgs::number(std::string_view name) const {
  const auto* v = find(name);
  if (!v || !v->is_number()) return std::nullopt;
  // Integers pass the check too, so 3 reads as 3.0; whole numbers beyond 2^53 may be rounded.
  return v->get<double>();
}

std::optional<std::string> ActionArgs::text(std::string_view name) const {
  const auto* v = find(name);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

}  // namespace zorv_actions
