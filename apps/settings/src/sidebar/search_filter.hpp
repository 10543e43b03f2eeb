#pragma once
// What the sidebar lists for a given search text, before any widget is built: the five groups of
// panes while the search field is empty, or one "Results" section holding the matching panes (or
// a line saying nothing matches) while it holds text.
#include "pane_support/pane.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sidebar {

inline constexpr std::string_view kResultsLabel = "Results";

struct SidebarEntry {
  settings_app::Pane pane;
  bool selected = false;

  friend bool operator==(const SidebarEntry&, const SidebarEntry&) = default;
};

struct SidebarSection {
  std::string_view label;  // as listed ("Connectivity", "Results")
  std::string heading;     // as shown: the label in upper case
  std::vector<SidebarEntry> entries;
  // Set only in a search that matched no pane; shown in place of the rows.
  std::optional<std::string> empty_message;
};

struct SidebarModel {
  bool searching = false;
  std::vector<SidebarSection> sections;
};

// The panes of one group in sidebar order, the selected one flagged.
[[nodiscard]] std::vector<SidebarEntry> group_entries(settings_app::Pane selected,
                                                      settings_app::PaneGroup group);
// The panes that match the query in sidebar order, the selected one flagged.
[[nodiscard]] std::vector<SidebarEntry> search_entries(settings_app::Pane selected,
                                                       std::string_view query);
// The line shown when a search matches nothing; the query as typed after trimming.
[[nodiscard]] std::string no_match_message(std::string_view trimmed_query);
// A section heading as shown.
[[nodiscard]] std::string heading_text(std::string_view label);

// The whole sidebar for the search text as the search field holds it.
[[nodiscard]] SidebarModel build_sidebar_model(settings_app::Pane selected, std::string_view query);

}  // namespace sidebar
