#pragma once
// The applications that get per-application notification rules, and the label tables of the
// pane's dropdowns. Rules are keyed by verified identities only: installed desktop entries and
// rules saved earlier, never a name an application writes into a notification.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop_entry/desktop_entry.hpp"
#include "pane_support/installed_apps.hpp"
#include "settings_store/notification_policy.hpp"

namespace panes::notifications {

using AppRules = std::map<std::string, settings_store::notification_policy::AppNotificationRule>;

struct AppEntry {
  std::string id;
  std::string name;
  friend bool operator==(const AppEntry&, const AppEntry&) = default;
};

inline constexpr std::size_t kMaxAppIdBytes = 160;

struct MuteChoice {
  std::string_view label;
  std::int64_t seconds;
};
inline constexpr std::string_view kNotMuted = "Not muted";
inline constexpr std::array<MuteChoice, 4> kMuteTable{{
    {kNotMuted, 0}, {"For 1 hour", 3600}, {"For 8 hours", 28800}, {"For 24 hours", 86400}}};

struct ScheduleTime {
  std::string_view label;
  std::uint16_t minute;
};
inline constexpr std::array<ScheduleTime, 9> kScheduleTimes{{{"18:00", 1080},
                                                             {"20:00", 1200},
                                                             {"22:00", 1320},
                                                             {"23:00", 1380},
                                                             {"00:00", 0},
                                                             {"06:00", 360},
                                                             {"07:00", 420},
                                                             {"08:00", 480},
                                                             {"09:00", 540}}};

struct DaySet {
  std::string_view label;
  std::uint8_t weekdays;
};
inline constexpr std::array<DaySet, 3> kDaySets{{{"Every day", 0}, {"Weekdays", 0x1F}, {"Weekends", 0x60}}};

// 1 to 160 bytes of ASCII letters, digits, ".", "-" and "_".
[[nodiscard]] bool valid_package_id(std::string_view id);

// The name the launcher's registry gives an id (the id itself when it names nothing).
using RegistryName = std::function<std::string(std::string_view id)>;

// The launcher registry's applications: packages whose manifest reads and declares a graphical
// executable, by the manifest's application id (else the package id) and name.
[[nodiscard]] std::vector<AppEntry> registry_apps(const settings_app::installed_apps::Listing& listing);
[[nodiscard]] std::vector<AppEntry> registry_apps(const std::filesystem::path& root);

// The applications of the launcher registry, the desktop's entries and saved rules.
[[nodiscard]] std::vector<AppEntry> apps_of(const settings_app::installed_apps::Listing& listing,
                                            const AppRules& saved);
// The same, listed now, or why the applications could not be listed: never on the interface
// thread.
[[nodiscard]] std::expected<std::vector<AppEntry>, std::string> scan_installed_apps(const AppRules& saved);
// The same from the last listing a worker made; none before the first came back. Returns at once.
[[nodiscard]] std::optional<std::vector<AppEntry>> listed_apps(const AppRules& saved);
// The same over given sources: registry packages first, then visible graphical entries (by their
// own application id when they declare one), then saved rules named by the registry; the first
// of an id wins; sorted by name, then id, byte by byte.
[[nodiscard]] std::vector<AppEntry> scan_apps_from(const std::vector<AppEntry>& packages,
                                                   const std::vector<desktop_entry::DesktopEntry>& entries,
                                                   const AppRules& saved, const RegistryName& registry_name);

[[nodiscard]] std::string mute_duration_label(std::optional<std::int64_t> muted_until, std::int64_t now);
// The seconds of a mute label; none for a text outside the table.
[[nodiscard]] std::optional<std::int64_t> mute_seconds(std::string_view label);
[[nodiscard]] std::string schedule_time_label(std::uint32_t minute);
[[nodiscard]] std::optional<std::uint16_t> parse_schedule_time(std::string_view label);
[[nodiscard]] std::string weekdays_label(std::uint8_t weekdays);
[[nodiscard]] std::optional<std::uint8_t> parse_weekdays(std::string_view label);

[[nodiscard]] std::vector<std::string> mute_options();
[[nodiscard]] std::vector<std::string> schedule_time_options();
[[nodiscard]] std::vector<std::string> day_set_options();

// Seconds since the Unix epoch; 0 when the clock is before it.
[[nodiscard]] std::int64_t unix_now();
// How far the system clock is into the second `unix_now` counts.
[[nodiscard]] std::chrono::nanoseconds unix_second_elapsed();

}  // namespace panes::notifications
