/*
 * Builds the list of applications that can have rules, and turns stored mute, schedule and weekday
 * values into dropdown labels and back. Registry packages, desktop entries and saved rules meet in
 * scan_apps_from, which both listing paths reach through apps_of; they differ in whether the
 * listing is read now or taken from the last one. The label functions round or fall back so that a
 * stored value always has a label, while the parsers accept exact table labels and return nothing
 * otherwise.
 */
#include "panes/notifications/notification_apps.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>


namespace panes::notifications {

namespace {

template <std::size_t N, class Row>
std::vector<std::string> labels_of(const std::array<Row, N>& table) {
  std::vector<std::string> out;
  out.reserve(N);
  for (const auto& row : table) out.emplace_back(row.label);
  return out;
}

// An id already present keeps its first name, so the order of calls decides which source names an
// application.
void insert_new(std::map<std::string, std::string>& by_id, std::string id, std::string name) {
  by_id.try_emplace(std::move(id), std::move(name));
}

}  // namespace

bool valid_package_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxAppIdBytes) return false;
  // Explicit ASCII ranges do not depend on the locale and refuse every byte of a non-ASCII UTF-8
  // character.
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
  });
}

std::vector<AppEntry> registry_apps(const settings_app::installed_apps::Listing& listing) {
  std::vector<AppEntry> out;
  for (const auto& package : listing.packages) {
    const auto& manifest = package.manifest;
    if (!manifest || !manifest->entrypoint.gui_bin()) continue;
    const std::string id = manifest->app_id.empty() ? package.id : manifest->app_id;
    if (!valid_package_id(id)) continue;
    std::string name = manifest->display_name && !manifest->display_name->empty() ? *manifest->display_name
                                                                                  : listing.display_name(id);
    out.push_back({id, std::move(name)});
  }
  return out;
}

std::vector<AppEntry> registry_apps(const std::filesystem::path& root) {
  return registry_apps(settings_app::installed_apps::read_registry(root));
}

std::vector<AppEntry> scan_apps_from(const std::vector<AppEntry>& packages,
                                     const std::vector<desktop_entry::DesktopEntry>& entries, const AppRules& saved,
                                     const RegistryName& registry_name) {
  std::map<std::string, std::string> by_id;
  for (const auto& package : packages) {
    if (valid_package_id(package.id)) insert_new(by_id, package.id, package.name);
  }
  for (const auto& entry : entries) {
    // Helpers and terminal programs post no notifications of their own worth a rule.
    if (!entry.graphical || entry.no_display) continue;
    const std::string& id = entry.app_id ? *entry.app_id : entry.id;
    if (!valid_package_id(id)) continue;
    insert_new(by_id, id, entry.name);
  }
  for (const auto& [id, rule] : saved) {
    (void)rule;
    if (!valid_package_id(id)) continue;
    // An application that was uninstalled keeps its rule's row.
    insert_new(by_id, id, registry_name(id));
  }
  std::vector<AppEntry> out;
  out.reserve(by_id.size());
  for (auto& [id, name] : by_id) out.push_back({id, std::move(name)});
  std::stable_sort(out.begin(), out.end(), [](const AppEntry& a, const AppEntry& b) {
    // Ids are unique here, so comparing them settles equal names and the order does not depend on
    // the sources.
    if (a.name != b.name) return a.name < b.name;
    return a.id < b.id;
  });
  return out;
}

std::vector<AppEntry> apps_of(const settings_app::installed_apps::Listing& listing, const AppRules& saved) {
  return scan_apps_from(registry_apps(listing), listing.entries, saved,
                        [&listing](std::string_view id) { return listing.display_name(id); });
}

std::expected<std::vector<AppEntry>, std::string> scan_installed_apps(const AppRules& saved) {
  auto listing = settings_app::installed_apps::read();
  if (!listing) return std::unexpected(std::move(listing.error()));
  return apps_of(*listing, saved);
}

std::optional<std::vector<AppEntry>> listed_apps(const AppRules& saved) {
  const auto listing = settings_app::installed_apps::last();
  if (!listing) return std::nullopt;
  return apps_of(*listing, saved);
}

// Labels the time left, not the length first chosen, by rounding up to the next table step: a
// 24-hour mute with 7 hours left (25200 s) is over 3600 and within 28800, so it reads "For 8
// hours". Anything longer reads "For 24 hours", and an end that has passed reads "Not muted".
std::string mute_duration_label(std::optional<std::int64_t> muted_until, std::int64_t now) {
  if (!muted_until) return std::string(kNotMuted);
  // Both ends are outside values: a subtraction that would overflow counts as far away.
  std::int64_t remaining = 0;
  if (__builtin_sub_overflow(*muted_until, now, &remaining)) {
    // The subtraction overflows only with operands of opposite sign, so comparing them tells a far
    // future end from a long past one.
    remaining = *muted_until > now ? std::numeric_limits<std::int64_t>::max() : 0;
  }
  if (remaining <= 0) return std::string(kNotMuted);
  if (remaining <= 3600) return std::string(kMuteTable[1].label);
  if (remaining <= 28800) return std::string(kMuteTable[2].label);
  return std::string(kMuteTable[3].label);
}

// "Not muted" gives 0, which is a valid answer and differs from the empty result for an unknown
// label.
std::optional<std::int64_t> mute_seconds(std::string_view label) {
  for (const auto& row : kMuteTable) {
    if (row.label == label) return row.seconds;
  }
  return std::nullopt;
}

// Picks the table time with the smallest gap, so 1300 reads "22:00" (1320, gap 20).
std::string schedule_time_label(std::uint32_t minute) {
  const std::uint32_t m = std::min<std::uint32_t>(minute, 1439);
  const ScheduleTime* best = &kScheduleTimes[0];
  std::uint32_t best_gap = std::numeric_limits<std::uint32_t>::max();
  for (const auto& row : kScheduleTimes) {
    const std::uint32_t gap = row.minute > m ? row.minute - m : m - row.minute;
    // The strict comparison keeps the earlier row on a tie: 1140 is 60 away from both 1080 and
    // 1200 and reads "18:00".
    if (gap < best_gap) {
      best_gap = gap;
      best = &row;
    }
  }
  return std::string(best->label);
}

std::optional<std::uint16_t> parse_schedule_time(std::string_view label) {
  for (const auto& row : kScheduleTimes) {
    if (row.label == label) return row.minute;
  }
  return std::nullopt;
}

std::string weekdays_label(std::uint8_t weekdays) {
  for (const auto& row : kDaySets) {
    if (row.weekdays == weekdays) return std::string(row.label);
  }
  // A set outside the table, such as 0x03, is shown as "Every day", so the label alone does not
  // prove that the stored value is 0.
  return std::string(kDaySets[0].label);
}

std::optional<std::uint8_t> parse_weekdays(std::string_view label) {
  for (const auto& row : kDaySets) {
    if (row.label == label) return row.weekdays;
  }
  return std::nullopt;
}

std::vector<std::string> mute_options() { return labels_of(kMuteTable); }
std::vector<std::string> schedule_time_options() { return labels_of(kScheduleTimes); }
std::vector<std::string> day_set_options() { return labels_of(kDaySets); }

std::int64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

std::chrono::nanoseconds unix_second_elapsed() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // floor rounds down even before the epoch, so the remainder runs from 0 to just under a second:
  // 12.25 s gives 250 ms.
  const auto into = since - std::chrono::floor<std::chrono::seconds>(since);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(into);
}

}  // namespace panes::notifications
