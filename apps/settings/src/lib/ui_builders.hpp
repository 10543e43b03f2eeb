#pragma once
// The shapes every pane builds its view from: lines of text, labelled rows, settings with their
// control at the right, stacks with fixed gaps, titled cards and badges. One set of metrics for
// the whole program: text sizes 12, 13 and 24, a control box 220 wide, row gap 4, stack gaps 12
// and 24. Each builder returns a new widget that its caller owns; none keeps anything.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "zorv_ui/theme/theme.hpp"
#include "zorv_ui/widget/stack.hpp"
#include "zorv_ui/widget/text.hpp"
#include "zorv_ui/widget/widget.hpp"

namespace ui {

using zorv_ui::widget::WidgetBox;
using WidgetList = std::vector<WidgetBox>;

inline constexpr float kTextSmall = 12.0F;
inline constexpr float kTextNormal = 13.0F;
inline constexpr float kTextTitle = 24.0F;
inline constexpr float kControlWidth = 220.0F;
inline constexpr float kRowGap = 4.0F;
inline constexpr float kSmallStackGap = 4.0F;
inline constexpr float kStackGap = 12.0F;
inline constexpr float kSectionGap = 24.0F;

// The four looks of a run of text.
enum class TextStyle : std::uint8_t {
  label,    // row labels, setting titles, the pane title
  value,    // the value of an information row
  body,     // running text, descriptions, the eyebrow
  heading,  // the sidebar's upper-cased group headings
};

// A `Text` of the given size in one of the four looks.
[[nodiscard]] std::unique_ptr<zorv_ui::widget::Text> styled_text(std::string text, float size, TextStyle style);

// A column with the two options every stack column of the program switches on (it fills its
// parent's width and stretches its children to that width).
[[nodiscard]] std::unique_ptr<zorv_ui::widget::Column> stack_column();

[[nodiscard]] WidgetBox text(std::string text);
[[nodiscard]] WidgetBox labelled_row(std::string label, WidgetBox widget);
[[nodiscard]] WidgetBox info_row(std::string label, std::string value);
[[nodiscard]] WidgetBox setting_row(std::string label, WidgetBox control);
[[nodiscard]] WidgetBox setting_row_with_description(std::string title, std::string description, WidgetBox control);
[[nodiscard]] WidgetBox setting_row_with_description_fixed(std::string title, std::string description,
                                                           WidgetBox control);
[[nodiscard]] WidgetBox fixed_width(WidgetBox widget);
[[nodiscard]] WidgetBox container_with_width(float width, WidgetBox widget);
[[nodiscard]] WidgetBox column_with_gap(float gap, WidgetList widgets);
[[nodiscard]] WidgetBox stack(WidgetList widgets);
// The widgets side by side, the stack gap between them (a row of buttons, say).
[[nodiscard]] WidgetBox row_of(WidgetList widgets);
[[nodiscard]] WidgetBox section_stack(WidgetList widgets);
[[nodiscard]] WidgetBox titled_column(std::string title, WidgetBox widget);
[[nodiscard]] WidgetBox card(std::string title, WidgetBox header, WidgetBox content);
[[nodiscard]] WidgetBox card_plain(std::string title, WidgetBox content);
[[nodiscard]] WidgetBox badge(std::string text, zorv_ui::theme::Color color);
[[nodiscard]] WidgetBox badge_with_kind(std::string text, std::uint8_t kind);

// A list of widgets to hand to a builder; an initializer list cannot hold them, since they only move.
template <class... Widgets>
[[nodiscard]] WidgetList list_of(Widgets&&... widgets) {
  WidgetList out;
  out.reserve(sizeof...(widgets));
  (out.push_back(std::forward<Widgets>(widgets)), ...);
  return out;
}

}  // namespace ui

namespace settings_app {

inline constexpr std::string_view kContentEyebrow = "SETTINGS";

// The header above every pane: the eyebrow, the pane's title and its description.
[[nodiscard]] zorv_ui::widget::WidgetBox content_header(std::string title, std::string description);
// The same header over a description line of the caller's (one that changes its text).
[[nodiscard]] zorv_ui::widget::WidgetBox content_header(std::string title, zorv_ui::widget::WidgetBox description);

}  // namespace settings_app
