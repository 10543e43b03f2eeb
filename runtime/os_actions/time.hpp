#pragma once
// Time and time zones: automatic time (NTP), the zone list and the current zone.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim_device/device.hpp"

namespace os_actions::time {

// What the time service reports; each field is absent when the service does not say.
struct TimeSyncStatus {
  std::optional<std::string> time_zone;
  std::optional<std::string> source;
  std::optional<bool> automatic_time;
  std::optional<bool> synchronized;
};

// The tzdata tables the zone list comes from.
struct ZoneTables {
  std::filesystem::path zone1970 = "/usr/share/zoneinfo/zone1970.tab";
  std::filesystem::path zone = "/usr/share/zoneinfo/zone.tab";
};

class TimeService {
 public:
  virtual ~TimeService() = default;
  virtual std::expected<TimeSyncStatus, std::string> get_time_sync_status() = 0;
  virtual std::expected<bool, std::string> get_ntp() = 0;
  virtual std::expected<void, std::string> set_ntp(bool enabled) = 0;
  // Zone identifiers the system accepts, sorted in byte order, without duplicates.
  virtual std::expected<std::vector<std::string>, std::string> list_timezones() = 0;
  // Refuses names that are not plain zone identifiers or not in list_timezones before changing
  // anything.
  virtual std::expected<void, std::string> set_timezone(std::string_view zone) = 0;
};

// The simulated device's clock: the zone and NTP switch live in its "time" section; the zone
// list comes from the machine's tzdata tables. Without a device, the one the environment names.
class SimulatedTime final : public TimeService {
 public:
  explicit SimulatedTime(std::optional<sim_device::Device> device = std::nullopt, ZoneTables tables = {});
  std::expected<TimeSyncStatus, std::string> get_time_sync_status() override;
  std::expected<bool, std::string> get_ntp() override;
  std::expected<void, std::string> set_ntp(bool enabled) override;
  std::expected<std::vector<std::string>, std::string> list_timezones() override;
  std::expected<void, std::string> set_timezone(std::string_view zone) override;

 private:
  std::optional<sim_device::Device> m_device;
  ZoneTables m_tables;
};

// The process's time backend (simulated until another is installed; nullptr restores it).
std::shared_ptr<TimeService> backend();
void install(std::shared_ptr<TimeService> backend);

// The calls of the current backend.
std::expected<TimeSyncStatus, std::string> get_time_sync_status();
std::expected<bool, std::string> get_ntp();
std::expected<void, std::string> set_ntp(bool enabled);
std::expected<std::vector<std::string>, std::string> list_timezones();
std::expected<void, std::string> set_timezone(std::string_view zone);

// Error texts.
inline constexpr std::string_view kInvalidZoneName = "invalid time zone name";
inline constexpr std::string_view kUnknownZone = "unknown time zone";
inline constexpr std::string_view kNoZoneTables = "time zone tables are unavailable";

// True for a zone identifier that is safe to use as a path below the zoneinfo folder: relative,
// components of letters, digits, "_", "-", "+" and "." that are neither empty nor "." or "..".
bool is_plain_zone_name(std::string_view zone);

// Zone identifiers (third column) of a tzdata table's text; comment, blank and malformed lines
// and identifiers that are not plain names are skipped.
std::vector<std::string> parse_zone_table(std::string_view text);

// Zones tzdata ships that no table names, because they belong to no country: "UTC" (the fallback
// a request without a zone asks for) and the "Etc/" zones. A system's time service offers them.
inline constexpr std::array<std::string_view, 36> kZonesOfNoCountry = {
    "UTC", "Etc/GMT", "Etc/GMT+0", "Etc/GMT+1", "Etc/GMT+10", "Etc/GMT+11", "Etc/GMT+12", "Etc/GMT+2",
    "Etc/GMT+3", "Etc/GMT+4", "Etc/GMT+5", "Etc/GMT+6", "Etc/GMT+7", "Etc/GMT+8", "Etc/GMT+9", "Etc/GMT-0",
    "Etc/GMT-1", "Etc/GMT-10", "Etc/GMT-11", "Etc/GMT-12", "Etc/GMT-13", "Etc/GMT-14", "Etc/GMT-2",
    "Etc/GMT-3", "Etc/GMT-4", "Etc/GMT-5", "Etc/GMT-6", "Etc/GMT-7", "Etc/GMT-8", "Etc/GMT-9", "Etc/GMT0",
    "Etc/Greenwich", "Etc/UCT", "Etc/UTC", "Etc/Universal", "Etc/Zulu",
};

// The zones of zone1970.tab together with those of zone.tab (which keeps older names such as
// Europe/Amsterdam that the selector still offers) and kZonesOfNoCountry, sorted and unique.
// Fails when neither table can be read.
std::expected<std::vector<std::string>, std::string> read_zone_names(const ZoneTables& tables);

// The zone the system files name: "/etc/timezone" trimmed when not empty, else what follows
// "zoneinfo/" in the target of the "/etc/localtime" link (the whole target when it lacks it).
std::optional<std::string> read_configured_zone(
    const std::filesystem::path& etc_timezone = "/etc/timezone",
    const std::filesystem::path& localtime = "/etc/localtime");

}  // namespace os_actions::time
