#pragma once
// A control's link to its catalogue action: the toolkit's `BoundAction` made from the binding a
// section hands out, and the one way a view reports a binding its section did not publish.
#include <optional>
#include <string_view>

#include "base/log.hpp"
#include "zorv_ui/widget/types.hpp"

namespace ui {

// `Binding` is any `ActionBinding<Value>` of the catalogue: the address it names and its title.
template <class Binding>
[[nodiscard]] zorv_ui::widget::BoundAction bound(const Binding& binding) {
  return zorv_ui::widget::BoundAction{binding.address.resource_id, binding.address.action_id, binding.spec.title};
}

// A published action that is missing is a fault of the program: the log says so under `event`
// (with `detail` as its error when given) and the control is left without an action rather than
// the program ended.
template <class Binding>
[[nodiscard]] std::optional<zorv_ui::widget::BoundAction> bound_or_report(const std::optional<Binding>& binding,
                                                                         std::string_view event,
                                                                         std::string_view detail = {}) {
  if (binding) return bound(*binding);
  base::log::warn(event, {.op = "bind", .error = detail});
  return std::nullopt;
}

// Gives the control its action, or reports the missing binding as `bound_or_report` does.
template <class Control, class Binding>
void bind_or_report(Control& control, const std::optional<Binding>& binding, std::string_view event,
                    std::string_view detail = {}) {
  if (auto action = bound_or_report(binding, event, detail)) control.on_action(std::move(*action));
}

}  // namespace ui
