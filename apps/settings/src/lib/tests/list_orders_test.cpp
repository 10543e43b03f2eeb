/*
 * Checks the list orders with small lists built by hand. Every list is given out of order, sorted
 * in place through accessor lambdas and compared with the full expected sequence, except for the
 * access entries, where the two ends are checked. Items that share a name, label or longitude show
 * which field decides next.
 */
#include "lib/list_orders.hpp"

#include <gtest/gtest.h>

namespace list_orders_test {

struct App {
  std::string name;
  std::string id;
};

template <class T, class F>
std::vector<std::string> project(const std::vector<T>& v, F f) {
  std::vector<std::string> out;
  for (const auto& x : v) out.push_back(f(x));
  return out;
}

TEST(ListOrdersTest, KeyboardLayoutsCompareLowerCasedLabelsAndKeepTiesInReadingOrder) {
  // Labels 1 and 4 both become "german" and so stay in reading order, though "German" would sort
  // before "german" as read.
  std::vector<std::pair<int, std::string>> layouts{
      {1, "german"}, {2, "English"}, {3, "ÉCOSSE"}, {4, "German"}, {5, "english"}, {6, "écosse"}};
  list_orders::sort_keyboard_layouts(layouts, [](const auto& l) { return l.second; });
  std::vector<int> order;
  for (const auto& l : layouts) order.push_back(l.first);
  // "english" < "german" < "écosse" byte-wise after lower-casing; equal labels keep their order.
  EXPECT_EQ(order, (std::vector<int>{2, 5, 1, 4, 3, 6}));
  // The root locale turns "İ" into "i" plus a combining dot, so one character becomes two code
  // points.
  EXPECT_EQ(list_orders::unicode_lower("ÄÖÜ İ"), "äöü i̇");
}

TEST(ListOrdersTest, AppsGoByNameThenPackageIdCaseSensitive) {
  // Upper case comes before lower case byte-wise ("M" is 77, "m" is 109), so "mail" goes last
  // despite its id org.a.
  std::vector<App> apps{{"Mail", "org.b"}, {"mail", "org.a"}, {"Mail", "org.a"}, {"Files", "org.z"}};
  list_orders::sort_apps(apps, [](const App& a) { return a.name; }, [](const App& a) { return a.id; });
  EXPECT_EQ(project(apps, [](const App& a) { return a.name + "/" + a.id; }),
            (std::vector<std::string>{"Files/org.z", "Mail/org.a", "Mail/org.b", "mail/org.a"}));
}

TEST(ListOrdersTest, WorkspacesGoByNameThenNumericId) {
  // As numbers 9 comes before 10; compared as texts, "10" would come first.
  std::vector<std::pair<std::string, std::uint64_t>> ws{{"Work", 10}, {"Work", 9}, {"Home", 100}};
  list_orders::sort_workspaces(ws, [](const auto& w) { return w.first; }, [](const auto& w) { return w.second; });
  EXPECT_EQ(ws, (std::vector<std::pair<std::string, std::uint64_t>>{{"Home", 100}, {"Work", 9}, {"Work", 10}}));
}

TEST(ListOrdersTest, AccessEntriesSortOnlyGroupsOfTwoOrMore) {
  std::vector<std::pair<std::string, std::string>> group{{"Camera", "b"}, {"Camera", "a"}, {"Apps", "z"}};
  list_orders::sort_access_entries(group, [](const auto& e) { return e.first; }, [](const auto& e) { return e.second; });
  EXPECT_EQ(group.front(), (std::pair<std::string, std::string>{"Apps", "z"}));
  EXPECT_EQ(group.back(), (std::pair<std::string, std::string>{"Camera", "b"}));
}

TEST(ListOrdersTest, BuiltInOutputComesFirstWhateverItsName) {
  struct Out {
    std::string name;
    bool built_in;
    bool present;
  };
  // The sort key begins with negated flags and false sorts first: "Z" leads as built-in, and the
  // "A" that is not present ends up behind "B".
  std::vector<Out> outs{{"A", false, false}, {"Z", true, true}, {"B", false, true}, {"A", false, true}};
  list_orders::sort_outputs(
      outs, [](const Out& o) { return o.built_in; }, [](const Out& o) { return o.present; },
      [](const Out& o) { return o.name; });
  EXPECT_EQ(project(outs, [](const Out& o) { return o.name + (o.present ? "+" : "-"); }),
            (std::vector<std::string>{"Z+", "A+", "B+", "A-"}));
}

TEST(ListOrdersTest, ZonesGoWestToEastThenNorthToSouthThenId) {
  struct Zone {
    std::string id;
    std::int32_t lon;
    std::int32_t lat;
  };
  // Latitude is negated in the key: 10 becomes -10 and -50'000'000 becomes 50'000'000, so "South"
  // follows both "Same" zones at longitude 0.
  std::vector<Zone> zones{{"Europe/Paris", 2'333'333, 48'866'667},
                          {"B/Same", 0, 10},
                          {"A/Same", 0, 10},
                          {"South", 0, -50'000'000},
                          {"America/Far_West", -150'000'000, -80'000'000}};
  list_orders::sort_zones(
      zones, [](const Zone& z) { return z.lon; }, [](const Zone& z) { return z.lat; },
      [](const Zone& z) { return z.id; });
  EXPECT_EQ(project(zones, [](const Zone& z) { return z.id; }),
            (std::vector<std::string>{"America/Far_West", "A/Same", "B/Same", "South", "Europe/Paris"}));
  EXPECT_EQ(list_orders::to_micro_degrees(48.8666665), 48'866'667);
  EXPECT_EQ(list_orders::to_micro_degrees(-0.0000004), 0);
  // 1e9 degrees would be 1e15 micro-degrees, past the 32-bit range, so the result stops at the
  // maximum.
  EXPECT_EQ(list_orders::to_micro_degrees(1e9), INT32_MAX);
}

}  // namespace list_orders_test
