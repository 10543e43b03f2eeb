#pragma once
// How a control's press or value change reaches the application: a control bound to an action is
// invoked through the application's action host, as the application itself, with the control's
// value as the argument the action reads; the resulting request goes to the root widget like any
// outside request, and a started one has its outcome collected with theirs.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zorv_actions/resource.hpp"
#include "zorv_ui/app/app.hpp"
#include "zorv_ui/widget/widget.hpp"

namespace zorv_ui::launch {

// The arguments a control's value stands for. A spec without parameters takes none (a
// press); otherwise the value goes under the name of the parameter that reads it: the only one,
// or the first whose kind fits the value (booleans, numbers, texts).
[[nodiscard]] nlohmann::json control_arguments(const zorv_actions::resource::ActionSpec& spec,
                                               const widget::ControlValue& value);

// A resource by id: the root's catalogue first, then the resources the widgets of the tree hold
// themselves (control buttons keep their synthesized resource), depth first.
[[nodiscard]] std::optional<zorv_actions::resource::Resource> find_resource(widget::Widget& root, std::string_view id);

// Takes one control invocation: the bound action through the host; else a control button's
// handler through the tree as a control-invoke request; anything else is dropped.
void deliver_control_invocation(app::App& app, widget::Widget& root, widget::ControlInvocation invocation);

}  // namespace zorv_ui::launch
