/*
 * Turns a row's selected, pressed and hovered flags into its colours and scale, with selected
 * winning over pressed and pressed over hovered.
 */
#include "zorv_ui/chrome/shell.hpp"

namespace zorv_ui::chrome::shell {

SelectionTier selection_tier(const theme::Theme& theme, bool selected, bool hovered, bool pressed) {
  SelectionTier t;
  t.fill = theme.surface_raised.with_alpha(0);
  if (selected) {
    t.fill = theme.selection;
    t.outline = theme.accent.with_alpha(0.55F);
  } else if (pressed) {
    t.fill = theme.surface_raised;
  } else if (hovered) {
    t.fill = theme.surface_raised.with_alpha(0.7F);
  }
  if (selected && theme.name == "High Contrast") {
    t.inner_outline = true;
    t.inner_outline_color = theme.text;
  }
  // Stands outside the colour choice, so a selected row shrinks too while pressed.
  if (pressed && !theme.reduced_motion) t.scale = 0.98;
  return t;
}

}  // namespace zorv_ui::chrome::shell
