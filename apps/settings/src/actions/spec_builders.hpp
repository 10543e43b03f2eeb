#pragma once
// The two ways an action of the catalogue is made, and the contracts attached to it afterwards.
//
//   input spec:   parameters, an input descriptor derived from them and a shared
//                          encoder that turns each invocation's arguments into one request;
//   fixed-payload spec:    no parameters; its one request is written when it is built and every
//                          invocation returns a copy of it.
//
// A typed input spec's encoder runs its body and then enforces the declared operation
// type, so no invocation can produce a request of another kind.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zorv_actions/action.hpp"
#include "zorv_actions/params.hpp"
#include "zorv_actions/resource.hpp"

namespace actions {

using zorv_actions::ActionArgs;
using zorv_actions::ActionError;
using zorv_actions::EncodedAction;
using zorv_actions::params::ActionParam;
using zorv_actions::params::ParamKind;
using zorv_actions::resource::ActionSpec;
using zorv_actions::resource::Contract;
using zorv_actions::resource::Resource;

// An encoder body: reads the invocation's arguments and builds one request. Bodies hold only
// what they captured when their spec was built and may run on any thread.
using Body = std::function<EncodedAction(const ActionArgs&)>;

// Effect classes.
inline constexpr std::uint8_t kEffectPreference = zorv_actions::resource::kEffectPreference;
inline constexpr std::uint8_t kEffectOperation = zorv_actions::resource::kEffectOperation;
inline constexpr std::uint8_t kEffectNavigation = zorv_actions::resource::kEffectNavigation;

// ---- Parameters --------------------------------------------------------------------------

// One parameter shape of the catalogue: the argument name, its kind, its title and the input
// description that goes with it.
struct ParamShape {
  std::string_view name;
  ParamKind kind;
  std::string_view title;
  std::string_view input_description;
};

namespace shape {
inline constexpr ParamShape kDeviceToggle{"value", ParamKind::Boolean, "Enabled", "On or off on this device"};
inline constexpr ParamShape kPreferenceToggle{"value", ParamKind::Boolean, "Whether this setting is on", "On or off"};
inline constexpr ParamShape kInputToggle{"value", ParamKind::Boolean, "Whether this local preference is enabled",
                                         "On or off on this device"};
inline constexpr ParamShape kTimeToggle{"value", ParamKind::Boolean, "Whether this local time control is enabled",
                                        "On or off on this device"};
inline constexpr ParamShape kWorkspaceToggle{"value", ParamKind::Boolean,
                                             "Whether this workspace is available on this device",
                                             "On or off on this device"};
inline constexpr ParamShape kServiceToggle{"value", ParamKind::Boolean, "Whether this local service is enabled",
                                           "On or off on this device"};
inline constexpr ParamShape kUnitNumber{"value", ParamKind::Number, "Value", "A value from 0 to 1"};
inline constexpr ParamShape kInputNumber{"value", ParamKind::Number, "New local input value", "0.0 ... 1.0"};
inline constexpr ParamShape kDeviceChoice{"choice", ParamKind::Choice, "Choice",
                                          "Choose a value available on this device"};
// The input description of a preference choice is given by the caller.
inline constexpr ParamShape kPreferenceChoice{"choice", ParamKind::Choice, "New setting value", ""};
inline constexpr ParamShape kInputChoice{"choice", ParamKind::Choice, "Device-local input value",
                                         "Choose an input preference"};
inline constexpr ParamShape kTimeZoneChoice{"choice", ParamKind::Choice, "Time zone", "IANA time-zone identifier"};
inline constexpr ParamShape kMeshChoice{"choice", ParamKind::Choice, "Device-local value", "Choose a value"};
inline constexpr ParamShape kAppChoice{"choice", ParamKind::Choice, "Installed application",
                                       "Choose an installed application"};
inline constexpr ParamShape kShortcutChoice{"choice", ParamKind::Choice, "Shortcut", "e.g. Super+K"};
inline constexpr ParamShape kMuteChoice{"choice", ParamKind::Choice, "New setting value",
                                        "Not muted, For 1 hour, For 8 hours, For 24 hours"};
inline constexpr ParamShape kChargePercent{"percent", ParamKind::Choice, "Charge percentage",
                                           "Choose a supported charge percentage"};
inline constexpr ParamShape kInstalledLayout{"label", ParamKind::Choice, "Installed layout",
                                             "Choose an installed keyboard layout"};
inline constexpr ParamShape kProviderLabel{"label", ParamKind::FreeText, "Provider name", "Provider name"};
inline constexpr ParamShape kProviderEndpoint{"endpoint", ParamKind::FreeText, "HTTPS API endpoint", "Provider name"};
inline constexpr ParamShape kProviderModel{"model", ParamKind::FreeText, "Default model id", "Provider name"};
}  // namespace shape

// The number parameters' schema: {"minimum": 0.0, "maximum": 1.0}.
[[nodiscard]] nlohmann::json unit_interval_schema();

// A parameter of the shape: required, not repeated, no further text; a number carries the unit
// interval schema; a choice lists `allowed` (free text never lists any). An invocation that
// leaves a required parameter out, or gives one that does not read as its kind or choices, is
// refused before the encoder runs.
[[nodiscard]] ActionParam make_param(const ParamShape& shape, std::vector<std::string> allowed = {});
// The same, but the caller may leave it out: only for an action whose encoder has a deliberate
// fallback for the missing argument (the current value, "UTC", a device's own default).
[[nodiscard]] ActionParam make_optional_param(const ParamShape& shape, std::vector<std::string> allowed = {});

// ---- Input specs ----------------------------------------------------------------

struct InputSpecParts {
  std::string action_id;
  std::string title;
  std::string input_description;
  std::vector<ActionParam> params;
  std::optional<std::string> operation_type;
  bool reserved = false;
  std::uint8_t effect_class = kEffectOperation;
};

// The type-enforcing wrapper: runs the body and passes its request through
// `enforce_operation_type` with the declared type id.
[[nodiscard]] EncodedAction operation_handler_call(const Body& body, std::string_view operation_type,
                                                   const ActionArgs& args);

// Fills the action spec from the parts; with an operation type the shared encoder is the
// type-enforcing wrapper around the body, without one the body itself. Cannot fail.
[[nodiscard]] ActionSpec input_spec_builder(InputSpecParts parts, Body body);

// A typed input spec (an operation of the given type).
[[nodiscard]] ActionSpec input_spec_strings(std::string_view action_id, std::string_view title,
                                            std::string_view input_description, std::uint8_t effect_class,
                                            std::string_view operation_type, std::vector<ActionParam> params,
                                            Body body);

// A preference input spec: no operation type, effect class 0; its body always produces
// a "settings.action" request.
[[nodiscard]] ActionSpec preference_input_spec(std::string action_id, std::string title,
                                               std::string_view input_description, bool reserved,
                                               std::vector<ActionParam> params, Body body);

// ---- Fixed-payload specs --------------------------------------------------------

// An encoder that returns a copy of `request` whatever the arguments.
[[nodiscard]] zorv_actions::resource::Encoder fixed_payload_encoder(EncodedAction request);

// A spec without parameters around an already written request.
[[nodiscard]] ActionSpec fixed_payload_spec(std::string action_id, std::string title, std::uint8_t effect_class,
                                            EncodedAction request);

// Writes `value` (anything with `serialize()`) once and builds the fixed-payload spec
// around it.
template <class Value>
[[nodiscard]] std::expected<ActionSpec, ActionError> operation_spec_base(std::string action_id, std::string title,
                                                                         std::uint8_t effect_class,
                                                                         std::string_view operation_type,
                                                                         const Value& value) {
  EncodedAction request{std::string(operation_type), value.serialize()};
  if (request.payload.empty()) return std::unexpected(ActionError::serialize("the payload could not be written"));
  return fixed_payload_spec(std::move(action_id), std::move(title), effect_class, std::move(request));
}

// A fixed-payload spec whose payload is `text` as one JSON string ("open" of a
// section: the pane id).
[[nodiscard]] std::expected<ActionSpec, ActionError> text_payload_spec(std::string action_id, std::string title,
                                                                       std::uint8_t effect_class,
                                                                       std::string_view operation_type,
                                                                       std::string_view text);

// ---- Contracts ---------------------------------------------------------------------------

inline constexpr std::string_view kDeviceLocalTag = "device-local";

// Tags as given (callers put "device-local" first), result schema {"type": "string"}, access
// 0, 2, 0, 1, 3.
[[nodiscard]] Contract device_local_contract(std::span<const std::string_view> tags);
[[nodiscard]] Contract device_local_contract(std::initializer_list<std::string_view> tags);
// "configuration", "system-setting"; no result schema; access 1, 0, 0, 1, 3.
[[nodiscard]] Contract setting_contract();

}  // namespace actions
