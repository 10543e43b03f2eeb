/*
 * Turns the sidebar model into a widget tree: a fixed-width scrolling column of sections, each a
 * heading over its rows. build_sidebar asks for the model, makes a row for each entry and hands
 * the rows to group_heading, which nests them. The rows get the same pending-pane handle, so
 * whichever one is activated reports to the same place.
 */
#include "sidebar/sidebar.hpp"

#include "lib/ui_builders.hpp"
#include "pane_support/query_text.hpp"
#include "sidebar/search_filter.hpp"
#include "zorv_ui/widget/scrollable.hpp"
#include "zorv_ui/widget/stack.hpp"

namespace sidebar {

namespace w = zorv_ui::widget;
using settings_app::Pane;

namespace {

// The row works out its own selected flag by the same comparison as the entry's flag, which is not
// read here; the two agree as long as the same selected pane is passed to both.
RowList rows_for(const std::vector<SidebarEntry>& entries, Pane selected, const PendingPaneCell& pending) {
  RowList rows;
  rows.reserve(entries.size());
  for (const SidebarEntry& entry : entries) rows.push_back(SidebarRow::make(selected, pending, entry.pane));
  return rows;
}

}  // namespace

w::WidgetBox group_heading(std::string_view label, RowList rows) {
  auto heading = ui::stack_column();
  heading->padding = w::Padding{kHeadingPaddingHorizontal, 0};
  heading->push(ui::styled_text(heading_text(label), kHeadingTextSize, ui::TextStyle::heading));

  auto row_column = ui::stack_column();
  row_column->gap_vertical = kRowsGap;
  for (auto& row : rows) row_column->push(std::move(row));

  auto section = ui::stack_column();
  section->gap_vertical = kSectionGap;
  section->push(std::move(heading));
  section->push(std::move(row_column));
  return section;
}

RowList group_rows(Pane selected, const PendingPaneCell& pending, settings_app::PaneGroup group) {
  return rows_for(group_entries(selected, group), selected, pending);
}

RowList search_rows(Pane selected, const PendingPaneCell& pending, std::string_view trimmed_query) {
  return rows_for(search_entries(selected, trimmed_query), selected, pending);
}

w::WidgetBox build_sidebar(Pane selected, std::string_view query, const PendingPaneCell& pending) {
  auto nav = ui::stack_column();
  nav->gap_horizontal = kNavGapHorizontal;
  nav->gap_vertical = kNavGapVertical;
  nav->padding = w::Padding{kNavPadding, kNavPadding};

  const SidebarModel model = build_sidebar_model(selected, query);
  for (const SidebarSection& section : model.sections) {
    RowList rows = rows_for(section.entries, selected, pending);
    if (section.empty_message) {
      // Inset like the heading above it, so the two read as one block.
      auto message = ui::stack_column();
      message->padding = w::Padding{kHeadingPaddingHorizontal, 0};
      message->push(ui::text(*section.empty_message));
      // The message travels as an ordinary row, so group_heading needs no special case for an
      // empty search.
      rows.push_back(std::move(message));
    }
    nav->push(group_heading(section.label, std::move(rows)));
  }

  // Ownership passes outward, nav into the scrollable and that into the container, so set up each
  // one before its move.
  auto scroll = w::Scrollable::with_child(std::move(nav));
  auto outer = w::Container::with_child(std::move(scroll));
  outer->fixed_width = true;
  return outer;
}

}  // namespace sidebar
