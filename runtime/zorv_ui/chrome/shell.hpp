#pragma once
// The look of selectable rows in the shell's navigation (sidebar rows and the like).
#include <optional>

#include "zorv_ui/theme/theme.hpp"

namespace zorv_ui::chrome::shell {

struct SelectionTier {
  theme::Color fill;
  std::optional<theme::Color> outline;
  bool inner_outline = false;
  theme::Color inner_outline_color;
  double scale = 1.0;  // pressed rows shrink a little
};

SelectionTier selection_tier(const theme::Theme& theme, bool selected, bool hovered, bool pressed);

}  // namespace zorv_ui::chrome::shell
