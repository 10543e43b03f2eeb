/*
 * Words a failed reading as one line of text and wraps that same line in a row, so both forms
 * always agree.
 */
#include "pane_support/readings.hpp"

#include <fmt/format.h>

#include "lib/ui_builders.hpp"

namespace settings_app {

std::string unreadable_text(std::string_view what, std::string_view reason) {
  return fmt::format("{} could not be read: {}", what, reason);
}

zorv_ui::widget::WidgetBox unreadable_row(std::string_view what, std::string_view reason) {
  return ui::text(unreadable_text(what, reason));
}

}  // namespace settings_app
