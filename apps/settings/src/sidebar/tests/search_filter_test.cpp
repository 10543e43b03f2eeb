/*
 * Checks the sidebar model without building widgets, by comparing its sections, headings, panes
 * and messages with written-out values. Blank text must list the groups, and other text must give
 * one results section. The expected lists depend on the pane catalogue's order and search words,
 * so a change there can fail these tests as well as a change in the filter.
 */
#include "sidebar/search_filter.hpp"

#include <gtest/gtest.h>

#include <vector>

using settings_app::Pane;

namespace search_filter_test {

std::vector<Pane> panes_of(const sidebar::SidebarSection& section) {
  std::vector<Pane> panes;
  for (const auto& entry : section.entries) panes.push_back(entry.pane);
  return panes;
}

TEST(SidebarModel, EmptyOrBlankQueryListsFiveGroupsWithAllPanesInSidebarOrder) {
  // The last text is the ideographic space, which is not ASCII; a trim that knew only ASCII blanks
  // would leave it and start a search.
  for (std::string_view query : {"", "  \t", "\u3000"}) {
    const auto model = sidebar::build_sidebar_model(Pane::Network, query);
    EXPECT_FALSE(model.searching);
    ASSERT_EQ(model.sections.size(), 5u);
    std::vector<std::string> headings;
    std::vector<Pane> all;
    for (const auto& section : model.sections) {
      headings.push_back(section.heading);
      EXPECT_FALSE(section.empty_message);
      // Joined together, the groups must give the full sidebar order, which fails if a pane is
      // missing, listed twice or in the wrong group's place.
      for (Pane pane : panes_of(section)) all.push_back(pane);
    }
    EXPECT_EQ(headings, (std::vector<std::string>{"CONNECTIVITY", "DEVICES", "SYSTEM",
                                                  "ACCOUNTS & PERMISSIONS", "MAINTENANCE"}));
    const auto order = settings_app::sidebar_order();
    EXPECT_EQ(all, std::vector<Pane>(order.begin(), order.end()));
    EXPECT_EQ(panes_of(model.sections[0]), (std::vector<Pane>{Pane::Network, Pane::Bluetooth}));
  }
}

TEST(SidebarModel, SearchListsOnlyMatchingPanesUnderResults) {
  // The cases vary letter case, outer blanks and the number of words; the last two match two panes
  // each, so the order counts too.
  struct Case {
    std::string_view query;
    std::vector<Pane> panes;
  } const cases[] = {
      {"vpn", {Pane::Network}},
      {"  VPN ", {Pane::Network}},
      {"set up vpn", {Pane::Network}},
      {"mail", {Pane::DefaultApps, Pane::ExternalAccounts}},
      {"calendar", {Pane::TimeDate, Pane::ExternalAccounts}},
  };
  for (const auto& c : cases) {
    const auto model = sidebar::build_sidebar_model(Pane::Network, c.query);
    EXPECT_TRUE(model.searching);
    ASSERT_EQ(model.sections.size(), 1u);
    EXPECT_EQ(model.sections[0].heading, "RESULTS");
    EXPECT_EQ(panes_of(model.sections[0]), c.panes) << c.query;
    EXPECT_FALSE(model.sections[0].empty_message);
  }
}

TEST(SidebarModel, SearchResultsKeepSidebarOrder) {
  // The expected order differs from the numeric order of the panes, so sorting the hits by value
  // would fail here.
  const auto model = sidebar::build_sidebar_model(Pane::Network, "screen");
  // Displays (4), Power (10: "screen blank"), Accessibility (12: "screen reader"),
  // Notifications (13: "lock screen") — listed Accessibility, Notifications, then Power.
  EXPECT_EQ(panes_of(model.sections.at(0)),
            (std::vector<Pane>{Pane::Displays, Pane::Accessibility, Pane::Notifications,
                               Pane::Power}));
}

TEST(SidebarModel, NoMatchShowsTrimmedQueryWithItsCaseKept) {
  // The capital X has to survive, so the message must come from the typed text and not from a
  // lower-cased copy.
  const auto model = sidebar::build_sidebar_model(Pane::Network, " Xyzzy ");
  ASSERT_EQ(model.sections.size(), 1u);
  EXPECT_TRUE(model.sections[0].entries.empty());
  EXPECT_EQ(model.sections[0].empty_message, "No settings match \u201cXyzzy\u201d");
}

TEST(SidebarModel, SelectedPaneIsFlaggedInBothModesAndAbsentWhenFilteredOut) {
  const auto browse = sidebar::build_sidebar_model(Pane::Sound, "");
  int selected = 0;
  for (const auto& section : browse.sections) {
    for (const auto& entry : section.entries) {
      if (entry.selected) {
        ++selected;
        EXPECT_EQ(entry.pane, Pane::Sound);
      }
    }
  }
  // The loop alone would also pass with no entry flagged, hence the count.
  EXPECT_EQ(selected, 1);

  const auto found = sidebar::build_sidebar_model(Pane::Network, "vpn");
  EXPECT_EQ(found.sections[0].entries,
            (std::vector<sidebar::SidebarEntry>{{Pane::Network, true}}));

  // The selected pane is not added to the results just because it is selected.
  const auto filtered_out = sidebar::build_sidebar_model(Pane::Sound, "vpn");
  EXPECT_EQ(filtered_out.sections[0].entries,
            (std::vector<sidebar::SidebarEntry>{{Pane::Network, false}}));
}

}  // namespace search_filter_test
