#pragma once
// The navigation column at the left of the window: the five headed groups of panes, or, while
// the search field holds text, one "Results" section with the matching panes (or a line saying
// nothing matches). Rebuilt as a whole whenever the selection or the applied search changes.
#include <string>
#include <string_view>
#include <vector>

#include "pane_support/pane.hpp"
#include "sidebar/sidebar_row.hpp"
#include "zorv_ui/widget/widget.hpp"

namespace sidebar {

inline constexpr float kNavGapHorizontal = 8.0F;
inline constexpr float kNavGapVertical = 24.0F;
inline constexpr float kNavPadding = 4.0F;
inline constexpr float kSectionGap = 8.0F;
inline constexpr float kHeadingPaddingHorizontal = 20.0F;
inline constexpr float kHeadingTextSize = 12.0F;
inline constexpr float kRowsGap = 4.0F;

using RowList = std::vector<zorv_ui::widget::WidgetBox>;

// One section: the upper-cased heading above the given rows.
[[nodiscard]] zorv_ui::widget::WidgetBox group_heading(std::string_view label, RowList rows);
// The rows of one group, in sidebar order.
[[nodiscard]] RowList group_rows(settings_app::Pane selected, const PendingPaneCell& pending,
                                 settings_app::PaneGroup group);
// The rows of the panes that match the (trimmed) query, in sidebar order.
[[nodiscard]] RowList search_rows(settings_app::Pane selected, const PendingPaneCell& pending,
                                  std::string_view trimmed_query);
// The whole navigation tree for the search text as the search field holds it.
[[nodiscard]] zorv_ui::widget::WidgetBox build_sidebar(settings_app::Pane selected, std::string_view query,
                                                       const PendingPaneCell& pending);

}  // namespace sidebar
