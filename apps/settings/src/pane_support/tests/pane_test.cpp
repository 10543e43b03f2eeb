/*
 * Holds the catalogue of settings panes against a table written out by hand. One test walks the
 * table and checks each pane's texts, icon, group and keywords, together with the lookups back
 * from id and byte. The others check properties of the catalogue as a whole: lower-case keywords,
 * unique ids, unknown input, group labels and the sidebar order. Adding, moving or renaming a pane
 * therefore means changing the table, the order lists and the first invalid byte together.
 */
#include "pane_support/pane.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using settings_app::Pane;
using settings_app::PaneGroup;

namespace pane_test {

// What one pane is expected to answer. Of the keywords only the first, the last and the number are
// held, so swapping two in the middle goes unnoticed, while adding one needs a new count.
struct PaneCase {
  Pane pane;
  // Matched exactly by the lookup. Most ids join words with an underscore, but "default-apps" has
  // a hyphen.
  std::string_view id;
  std::string_view title;
  std::string_view description;
  // Not unique: 66 and 71 each appear in two rows, so an icon cannot be used to tell panes apart.
  int icon;
  PaneGroup group;
  std::string_view first_keyword;
  std::string_view last_keyword;
  std::size_t keyword_count;
};

constexpr PaneGroup kConn = PaneGroup::Connectivity;
constexpr PaneGroup kDev = PaneGroup::Devices;
constexpr PaneGroup kSys = PaneGroup::System;
constexpr PaneGroup kAcc = PaneGroup::AccountsPermissions;
constexpr PaneGroup kMnt = PaneGroup::Maintenance;

// Rows stand in the order of the enum values, not of the sidebar, and a row's position is also the
// pane's byte. Printers is row 9 here though the sidebar lists it right after row 6; a pane
// inserted in the middle shifts every row below it.
const PaneCase kCases[] = {
    {Pane::Network, "network", "Network", "Wi-Fi, wired connections, and VPN", 7, kConn, "wifi",
     "connection", 9},
    {Pane::Bluetooth, "bluetooth", "Bluetooth", "Pair and manage Bluetooth devices", 8, kConn,
     "pair", "wireless", 7},
    {Pane::DevicesSync, "devices_sync", "Devices & Sync", "Copies, remote access, and server roles",
     71, kDev, "sync", "privacy", 20},
    {Pane::Sound, "sound", "Sound", "Output, input, volume, and system sounds", 89, kDev, "audio",
     "system sounds", 10},
    {Pane::Displays, "displays", "Displays", "Resolution, scale, arrangement, and brightness", 9,
     kDev, "monitor", "external", 9},
    {Pane::MouseKeyboard, "mouse_keyboard", "Mouse & Keyboard",
     "Typing, spelling, input sources, and pointer behaviour", 2, kDev, "pointer", "auto-correct",
     13},
    {Pane::KeyboardShortcuts, "keyboard_shortcuts", "Keyboard Shortcuts",
     "System and workspace keyboard shortcuts", 3, kDev, "shortcuts", "workspace", 7},
    {Pane::TimeDate, "time_date", "Time & Date", "Clock, time zone, and how dates display", 85, kSys,
     "clock", "calendar", 7},
    {Pane::Users, "users", "Users", "Accounts on this device and their roles", 4, kSys, "accounts",
     "roles", 6},
    {Pane::Printers, "printers", "Printers", "Printers, queues, and recent jobs", 5, kDev, "cups",
     "scanner", 6},
    {Pane::Power, "power", "Power", "Battery, power profile, and automatic suspend", 10, kSys,
     "battery", "screen blank", 9},
    {Pane::Appearance, "appearance", "Appearance", "Theme, contrast, motion, and text size", 66,
     kSys, "theme", "color", 10},
    {Pane::Accessibility, "accessibility", "Accessibility",
     "Vision, pointer, typing, and hearing assists", 67, kSys, "a11y", "zoom", 17},
    {Pane::Notifications, "notifications", "Notifications",
     "Banners, previews, sounds, and Do Not Disturb", 73, kSys, "notification", "badge", 12},
    {Pane::DefaultApps, "default-apps", "Apps & Files",
     "Your preferred apps for links and file types", 0, kSys, "default app", "pdf", 7},
    {Pane::Storage, "storage", "Storage", "Apps, data, cache, and synced files", 56, kSys,
     "disk space", "backup", 6},
    {Pane::ExternalAccounts, "external_accounts", "External Accounts",
     "Accounts shared with compatible installed apps", 71, kAcc, "email", "cloud", 10},
    {Pane::AgentModels, "agent_models", "Agent Models",
     "Providers, local models, and the model agents use", 66, kAcc, "agent", "tool calling", 13},
    {Pane::RegionFormats, "region_formats", "Region & Formats",
     "Currency, date, time, and measurement units", 6, kSys, "locale", "imperial", 9},
    {Pane::Permissions, "permissions", "Device Privacy & Security",
     "This device's privacy and security; workspace access is managed per workspace", 11, kAcc,
     "roles", "microphone", 13},
    {Pane::Updates, "updates", "Updates", "Operating-system and firmware updates", 76, kMnt,
     "software", "release", 7},
    {Pane::About, "about", "About", "Device identity and transfer", 70, kMnt, "device", "recovery",
     12},
};

TEST(PaneCatalogue, EveryPaneAnswersItsOwnRow) {
  // Stops the test at once when a pane has no row, since the loop below only visits panes that are
  // in the table.
  ASSERT_EQ(std::size(kCases), settings_app::kPaneCount);
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const PaneCase& c = kCases[i];
    SCOPED_TRACE(std::string(c.id));
    EXPECT_EQ(static_cast<std::size_t>(c.pane), i);
    EXPECT_EQ(settings_app::id(c.pane), c.id);
    EXPECT_EQ(settings_app::title(c.pane), c.title);
    EXPECT_EQ(settings_app::description(c.pane), c.description);
    EXPECT_EQ(settings_app::icon(c.pane), c.icon);
    EXPECT_EQ(settings_app::group(c.pane), c.group);
    const auto keywords = settings_app::keywords(c.pane);
    // Has to be fatal: front and back below need a list that is not empty, and every row expects
    // at least six keywords. A mismatch also ends the test for the rows that follow.
    ASSERT_EQ(keywords.size(), c.keyword_count);
    EXPECT_EQ(keywords.front(), c.first_keyword);
    EXPECT_EQ(keywords.back(), c.last_keyword);
    // The way back from id and byte must land on the same pane. Both lookups return an optional,
    // so an empty answer fails here too.
    EXPECT_EQ(settings_app::pane_from_id(c.id), c.pane);
    EXPECT_EQ(settings_app::pane_from_byte(static_cast<std::uint8_t>(i)), c.pane);
  }
}

// Looks for the letters A to Z only, so digits, spaces and hyphens pass, as in "a11y" and
// "auto-correct".
TEST(PaneCatalogue, KeywordsAreStoredInLowerCase) {
  for (Pane pane : settings_app::sidebar_order()) {
    for (std::string_view keyword : settings_app::keywords(pane)) {
      for (char ch : keyword) EXPECT_FALSE(ch >= 'A' && ch <= 'Z') << keyword;
    }
  }
}

// The set drops repeated ids, so its size falls short when two panes share an id, and equally when
// the sidebar order leaves a pane out or lists one twice in its place.
TEST(PaneCatalogue, IdsAreUnique) {
  std::set<std::string_view> ids;
  for (Pane pane : settings_app::sidebar_order()) ids.insert(settings_app::id(pane));
  EXPECT_EQ(ids.size(), settings_app::kPaneCount);
}

TEST(PaneCatalogue, NoPaneByteAndUnknownIdsAnswerNothing) {
  EXPECT_EQ(settings_app::pane_from_byte(settings_app::kNoPane), std::nullopt);
  // The table ends with About at 21, which makes 22 the first byte that names no pane. It becomes
  // a valid byte as soon as a pane is added.
  EXPECT_EQ(settings_app::pane_from_byte(22), std::nullopt);
  // Here the title is given in place of the id: the lookup does not ignore case. The next line
  // does the same for the separator, as the real id is "default-apps".
  EXPECT_EQ(settings_app::pane_from_id("Network"), std::nullopt);
  EXPECT_EQ(settings_app::pane_from_id("default_apps"), std::nullopt);
  EXPECT_EQ(settings_app::pane_from_id(""), std::nullopt);
}

TEST(PaneCatalogue, SidebarOrderListsEveryPaneOnceInTheFixedOrder) {
  // Enum values in sidebar order. They do not simply count up, because the sidebar goes by group:
  // 9 (Printers) follows 6 with the other devices, while 7 and 8 (Time & Date, Users) come later
  // among the system panes.
  const std::vector<int> expected{0, 1, 2, 3, 4, 5, 6, 9, 11, 12, 13,
                                  14, 15, 10, 7, 8, 18, 16, 17, 19, 20, 21};
  std::vector<int> actual;
  for (Pane pane : settings_app::sidebar_order()) actual.push_back(static_cast<int>(pane));
  EXPECT_EQ(actual, expected);
}

TEST(PaneCatalogue, GroupLabelsComeInGroupOrder) {
  const auto labels = settings_app::group_labels();
  const std::vector<std::string_view> actual(labels.begin(), labels.end());
  EXPECT_EQ(actual, (std::vector<std::string_view>{"Connectivity", "Devices", "System",
                                                   "Accounts & Permissions", "Maintenance"}));
  // The label of a single group must agree with the list above, where this group stands at
  // position 3.
  EXPECT_EQ(settings_app::group_label(PaneGroup::AccountsPermissions), "Accounts & Permissions");
}

TEST(PaneCatalogue, SidebarOrderKeepsEachGroupTogetherAndTheGroupsInOrder) {
  // Listing panes in sidebar order must walk the groups 0..4 without going back, so each pane
  // is in exactly one contiguous run of its group.
  const std::vector<std::vector<std::string_view>> expected{
      {"Network", "Bluetooth"},
      {"Devices & Sync", "Sound", "Displays", "Mouse & Keyboard", "Keyboard Shortcuts", "Printers"},
      {"Appearance", "Accessibility", "Notifications", "Apps & Files", "Storage", "Power",
       "Time & Date", "Users", "Region & Formats"},
      {"External Accounts", "Agent Models", "Device Privacy & Security"},
      {"Updates", "About"},
  };
  // One slot for each group is made up front, because the group's number is used directly as the
  // index below.
  std::vector<std::vector<std::string_view>> actual(settings_app::kGroupCount);
  int last_group = 0;
  for (Pane pane : settings_app::sidebar_order()) {
    const int g = static_cast<int>(settings_app::group(pane));
    // Sorting titles into slots would hide a pane that stands outside its group's run. With
    // Printers after Appearance the slots would still compare equal, but group 1 after group 2
    // fails here.
    EXPECT_GE(g, last_group) << settings_app::id(pane);
    last_group = g;
    actual[g].push_back(settings_app::title(pane));
  }
  EXPECT_EQ(actual, expected);
}

}  // namespace pane_test
