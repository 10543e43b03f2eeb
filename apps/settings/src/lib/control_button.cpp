/*
 * Binds a button to the "invoke" action synthesized from its own control id and label, then stores
 * what a press runs. The overload for handlers that may fail goes through the plain one first and
 * adds its checked handler afterwards, so the resource and action are set up in one place.
 */
#include "lib/control_button.hpp"

#include "lib/bound_action.hpp"
#include "lib/control_invoke.hpp"
#include "zorv_actions/resource.hpp"

namespace ui {

// Takes ownership of the button and hands it back. The control id and label are read here, so both
// must be set before binding; without an id the resource id is the bare prefix "zorv.control:".
std::unique_ptr<zorv_ui::widget::Button> bind_control_button(std::unique_ptr<zorv_ui::widget::Button> button,
                                                             std::uint8_t mode, std::function<void()> handler) {
  auto control = control_binding(button->control_id().value_or(""), button->label(), mode);
  button->on_action(bound(control.binding));
  button->set_resource(std::make_shared<const zorv_actions::Resource>(std::move(control.resource)));
  button->set_handler(std::move(handler));
  return button;
}

std::unique_ptr<zorv_ui::widget::Button> bind_control_button(
    std::unique_ptr<zorv_ui::widget::Button> button, std::uint8_t mode,
    std::function<std::expected<void, std::string>()> handler) {
  // The spelled-out type selects the void overload, as a bare {} would fit both std::function
  // overloads and be ambiguous. The plain handler stays empty because the checked one set next is
  // the one meant to run.
  button = bind_control_button(std::move(button), mode, std::function<void()>());
  button->set_checked_handler(std::move(handler));
  return button;
}

}  // namespace ui
