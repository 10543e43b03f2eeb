#pragma once
// The synthesized action of a control button: the nullary action "invoke" on the resource
// "zorv.control:" + control id, whose request has the type "zorv.ui.control.invoke" and the
// control id as a JSON string for payload.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "zorv_actions/action.hpp"
#include "zorv_actions/resource.hpp"

namespace actions {

inline constexpr std::string_view kControlResourcePrefix = "zorv.control:";
inline constexpr std::string_view kControlResourceKind = "zorv.control";
inline constexpr std::string_view kControlInvokeAction = "invoke";
inline constexpr std::string_view kControlInvokeType = "zorv.ui.control.invoke";

// A resource with that id, kind and title, no actions and no children.
[[nodiscard]] zorv_actions::resource::Resource new_resource(std::string id, std::string_view kind, std::string title);

// A fixed-payload spec whose every invocation produces `operation_type` with `payload`
// written once, now, as a JSON string. Fails only when the payload cannot be written.
[[nodiscard]] std::expected<zorv_actions::resource::ActionSpec, zorv_actions::ActionError> control_invoke_spec(
    std::string_view action_id, std::string title, std::uint8_t mode, std::string_view operation_type,
    std::string_view payload);

}  // namespace actions

namespace ui {

// What a control button is bound to: its synthesized resource and the unit binding of "invoke".
struct ControlBinding {
  zorv_actions::resource::Resource resource;
  zorv_actions::resource::UnitBinding binding;
};

// Builds the resource (id verbatim: "zorv.control:" + control id, kind "zorv.control", title the
// label) with its one action and the unit binding of it. Stops the program on the two invariant
// breaks that ordinary input cannot reach.
[[nodiscard]] ControlBinding control_binding(std::string_view control_id, std::string_view label, std::uint8_t mode);

}  // namespace ui
