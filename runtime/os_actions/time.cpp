/*
 * Implements the time backend for the simulated device and the parsing of time zone names that it
 * relies on. The free functions at the end forward to the backend held in a process-wide slot,
 * which falls back to SimulatedTime. Clock settings are read from and written to the device's
 * "time" section, while zone names come from the machine's tzdata tables. A zone change passes a
 * form check and a lookup in the sorted list before the device is touched.
 */
#include "os_actions/time.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/small_file.hpp"
#include "base/text.hpp"
#include "os_actions/backend_slot.hpp"
#include "sim_device/access.hpp"

namespace os_actions::time {
namespace {

namespace fs = std::filesystem;
using sim_device::Json;

constexpr const char* kSection = "time";
// Applies to the whole name including its slashes, not to each component.
constexpr size_t kMaxZoneName = 255;
// The zone tables are some tens of kilobytes and /etc/timezone one line; far more is not theirs.
constexpr std::size_t kMaxZoneFileBytes = 1024 * 1024;

// The slot is allocated once and deliberately not destroyed, so calls made while the process shuts
// down still find it.
BackendSlot<TimeService>& slot() {
  static auto& s = *new BackendSlot<TimeService>([] { return std::make_shared<SimulatedTime>(); });
  return s;
}

// Spelled out as ASCII ranges so that the result doesn't depend on the locale. The slash is left
// out because is_plain_zone_name splits on it first.
bool zone_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '+' || c == '.';
}

}  // namespace

// Checks the name one component at a time. "Etc/GMT+1" gives "Etc" and "GMT+1" and passes; "/etc",
// "a//b" and "a/" each yield an empty component and fail, and "../x" fails on "..".
bool is_plain_zone_name(std::string_view zone) {
  if (zone.empty() || zone.size() > kMaxZoneName) return false;
  size_t start = 0;
  while (true) {
    size_t slash = zone.find('/', start);
    std::string_view part = zone.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (!std::all_of(part.begin(), part.end(), zone_char)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::vector<std::string> parse_zone_table(std::string_view text) {
  std::vector<std::string> zones;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    // Moves on before any of the checks below, so a skipped line can't stall the loop.
    pos = end == std::string_view::npos ? text.size() : end + 1;
    if (line.starts_with('#') || base::text::is_blank_ascii(line)) continue;
    size_t t1 = line.find('\t');
    if (t1 == std::string_view::npos) continue;
    size_t t2 = line.find('\t', t1 + 1);
    if (t2 == std::string_view::npos) continue;
    size_t t3 = line.find('\t', t2 + 1);
    // For "NL\t+5222+00454\tEurope/Amsterdam" the tabs are at 2 and 14 and there is no third, so
    // the zone is the rest of the line. A third tab would end it before the comments column.
    std::string_view zone = base::text::trim_ascii(line.substr(t2 + 1, t3 == std::string_view::npos ? std::string_view::npos : t3 - t2 - 1));
    if (is_plain_zone_name(zone)) zones.emplace_back(zone);
  }
  return zones;
}

std::expected<std::vector<std::string>, std::string> read_zone_names(const ZoneTables& tables) {
  std::vector<std::string> zones;
  bool any = false;
  for (const fs::path* table : {&tables.zone1970, &tables.zone}) {
    auto text = base::read_small_file(*table, kMaxZoneFileBytes);
    // One unreadable table is tolerated, since the other may still supply the list.
    if (!text) continue;
    any = true;
    auto found = parse_zone_table(*text);
    zones.insert(zones.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  if (!any) return std::unexpected(std::string(kNoZoneTables));
  // Added only after the check above; otherwise these fixed names would hide that no table could
  // be read.
  zones.insert(zones.end(), kZonesOfNoCountry.begin(), kZonesOfNoCountry.end());
  // Sorting has to come first because unique removes only neighbouring duplicates, and
  // set_timezone searches the result with binary_search.
  std::sort(zones.begin(), zones.end());
  zones.erase(std::unique(zones.begin(), zones.end()), zones.end());
  return zones;
}

std::optional<std::string> read_configured_zone(const fs::path& etc_timezone, const fs::path& localtime) {
  if (auto text = base::read_small_file(etc_timezone, kMaxZoneFileBytes)) {
    std::string_view zone = base::text::trim_ascii(*text);
    if (!zone.empty()) return std::string(zone);
  }
  std::error_code ec;
  fs::path target = fs::read_symlink(localtime, ec);
  // A missing file and a regular file that is not a link both end here, with no zone reported.
  if (ec) return std::nullopt;
  std::string s = target.string();
  constexpr std::string_view marker = "zoneinfo/";
  // A target of "../usr/share/zoneinfo/Europe/Berlin" gives "Europe/Berlin".
  if (size_t at = s.find(marker); at != std::string::npos) return s.substr(at + marker.size());
  return s;
}

SimulatedTime::SimulatedTime(std::optional<sim_device::Device> device, ZoneTables tables)
    : m_device(std::move(device)), m_tables(std::move(tables)) {}

std::expected<TimeSyncStatus, std::string> SimulatedTime::get_time_sync_status() {
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  auto section = device->section(kSection);
  if (!section) return std::unexpected(section.error());
  return sim_device::guarded([&]() -> std::expected<TimeSyncStatus, std::string> {
    return TimeSyncStatus{
        .time_zone = sim_device::optional_member<std::string>(*section, "timezone"),
        .source = sim_device::optional_member<std::string>(*section, "source"),
        .automatic_time = sim_device::optional_member<bool>(*section, "ntp"),
        .synchronized = sim_device::optional_member<bool>(*section, "synchronized"),
    };
  });
}

std::expected<bool, std::string> SimulatedTime::get_ntp() {
  auto status = get_time_sync_status();
  if (!status) return std::unexpected(status.error());
  // A missing setting is an error here, so callers don't take it for switched off.
  if (!status->automatic_time) return std::unexpected(std::string("automatic time is not reported"));
  return *status->automatic_time;
}

std::expected<void, std::string> SimulatedTime::set_ntp(bool enabled) {
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  return device->update(kSection, [&](Json& s) -> std::expected<void, std::string> {
    s["ntp"] = enabled;
    // A simulated clock under NTP is synchronised at once; a manual one is not synchronised.
    s["synchronized"] = enabled;
    return {};
  });
}

std::expected<std::vector<std::string>, std::string> SimulatedTime::list_timezones() {
  return read_zone_names(m_tables);
}

std::expected<void, std::string> SimulatedTime::set_timezone(std::string_view zone) {
  // The name becomes a path below the zoneinfo folder on a real system, so it is checked for its
  // form before anything else, and then against the zones the system ships.
  if (!is_plain_zone_name(zone)) return std::unexpected(std::string(kInvalidZoneName));
  // Loaded before the device is looked up, so a bad name is reported even when there is no device.
  // "Mars/Base" has a valid form and is refused as unknown, while "../x" has already failed as
  // invalid.
  auto zones = list_timezones();
  if (!zones) return std::unexpected(zones.error());
  if (!std::binary_search(zones->begin(), zones->end(), zone)) return std::unexpected(std::string(kUnknownZone));
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  return device->update(kSection, [&](Json& s) -> std::expected<void, std::string> {
    s["timezone"] = std::string(zone);
    return {};
  });
}

std::shared_ptr<TimeService> backend() { return slot().get(); }
void install(std::shared_ptr<TimeService> b) { slot().install(std::move(b)); }

// The temporary shared_ptr returned by backend() lasts until the call ends, so installing another
// backend meanwhile doesn't destroy the one in use. The same holds for the functions below.
std::expected<TimeSyncStatus, std::string> get_time_sync_status() { return backend()->get_time_sync_status(); }
std::expected<bool, std::string> get_ntp() { return backend()->get_ntp(); }
std::expected<void, std::string> set_ntp(bool enabled) { return backend()->set_ntp(enabled); }
std::expected<std::vector<std::string>, std::string> list_timezones() { return backend()->list_timezones(); }
std::expected<void, std::string> set_timezone(std::string_view zone) { return backend()->set_timezone(zone); }

}  // namespace os_actions::time
