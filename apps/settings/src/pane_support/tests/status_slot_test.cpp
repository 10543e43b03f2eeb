#include "pane_support/status_slot.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "lib/ui_builders.hpp"
#include "zorv_ui/draw/frame.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/theme/theme.hpp"
#include "zorv_ui/widget/button.hpp"

namespace status_slot_test {

namespace w = zorv_ui::widget;
using settings_app::StatusLine;

// The button's rectangle in a column of [slot, button], and the slot's height, laid out in a
// window of `width`, with the text scaled by `text_scale`.
struct Laid {
  zorv_ui::Rect button;
  double slot_height = 0;
};

std::array<double, 4> corners(const zorv_ui::Rect& r) { return {r.x0, r.y0, r.x1, r.y1}; }

Laid lay_out(const std::optional<StatusLine>& line, double width, double text_scale) {
  ui::WidgetList rows;
  rows.push_back(settings_app::status_slot(line, "slot"));
  rows.push_back(std::make_unique<w::Button>("below", "Below"));
  auto root = ui::stack(std::move(rows));
  zorv_ui::draw::FrameRenderer renderer;
  renderer.text().set_text_scale(text_scale);
  (void)renderer.render(*root, {width, 400}, zorv_ui::theme::Theme::light());
  return {zorv_ui::testing::find_by_control_id(*root, "below")->get_rect(),
          zorv_ui::testing::find_by_control_id(*root, "slot")->get_rect().height()};
}

// Whatever the slot shows, or when it shows nothing, the control below it stays where it was:
// a longer text than the width is cut, not wrapped onto a second line.
TEST(StatusSlot, WhatItShowsNeverMovesTheControlBelow) {
  const std::string long_text(400, 'x');
  const std::optional<StatusLine> lines[] = {
      StatusLine::info("Checking\u2026"),
      StatusLine::error("Could not remove: the account's folder is in use by another program"),
      StatusLine::error(long_text),
      StatusLine::info(""),
  };
  for (const double scale : {1.0, 1.3}) {
    SCOPED_TRACE(scale);
    const Laid empty = lay_out(std::nullopt, 300, scale);
    EXPECT_GT(empty.slot_height, 10 * scale) << "an empty slot keeps no line";
    for (const auto& line : lines) {
      SCOPED_TRACE(line->text.substr(0, 40));
      const Laid shown = lay_out(line, 300, scale);
      EXPECT_EQ(corners(shown.button), corners(empty.button));
    }
  }
}

// The whole text stays the slot's label, also where the screen shows only its start.
TEST(StatusSlot, ACutTextKeepsItsWholeLabel) {
  const std::string text = "Provider details were not saved: " + std::string(200, 'y');
  auto slot = settings_app::status_slot(StatusLine::error(text), "slot");
  zorv_ui::draw::FrameRenderer renderer;
  (void)renderer.render(*slot, {200, 100}, zorv_ui::theme::Theme::light());
  EXPECT_TRUE(zorv_ui::testing::contains_text(*slot, text));
}

}  // namespace status_slot_test
