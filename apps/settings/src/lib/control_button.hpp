#pragma once
// Control buttons: buttons whose press runs a handler of their own at once, through the
// synthesized "invoke" action of their control id.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "zorv_ui/widget/button.hpp"

namespace ui {

// Gives the button its synthesized resource and the binding of "invoke", and stores the handler.
// A later binding replaces the resource and the handler of an earlier one. The button must have
// been made without a document key: its presses reach only the handler.
std::unique_ptr<zorv_ui::widget::Button> bind_control_button(std::unique_ptr<zorv_ui::widget::Button> button,
                                                             std::uint8_t mode, std::function<void()> handler);
// The same with a handler that may fail: its failure answers the press, and the root draws it
// beside the button.
std::unique_ptr<zorv_ui::widget::Button> bind_control_button(
    std::unique_ptr<zorv_ui::widget::Button> button, std::uint8_t mode,
    std::function<std::expected<void, std::string>()> handler);

// The entry the panes use: mode byte 1, any copyable callable; one that answers an expected may fail.
template <class Handler>
std::unique_ptr<zorv_ui::widget::Button> bind_control_button(std::unique_ptr<zorv_ui::widget::Button> button,
                                                             Handler handler) {
  if constexpr (std::is_same_v<std::invoke_result_t<Handler&>, std::expected<void, std::string>>) {
    return bind_control_button(std::move(button), 1,
                               std::function<std::expected<void, std::string>()>(std::move(handler)));
  } else {
    return bind_control_button(std::move(button), 1, std::function<void()>(std::move(handler)));
  }
}

}  // namespace ui
