#pragma once
// The values every part of the action framework passes around: the error, the encoded request
// an action produces, and the named arguments of one invocation.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zorv_actions {

struct ActionError {
  enum class Kind : std::uint8_t {
    Decode,           // a payload did not read as its type
    InvalidArgument,  // an argument is missing or does not read as its parameter
    Serialize,        // a value could not be written as JSON
    MissingAction,    // the resource does not publish the action
    UnknownResource,  // no resource has the id
    UnknownType,      // no handler is registered for the request's type
    Refused,          // the caller may not run the action
    Failed,           // the handler ran and failed
  };
  Kind kind = Kind::Failed;
  std::string message;
  std::string type_id;      // Decode, UnknownType
  std::string resource_id;  // MissingAction, UnknownResource
  std::string action_id;    // MissingAction

  static ActionError decode(std::string type_id, std::string message);
  static ActionError serialize(std::string message);
  static ActionError invalid_argument(std::string message);
  static ActionError missing_action(std::string resource_id, std::string action_id);
  static ActionError unknown_resource(std::string resource_id);
  static ActionError unknown_type(std::string type_id);
  static ActionError refused(std::string message);
  static ActionError failed(std::string message);

  // One line for logs and status texts.
  [[nodiscard]] std::string to_string() const;
};

// One request as an action produces it: the operation type id and the payload, the compact
// JSON text of the operation. A payload may be empty when the value could not be written.
struct EncodedAction {
  std::string operation_type;
  std::string payload;
  friend bool operator==(const EncodedAction&, const EncodedAction&) = default;
};

// The named arguments of one invocation: a JSON object (anything else counts as no arguments).
class ActionArgs {
 public:
  ActionArgs() = default;
  explicit ActionArgs(nlohmann::json object);

  // True only for a JSON true; missing or of another type counts as false.
  [[nodiscard]] bool boolean(std::string_view name) const;
  // A JSON number as a double; missing or of another type (booleans included) is none.
  [[nodiscard]] std::optional<double> number(std::string_view name) const;
  // A JSON string; missing or of another type is none (numbers are not turned into text).
  [[nodiscard]] std::optional<std::string> text(std::string_view name) const;

  [[nodiscard]] const nlohmann::json& json() const { return m_object; }

 private:
  [[nodiscard]] const nlohmann::json* find(std::string_view name) const;
  nlohmann::json m_object = nlohmann::json::object();
};

}  // namespace zorv_actions
