#pragma once
// The name the desktop knows this program by: its window's application id, the caller it gives
// when it invokes its own actions, and the owner of the targets it publishes.
#include <string_view>

namespace ui {

inline constexpr std::string_view kApplicationId = "org.zorv.Settings";

}  // namespace ui
