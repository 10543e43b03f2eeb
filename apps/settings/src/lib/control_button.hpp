#pragma once
// Control buttons: buttons whose press runs a handler of their own at once, through the
// synthesized "invoke" action of their control id.
#include <cstdint>
#include <functional>
#include <memory>

#include "zorv_ui/widget/button.hpp"

namespace ui {

// Gives the button its synthesized resource and the binding of "invoke", and stores the handler.
// A later binding replaces the resource and the handler of an earlier one. The button must have
// been made without a document key: its presses reach only the handler.
std::unique_ptr<zorv_ui::widget::Button> bind_control_button(std::unique_ptr<zorv_ui::widget::Button> button,
                                                             std::uint8_t mode, std::function<void()> handler);

// The entry the panes use: mode byte 1, any copyable callable.
template <class Handler>
std::unique_ptr<zorv_ui::widget::Button> bind_control_button(std::unique_ptr<zorv_ui::widget::Button> button,
                                                             Handler handler) {
  return bind_control_button(std::move(button), 1, std::function<void()>(std::move(handler)));
}

}  // namespace ui
