/*
 * Synthesizes the resource and action that stand for pressing a control button.
 * control_invoke_spec encodes the request once, control_binding hangs that spec on a new resource,
 * and the unit binding is then made from the finished resource. The control id therefore appears
 * twice: in the resource id and as the request's payload.
 */
#include "lib/control_invoke.hpp"

#include "base/json/writer.hpp"
#include "lib/program_fault.hpp"

namespace actions {

zorv_actions::resource::Resource new_resource(std::string id, std::string_view kind, std::string title) {
  return zorv_actions::resource::Resource(std::move(id), std::string(kind), std::move(title));
}

std::expected<zorv_actions::resource::ActionSpec, zorv_actions::ActionError> control_invoke_spec(
    std::string_view action_id, std::string title, std::uint8_t mode, std::string_view operation_type,
    std::string_view payload) {
  // The writer turns bytes that are not UTF-8 into U+FFFD, so every text can be written.
  base::json::Writer writer;
  // The payload is written as a JSON string, quotes included: the control id save is sent as
  // "save" in quotes.
  writer.string(payload);
  // The request owns its texts, since the string_view parameters may not outlive the call. It is
  // copied into both the spec's input and the encoder, which ignores its arguments and returns the
  // same request each time.
  zorv_actions::EncodedAction request{std::string(operation_type), writer.take()};
  // The one mode byte gives both the effect class and, through access_for_effect_class, the
  // access, so the two cannot drift apart.
  zorv_actions::resource::ActionSpec spec{
      .id = std::string(action_id),
      .title = std::move(title),
      .operation_type = std::string(operation_type),
      .input = request,
      .encoder = zorv_actions::resource::make_encoder(
          [request](const zorv_actions::ActionArgs&) { return request; }),
      .reserved = false,
      .effect_class = mode,
      .access = zorv_actions::resource::access_for_effect_class(mode),
  };
  return spec;
}

}  // namespace actions

namespace ui {

// For the control id save, the resource id is "zorv.control:save". The id is not checked for being
// empty or unique, so distinct buttons need distinct ids from the caller.
ControlBinding control_binding(std::string_view control_id, std::string_view label, std::uint8_t mode) {
  std::string resource_id = std::string(actions::kControlResourcePrefix) + std::string(control_id);
  auto spec = actions::control_invoke_spec(actions::kControlInvokeAction, std::string(label), mode,
                                           actions::kControlInvokeType, control_id);
  if (!spec) program_fault("a control id is always JSON serializable");
  auto resource = actions::new_resource(std::move(resource_id), actions::kControlResourceKind, std::string(label))
                      .with_action(std::move(*spec));
  // The binding is looked up by action id in the resource, so the action has to be added first. It
  // is also made before the resource is moved into the result.
  auto binding = zorv_actions::resource::UnitBinding::unit_for(resource, actions::kControlInvokeAction);
  if (!binding) program_fault("the synthesized invoke action is nullary");
  return ControlBinding{std::move(resource), std::move(*binding)};
}

}  // namespace ui
