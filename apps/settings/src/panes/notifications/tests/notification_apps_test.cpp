/*
 * Checks the functions that decide which applications get notification rules and how times, days
 * and mutes are turned into labels. Inputs are passed in directly: desktop entries, saved rules, a
 * name lookup and the current time, so the results do not depend on what is installed or on the
 * clock. Only the launcher package test touches the disk, in a temporary folder that it fills,
 * reads and removes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "panes/notifications/notification_apps.hpp"

namespace notification_apps_test {

namespace fs = std::filesystem;
namespace n = panes::notifications;
using desktop_entry::DesktopEntry;

// Makes an entry that the scan accepts when its id is valid. Tests then change a single flag to
// get one that must be left out.
DesktopEntry entry(std::string id, std::string name, std::optional<std::string> app_id = std::nullopt) {
  DesktopEntry e;
  e.id = std::move(id);
  e.name = std::move(name);
  e.app_id = std::move(app_id);
  e.graphical = true;
  return e;
}

TEST(NotificationApps, PackageIdCheck) {
  // The length limit is checked on both sides: 160 characters pass and 161 do not.
  const std::pair<std::string, bool> cases[] = {
      {"", false},
      {std::string(161, 'a'), false},
      {std::string(160, 'a'), true},
      {"org.example.Mail-2_x", true},
      {"has space", false},
      {"slash/x", false},
      {"ümlaut", false},
  };
  for (const auto& [id, ok] : cases) EXPECT_EQ(n::valid_package_id(id), ok) << id;
}

TEST(NotificationApps, ScanKeepsFirstNameSortsByteWiseAndKeepsRulesOfRemovedApps) {
  auto hidden = entry("helper", "Helper");
  hidden.no_display = true;
  auto terminal = entry("top", "Top");
  terminal.graphical = false;
  const std::vector<DesktopEntry> entries{entry("b-mail", "Mail"), entry("a-mail", "Mail"),
                                          entry("flat", "Flat", "org.flat.App"), entry("bad id", "Bad"),
                                          entry("zed", "alpha"), hidden, terminal};
  n::AppRules saved;
  saved["org.gone.old-notes"] = {};
  saved["a-mail"] = {};
  saved["bad id"] = {};
  // The registry names what it knows; an uninstalled id it does not know is its own name.
  const auto registry_name = [](std::string_view id) {
    return id == "org.gone.old-notes" ? std::string("Old notes") : std::string(id);
  };
  const auto apps = n::scan_apps_from({}, entries, saved, registry_name);
  // Names sort by byte value, so "alpha" comes after "Old notes", as capitals precede small
  // letters. The two "Mail" entries are ordered by id. The app_id replaces the entry id "flat",
  // "a-mail" is listed once although it is also in the saved rules, and "bad id" is dropped from
  // both sources.
  const std::vector<n::AppEntry> expected{{"org.flat.App", "Flat"},
                                          {"a-mail", "Mail"},
                                          {"b-mail", "Mail"},
                                          {"org.gone.old-notes", "Old notes"},
                                          {"zed", "alpha"}};
  EXPECT_EQ(apps, expected);
}

TEST(NotificationApps, LauncherPackagesComeFirstAndOnlyGraphicalOnesCount) {
  // The process id in the name keeps test runs going on at the same time out of each other's
  // folder.
  const fs::path root = fs::temp_directory_path() / ("notification-apps-registry-" + std::to_string(::getpid()));
  const auto package = [&](const std::string& id, const std::string& manifest) {
    fs::create_directories(root / id);
    // The temporary stream closes at the end of the statement, so the manifest is completely
    // written before the registry is read.
    std::ofstream(root / id / "manifest.toml") << manifest;
  };
  package("org.ex.Mail", "app_id = \"org.ex.Mail\"\ndisplay_name = \"Launcher Mail\"\n[entrypoint]\ngui = \"bin/mail\"\n");
  package("org.ex.Daemon", "app_id = \"org.ex.Daemon\"\n");  // no graphical executable
  package("org.ex.Broken", "app_id = [");
  package("org.ex.Plain", "[entrypoint]\ngui = \"bin/plain\"\n");  // the package id and name stand in
  const auto packages = n::registry_apps(root);
  const std::vector<n::AppEntry> expected_packages{{"org.ex.Mail", "Launcher Mail"}, {"org.ex.Plain", "org.ex.Plain"}};
  EXPECT_EQ(packages, expected_packages);
  const auto apps = n::scan_apps_from(packages, {entry("org.ex.Mail", "Desktop Mail"), entry("other", "Other")},
                                      {}, [](std::string_view id) { return std::string(id); });
  // The package name wins over "Desktop Mail" for the shared id. "Other" precedes "org.ex.Plain"
  // because a capital O sorts before a small one.
  const std::vector<n::AppEntry> expected{
      {"org.ex.Mail", "Launcher Mail"}, {"other", "Other"}, {"org.ex.Plain", "org.ex.Plain"}};
  EXPECT_EQ(apps, expected);
  fs::remove_all(root);
}

TEST(NotificationApps, MuteLabelsByRemainingTime) {
  const std::int64_t t = 1'000'000;
  // The label is the shortest duration that covers the time left: 3600 seconds still read as one
  // hour, 3601 as eight. A mute that ends exactly now is already over.
  const std::pair<std::optional<std::int64_t>, std::string_view> cases[] = {
      {std::nullopt, "Not muted"},  {t, "Not muted"},           {t - 5, "Not muted"},
      {t + 1, "For 1 hour"},        {t + 3600, "For 1 hour"},   {t + 3601, "For 8 hours"},
      {t + 28800, "For 8 hours"},   {t + 28801, "For 24 hours"}, {INT64_MAX, "For 24 hours"},
  };
  for (const auto& [until, label] : cases) EXPECT_EQ(n::mute_duration_label(until, t), label);
  // The difference between these two values does not fit into 64 bits, so the end has to be
  // compared with the current time before anything is subtracted.
  EXPECT_EQ(n::mute_duration_label(INT64_MIN, INT64_MAX), "Not muted");
  EXPECT_EQ(n::mute_seconds("For 8 hours"), 28800);
  EXPECT_FALSE(n::mute_seconds("for 8 hours"));
}

TEST(NotificationApps, ScheduleAndDayLabels) {
  // Each expected label lies at or before its minute: 30 gives "00:00", and 5000, beyond the end
  // of the day, gives the last label.
  const std::pair<std::uint32_t, std::string_view> times[] = {
      {1140, "18:00"}, {30, "00:00"}, {1439, "23:00"}, {5000, "23:00"}, {420, "07:00"}, {1320, "22:00"}};
  for (const auto& [minute, label] : times) EXPECT_EQ(n::schedule_time_label(minute), label) << minute;
  EXPECT_EQ(n::parse_schedule_time("23:00"), 1380);
  EXPECT_FALSE(n::parse_schedule_time("23:30"));
  // Bits 5 and 6 make up the weekend and bits 0 to 4 the weekdays; 0x1F and 0x60 together give
  // 0x7F, every day.
  EXPECT_EQ(n::weekdays_label(0x60), "Weekends");
  EXPECT_EQ(n::weekdays_label(0x7F), "Every day");
  EXPECT_EQ(n::parse_weekdays("Weekdays"), 0x1F);
  EXPECT_FALSE(n::parse_weekdays("weekdays"));
}

}  // namespace notification_apps_test
