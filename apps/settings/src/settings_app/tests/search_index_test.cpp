/*
 * Checks the search catalog built from the settings panes and the provider that answers queries on
 * it. The tests feed the provider one of two catalogs: the real one from build_search_index, with
 * fake_open_address as its encoder, or a made-up one of numbered entries that is larger than a
 * page. Expected titles, order and texts are largely computed from the settings_app pane
 * functions, so renaming a pane breaks just the tests that spell its text out. Each test builds
 * its own catalog and provider, so no state passes between them.
 */
#include "settings_app/search_index.hpp"

#include "zorv_actions/door.hpp"
#include "zorv_actions/resource.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

using settings_app::Pane;
namespace search = zorv_ui::search::provider;

namespace search_index_test {

// Stands in for the action catalogue's encoded open address of a pane.
std::string fake_open_address(Pane pane) {
  // For Pane::Network this gives "settings.section:network#open", the text the network test below
  // spells out in full.
  return fmt::format("settings.section:{}#open", settings_app::id(pane));
}

search::SearchCatalog settings_catalog() {
  return settings_app::build_search_index(fake_open_address);
}

// A catalog bigger than one page, to see the provider's caps.
search::SearchCatalog big_catalog(std::size_t count) {
  search::SearchCatalog catalog("Personal Settings");
  for (std::size_t i = 0; i < count; ++i) {
    // Titles and the second insert argument both hold the word "entry", so that one query matches
    // the whole catalog. Numbering starts at 0, which makes "entry 256" the 257th.
    catalog.insert({.provider_name = "Personal Settings", .title = fmt::format("entry {}", i),
                    .id = fmt::format("{}", i)},
                   "entry");
  }
  return catalog;
}

TEST(SearchIndex, HoldsOneEntryPerPaneInSidebarOrder) {
  const auto catalog = settings_catalog();
  EXPECT_EQ(catalog.name(), "Personal Settings");
  const auto page = catalog.query_page("", 0, search::kMaxPageSize, search::kMaxPageSize);
  const auto order = settings_app::sidebar_order();
  // A fatal check, because the loop below indexes the results by sidebar position and would run
  // past their end if entries were missing.
  ASSERT_EQ(page.results.size(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    const Pane pane = order[i];
    const auto& entry = page.results[i];
    SCOPED_TRACE(std::string(settings_app::id(pane)));
    EXPECT_EQ(entry.provider_name, "Personal Settings");
    EXPECT_EQ(entry.title, settings_app::title(pane));
    EXPECT_EQ(entry.subtitle, settings_app::description(pane));
    EXPECT_EQ(entry.icon, settings_app::icon(pane));
    // The literal is split because a hex escape takes in each hex digit that follows: written in
    // one piece, the "a" and "c" of "action" would become part of the \x01 escape.
    EXPECT_EQ(entry.id, "\x01" "action" "\x1f" + fake_open_address(pane));
    EXPECT_FALSE(entry.category);
    EXPECT_FALSE(entry.detail);
  }
}

TEST(SearchIndex, NetworkEntryCarriesItsOpenAddressAndDescription) {
  const auto results = settings_app::SettingsSearchProvider(settings_catalog()).query_first_page("");
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results[0].id, std::string("\x01" "action" "\x1f" "settings.section:network#open"));
  EXPECT_EQ(results[0].subtitle, "Wi-Fi, wired connections, and VPN");
}

// Network is checked at its two ends, so keywords may be added in the middle. About is compared
// whole, which pins the order: title, description, then keywords, with single spaces between them.
TEST(SearchIndex, SearchTextJoinsTitleDescriptionAndKeywordsWithSpaces) {
  const std::string text = settings_app::search_text(Pane::Network);
  EXPECT_TRUE(text.starts_with("Network Wi-Fi, wired connections, and VPN wifi wi-fi wired"))
      << text;
  EXPECT_TRUE(text.ends_with(" internet connection")) << text;
  EXPECT_EQ(settings_app::search_text(Pane::About),
            "About Device identity and transfer device identity os kernel hostname system version "
            "fingerprint backup portable backup encrypted backup recovery");
}

// The provider answers by the sidebar's rule, in sidebar order: a pane is found by a keyword,
// also when the query holds it among other words.
TEST(SearchIndex, PanesAreFoundByTheirKeywords) {
  const settings_app::SettingsSearchProvider provider(settings_catalog());
  struct Case {
    std::string_view query;
    std::string_view found_title;
  } const cases[] = {
      {"vpn", "Network"},
      {"set up vpn", "Network"},
      {"HOTSPOT", ""},
      {"screen reader", "Accessibility"},
      {"ollama", "Agent Models"},
      {"time", "Time & Date"},
  };
  for (const auto& c : cases) {
    const auto results = provider.query_first_page(c.query);
    // A case without a title expects no result at all, and skips the comparisons meant for panes
    // that are found.
    if (c.found_title.empty()) {
      EXPECT_TRUE(results.empty()) << c.query;
      continue;
    }
    std::vector<std::string> titles;
    for (const auto& r : results) titles.push_back(r.title);
    EXPECT_NE(std::ranges::find(titles, c.found_title), titles.end()) << c.query;
    // Finding the title is not enough: the answer must equal the panes that matches_query accepts,
    // in sidebar order, so an extra, missing or misplaced pane fails here.
    std::vector<std::string> sidebar;
    for (const Pane pane : settings_app::sidebar_order()) {
      if (settings_app::matches_query(pane, c.query)) sidebar.emplace_back(settings_app::title(pane));
    }
    EXPECT_EQ(titles, sidebar) << c.query;
  }
}

TEST(SettingsSearchProvider, AnswersItsNameAndTheCatalogEntryCount) {
  const settings_app::SettingsSearchProvider provider(settings_catalog());
  EXPECT_EQ(provider.name(), "Personal Settings");
  // One entry for each pane; this number has to change when a pane is added or removed.
  EXPECT_EQ(provider.stats(), 22u);
  EXPECT_EQ(provider.description(), std::nullopt);
}

TEST(SettingsSearchProvider, LimitedQueriesNeverAskForMoreThanOnePage) {
  const settings_app::SettingsSearchProvider provider(big_catalog(300));
  struct Case {
    std::size_t count;
    std::size_t answered;
  } const cases[] = {{1000, 256}, {256, 256}, {10, 10}, {0, 0}};
  // All 300 entries match, so the answer is the smaller of the count and 256: 1000 gives 256, 10
  // gives 10 and 0 gives none.
  for (const auto& c : cases) {
    EXPECT_EQ(provider.query_limited("entry", c.count).size(), c.answered) << c.count;
  }
  EXPECT_EQ(provider.query_first_page("entry").size(), 256u);
}

TEST(SettingsSearchProvider, QueryPassesPagingThroughAndCursorsStayCurrent) {
  const settings_app::SettingsSearchProvider provider(big_catalog(300));
  const auto first = provider.query("entry", 0, 256, 1000);
  EXPECT_EQ(first.results.size(), 256u);
  // Must hold before the cursor is dereferenced. 300 matches do not fit in 256 results, so there
  // has to be a next page.
  ASSERT_TRUE(first.next);
  EXPECT_TRUE(provider.cursor_is_current(*first.next));
  const auto second = provider.query("entry", first.next->offset, 256, 1000);
  // The second page starts at the first cursor's offset and holds the rest, 300 - 256 = 44
  // entries. With nothing left after them it carries no cursor.
  EXPECT_EQ(second.results.size(), 44u);
  EXPECT_EQ(second.results.front().title, "entry 256");
  EXPECT_FALSE(second.next);
  // A default-made cursor did not come from this provider's pages and must not pass as current.
  EXPECT_FALSE(provider.cursor_is_current(search::SearchCursor{}));
}

TEST(SettingsSearchProvider, OpenAnswersTheMatchersResourceAndNothingWithoutOne) {
  using zorv_actions::door::ActionAddress;
  using zorv_actions::resource::Resource;
  const auto bluetooth = std::make_shared<const Resource>("settings.section:bluetooth",
                                                          "settings.section", "Bluetooth");
  // Declared before the provider, whose matcher holds a reference to it, so it outlives the
  // provider.
  std::vector<ActionAddress> asked;
  const settings_app::SettingsSearchProvider provider(
      settings_catalog(), [&](const ActionAddress& address) -> std::shared_ptr<const Resource> {
        asked.push_back(address);
        return address.action_id == "open" ? bluetooth : nullptr;
      });
  const ActionAddress open{"settings.section:bluetooth", "open"};
  const ActionAddress other{"settings.section:bluetooth", "toggle"};
  EXPECT_EQ(provider.open(open), bluetooth);
  EXPECT_EQ(provider.open(other), nullptr);
  // Both addresses reach the matcher unchanged and in call order, including the one it answers
  // with null.
  EXPECT_EQ(asked, (std::vector<ActionAddress>{open, other}));

  // A provider made without a matcher opens nothing, even for an address that the other one
  // resolves.
  EXPECT_EQ(settings_app::SettingsSearchProvider(settings_catalog()).open(open), nullptr);
}

}  // namespace search_index_test
