/*
 * Turns the selected pane and the raw search text into a plain list of sections, with no widgets
 * involved. The text is trimmed once, and what is left decides between a single results section
 * and one section per pane group. Both paths walk the same sidebar order, so rows keep their
 * relative order in either mode.
 */
#include "sidebar/search_filter.hpp"

#include "pane_support/query_text.hpp"
#include <fmt/format.h>

#include "base/text.hpp"

namespace sidebar {

using settings_app::Pane;
using settings_app::PaneGroup;

std::vector<SidebarEntry> group_entries(Pane selected, PaneGroup group) {
  std::vector<SidebarEntry> entries;
  for (Pane pane : settings_app::sidebar_order()) {
    if (settings_app::group(pane) == group) entries.push_back({pane, pane == selected});
  }
  return entries;
}

std::vector<SidebarEntry> search_entries(Pane selected, std::string_view query) {
  std::vector<SidebarEntry> entries;
  for (Pane pane : settings_app::sidebar_order()) {
    if (settings_app::matches_query(pane, query)) entries.push_back({pane, pane == selected});
  }
  return entries;
}

std::string no_match_message(std::string_view trimmed_query) {
  return fmt::format("No settings match \u201c{}\u201d", trimmed_query);
}

// The labels are fixed ASCII texts, so folding A-Z is the full upper-casing here.
std::string heading_text(std::string_view label) { return base::text::ascii_upper(label); }

SidebarModel build_sidebar_model(Pane selected, std::string_view query) {
  SidebarModel model;
  // Blank text, such as two spaces and a tab, trims to nothing and so browses instead of
  // searching.
  const std::string_view q = base::text::trim(query);
  if (!q.empty()) {
    model.searching = true;
    SidebarSection results{.label = kResultsLabel, .heading = heading_text(kResultsLabel)};
    results.entries = search_entries(selected, q);
    // Left unset when there are rows, because the view tests whether it is present, not what it
    // says.
    if (results.entries.empty()) results.empty_message = no_match_message(q);
    model.sections.push_back(std::move(results));
    return model;
  }
  // Group values are taken to run from 0 to kGroupCount - 1, and that numeric order is the order
  // of the sections.
  for (std::size_t g = 0; g < settings_app::kGroupCount; ++g) {
    const auto group = static_cast<PaneGroup>(g);
    const std::string_view label = settings_app::group_label(group);
    // A group keeps its section even when it has no row.
    model.sections.push_back(
        {.label = label, .heading = heading_text(label), .entries = group_entries(selected, group)});
  }
  return model;
}

}  // namespace sidebar
