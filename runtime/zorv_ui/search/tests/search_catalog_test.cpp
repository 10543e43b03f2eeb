/*
 * Exercises the search catalog through its public calls: matching and ranking, paging with
 * cursors, statistics, and reading while another thread inserts. Small helpers build entries and
 * numbered catalogs and reduce results to titles, so an expectation states both which entries
 * matched and in what order. The paging test follows cursors the way a caller would, feeding each
 * page's next offset into the following query.
 */
#include "zorv_ui/search/search_catalog.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

using zorv_ui::search::provider::kMaxPageSize;
using zorv_ui::search::provider::SearchCatalog;
using zorv_ui::search::provider::SearchCursor;
using zorv_ui::search::provider::SearchEntry;

namespace search_catalog_test {

// The id is derived from the title, so different titles give different ids; the paging test relies
// on that to spot an entry handed out twice.
SearchEntry entry(std::string title) {
  return {.provider_name = "Test", .title = title, .id = "id:" + title};
}

std::vector<std::string> titles(const std::vector<SearchEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.title);
  return out;
}

// A catalog of `count` entries titled "item 0" ... each findable by "common".
SearchCatalog numbered_catalog(std::size_t count) {
  SearchCatalog catalog("Numbers");
  for (std::size_t i = 0; i < count; ++i) {
    catalog.insert(entry(fmt::format("item {}", i)), fmt::format("item {} common", i));
  }
  return catalog;
}

TEST(SearchCatalog, CopiesShareOneNamedCatalog) {
  SearchCatalog catalog = SearchCatalog::create("Personal Settings");
  SearchCatalog copy = catalog;
  copy.insert(entry("Network"), "Network wifi");
  EXPECT_EQ(catalog.name(), "Personal Settings");
  EXPECT_EQ(catalog.stats().entries, 1u);
  EXPECT_TRUE(catalog.same_catalog(copy));
  EXPECT_FALSE(catalog.same_catalog(SearchCatalog("Personal Settings")));
}

TEST(SearchCatalog, FindsEntriesBySearchTextIgnoringAsciiCaseAndNeedingEveryWord) {
  SearchCatalog catalog("Test");
  catalog.insert(entry("Network"), "Network Wi-Fi, wired connections, and VPN wifi vpn");
  catalog.insert(entry("Bluetooth"), "Bluetooth Pair and manage Bluetooth devices wireless");
  catalog.insert(entry("Sound"), "Sound Output, input, volume audio");
  // A query word may match part of a word: "wire" is found in "wired" and in "wireless". "wired
  // audio" finds nothing because its two words sit in different entries and one entry has to hold
  // both.
  struct Case {
    std::string_view query;
    std::vector<std::string> expected;
  } const cases[] = {
      {"VPN", {"Network"}},
      {"wire", {"Network", "Bluetooth"}},
      {"wired vpn", {"Network"}},
      {"wired audio", {}},
      {"", {"Network", "Bluetooth", "Sound"}},
      {" \t ", {"Network", "Bluetooth", "Sound"}},
      {"zzz", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(titles(catalog.query_page(c.query, 0, kMaxPageSize, kMaxPageSize).results),
              c.expected)
        << "query '" << c.query << "'";
  }
}

// "External Accounts" is inserted second yet comes first, since it alone has the word in its
// title; the other two match by text and stay in insertion order.
TEST(SearchCatalog, RanksTitleMatchesBeforeTextMatchesAndKeepsInsertionOrderOnTies) {
  SearchCatalog catalog("Test");
  catalog.insert(entry("Users"), "Users accounts on this device");
  catalog.insert(entry("External Accounts"), "External Accounts email");
  catalog.insert(entry("Permissions"), "Permissions accounts");
  EXPECT_EQ(titles(catalog.query_page("accounts", 0, 10, 10).results),
            (std::vector<std::string>{"External Accounts", "Users", "Permissions"}));
}

TEST(SearchCatalog, PagesNeverExceedTheMaximumAndCursorsWalkTheWholeWindow) {
  const SearchCatalog catalog = numbered_catalog(600);
  // With 600 matches, a page size of 1000 is cut to 256, which gives 256 + 256 + 88. A limit of
  // 300 shrinks the window first, leaving 256 + 44, and a limit of 0 leaves no page at all.
  struct Case {
    std::size_t page_size, limit;
    std::vector<std::size_t> page_lengths;
  } const cases[] = {
      {1000, 1000, {256, 256, 88}},
      {256, 300, {256, 44}},
      {100, 250, {100, 100, 50}},
      {10, 10, {10}},
      {256, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("page {} limit {}", c.page_size, c.limit));
    std::vector<std::size_t> lengths;
    std::set<std::string> seen;
    std::size_t offset = 0;
    // The bound ends the walk even if a cursor failed to advance; the longest case needs three
    // pages.
    for (int guard = 0; guard < 10; ++guard) {
      const auto page = catalog.query_page("common", offset, c.page_size, c.limit);
      EXPECT_EQ(page.total, std::min<std::size_t>(c.limit, 600));
      if (page.results.empty()) break;
      lengths.push_back(page.results.size());
      for (const auto& e : page.results) EXPECT_TRUE(seen.insert(e.id).second) << e.id;
      if (!page.next) break;
      EXPECT_TRUE(catalog.cursor_is_current(*page.next));
      offset = page.next->offset;
    }
    EXPECT_EQ(lengths, c.page_lengths);
  }
}

TEST(SearchCatalog, OffsetPastTheWindowAnswersAnEmptyPageWithoutCursor) {
  const SearchCatalog catalog = numbered_catalog(5);
  for (std::size_t offset : {5u, 6u, 1000u}) {
    const auto page = catalog.query_page("", offset, 10, 10);
    EXPECT_TRUE(page.results.empty());
    EXPECT_FALSE(page.next);
  }
  // With a page size of 0 the next offset would equal the current one, so a caller following
  // cursors would never finish.
  EXPECT_FALSE(catalog.query_page("", 0, 0, 10).next);
}

TEST(SearchCatalog, CursorGoesStaleOnInsertionAndIsForeignToOtherCatalogs) {
  SearchCatalog catalog = numbered_catalog(20);
  const auto page = catalog.query_page("", 0, 5, 20);
  ASSERT_TRUE(page.next);
  const SearchCursor cursor = *page.next;
  EXPECT_TRUE(catalog.cursor_is_current(cursor));
  // The other catalog was built by the same 20 insertions, so equal contents are not enough: the
  // cursor must belong to the very catalog that is asked.
  EXPECT_FALSE(numbered_catalog(20).cursor_is_current(cursor));
  EXPECT_FALSE(catalog.cursor_is_current(SearchCursor{}));
  catalog.insert(entry("late"), "late common");
  EXPECT_FALSE(catalog.cursor_is_current(cursor));
}

TEST(SearchCatalog, StatsCountEntriesInsertionsAndAnsweredPages) {
  SearchCatalog catalog = numbered_catalog(3);
  auto before = catalog.stats();
  EXPECT_EQ(before.entries, 3u);
  // Inserting and reading the stats do not count as queries, while the "none" query below counts
  // although it matches nothing.
  EXPECT_EQ(before.queries, 0u);
  (void)catalog.query_page("item", 0, 10, 10);
  (void)catalog.query_page("none", 0, 10, 10);
  catalog.insert(entry("x"), "x");
  const auto after = catalog.stats();
  EXPECT_EQ(after.entries, 4u);
  EXPECT_EQ(after.queries, 2u);
  EXPECT_GT(after.generation, before.generation);
}

TEST(SearchCatalog, ConcurrentReadersSeeConsistentPagesWhileAWriterInserts) {
  SearchCatalog catalog = numbered_catalog(50);
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    // Capturing by value copies the handle, so the readers query the same catalog that the main
    // thread inserts into.
    readers.emplace_back([catalog] {
      for (int i = 0; i < 200; ++i) {
        const auto page = catalog.query_page("common", 0, kMaxPageSize, kMaxPageSize);
        // The 50 entries are in place before a reader starts and nothing removes them, so a
        // smaller page would be an inconsistent read.
        EXPECT_GE(page.results.size(), 50u);
        EXPECT_LE(page.results.size(), kMaxPageSize);
      }
    });
  }
  for (int i = 0; i < 100; ++i) catalog.insert(entry(fmt::format("new {}", i)), "common");
  for (auto& t : readers) t.join();
  EXPECT_EQ(catalog.stats().entries, 150u);
}

}  // namespace search_catalog_test
