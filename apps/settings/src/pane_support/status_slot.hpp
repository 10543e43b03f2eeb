#pragma once
// A status or progress line that never moves what lies below it. The slot is one text line tall
// whether it shows something or not, so a pane keeps it in its place from the first build and only
// changes its text: "Checking…" appearing or a refusal arriving leaves every control where the
// pointer found it. A text longer than the slot's width is cut with an ellipsis on screen; its
// whole text stays the slot's accessible label.
//
// The same line also serves as a card's header (the widget at the right of the card's title),
// for a card whose content must not move at all.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "zorv_ui/widget/widget.hpp"

namespace settings_app {

enum class StatusTone : std::uint8_t {
  info,   // work under way, an outcome that went through: the muted body text
  error,  // a refusal or a failure: the theme's danger colour
};

struct StatusLine {
  std::string text;
  StatusTone tone = StatusTone::info;

  [[nodiscard]] static StatusLine info(std::string text) { return {std::move(text), StatusTone::info}; }
  [[nodiscard]] static StatusLine error(std::string text) { return {std::move(text), StatusTone::error}; }
  friend bool operator==(const StatusLine&, const StatusLine&) = default;
};

// The slot in a column: empty (none) keeps its line's height. `id` names the line for tests and
// assistive technology; none leaves it unnamed.
[[nodiscard]] zorv_ui::widget::WidgetBox status_slot(const std::optional<StatusLine>& line,
                                                     std::optional<std::string> id = std::nullopt);

// The slot as a card's header, drawn on the title's line.
[[nodiscard]] zorv_ui::widget::WidgetBox status_header(const std::optional<StatusLine>& line,
                                                       std::optional<std::string> id = std::nullopt);

}  // namespace settings_app
