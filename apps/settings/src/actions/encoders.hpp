#pragma once
// Between an invocation's arguments and its request: the payload encoders of each operation
// kind, the readers of the "percent" and device-choice arguments, and the readers that give a
// preference section the current value of a control.
//
// Encoders never report a failure to the invoker. The executor has already refused an argument
// that is missing (unless its parameter is optional) or does not read as its parameter's kind or
// choices, so what reaches a body is well typed; an optional argument left out takes the body's
// fallback, and a label that matches nothing becomes an id no device has, so the runner refuses
// the request with its own message. A body still will not write a number that is not finite (a
// JSON payload cannot carry it): the request then goes out with an empty payload, which the
// runner refuses.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "actions/spec_builders.hpp"
#include "collab_doc/document.hpp"
#include "records/agent_provider_operation.hpp"
#include "records/audio_operation.hpp"
#include "records/bluetooth_operation.hpp"
#include "records/device_mesh_operation.hpp"
#include "records/display_operation.hpp"
#include "records/input_operation.hpp"
#include "records/keyboard_source_operation.hpp"
#include "records/network_operation.hpp"
#include "records/power_operation.hpp"
#include "records/settings_action.hpp"
#include "records/time_date_operation.hpp"
#include "records/update_operation.hpp"

namespace actions {

inline constexpr std::string_view kSettingsActionType = records::SettingsAction::kTypeId;
// The id a device or profile choice sends when its label matches nothing: no live device has it.
inline constexpr std::uint32_t kNoDeviceId = 4294967295u;

// Writes an operation value (anything with `serialize()`) as the request of `operation_type`.
template <class Value>
[[nodiscard]] std::expected<EncodedAction, ActionError> serialize_operation(std::string_view operation_type,
                                                                            const Value& value) {
  std::string payload = value.serialize();
  if (payload.empty()) return std::unexpected(ActionError::serialize("the payload could not be written"));
  return EncodedAction{std::string(operation_type), std::move(payload)};
}

// The payload encoding every kind follows: the value under its own type id, or that type id with
// an empty payload when it cannot be written.
template <class Operation>
[[nodiscard]] EncodedAction encode_operation(const Operation& operation) {
  auto request = serialize_operation(Operation::kTypeId, operation);
  if (!request) return EncodedAction{std::string(Operation::kTypeId), {}};
  return std::move(*request);
}

[[nodiscard]] EncodedAction encode_audio_operation(const records::AudioOperation& operation);
[[nodiscard]] EncodedAction encode_input_operation(const records::InputOperation& operation);
[[nodiscard]] EncodedAction encode_power_operation(const records::PowerOperation& operation);
[[nodiscard]] EncodedAction encode_update_operation(const records::UpdateOperation& operation);
[[nodiscard]] EncodedAction encode_display_operation(const records::DisplayOperation& operation);
[[nodiscard]] EncodedAction encode_time_date_operation(const records::TimeDateOperation& operation);
[[nodiscard]] EncodedAction encode_device_mesh_operation(const records::DeviceMeshOperation& operation);
// "settings.action" with the action as compact JSON (empty when it cannot be written).
[[nodiscard]] EncodedAction encode_settings_action(const records::SettingsAction& action);
[[nodiscard]] EncodedAction encode_setting_action(const records::SettingsAction& action);

// The request of an invocation whose number argument is not finite: the type id, no payload.
[[nodiscard]] EncodedAction not_finite_request(std::string_view operation_type);

// ---- Argument readers --------------------------------------------------------------------

// The "percent" argument: every trailing "%" removed, then ASCII digits with at most one leading
// "+", no spaces, no sign otherwise, at most 4294967295. Anything else (or no text) is none.
[[nodiscard]] std::optional<std::uint32_t> parse_charge_percent(std::string_view text);

// The charge cap a "percent" text names, written as the action's choices are ("80%"); none when
// `parse_charge_percent` reads no number from it. The argument check takes this reading.
[[nodiscard]] std::optional<std::string> charge_cap_choice(std::string_view text);
[[nodiscard]] std::string charge_cap_label(std::uint32_t percent);

// A choice list: the labels offered, each with the device, profile or stream it stands for.
using LabelledIds = std::vector<std::pair<std::string, std::uint32_t>>;

// The id of the first entry whose label equals `choice` byte for byte.
[[nodiscard]] std::optional<std::uint32_t> match_label(const LabelledIds& list, std::string_view choice);

// ---- Control-value readers ---------------------------------------------------------------

// The boolean under the control id at the document's root; `fallback` when there is none.
[[nodiscard]] bool control_bool_or(const collab_doc::Document& document, std::string_view control_id,
                                   bool fallback);
// The text (string or Text object) under the control id; a copy of `fallback` when there is none.
[[nodiscard]] std::string control_text_or(const collab_doc::Document& document, std::string_view control_id,
                                          std::string_view fallback);

}  // namespace actions
