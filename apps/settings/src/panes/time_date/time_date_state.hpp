#pragma once
// What the Time & Date pane is built from, read once per construction: the current zone, automatic
// time, the clock format, the time service's synchronization report, the zones the system accepts
// and those of them that tzdata places on the map. Loading never fails; each source that cannot be
// read falls back on its own.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "os_actions/time.hpp"
#include "records/locale.hpp"

namespace panes::time_date {

inline constexpr std::string_view kFallbackZone = "Europe/Amsterdam";

// One zone of the map: its identifier, the two halves of it for the caption, and where it lies
// (micro-degrees north and east).
struct ZoneEntry {
  std::string zone;
  std::string region;
  std::string city;
  std::int32_t latitude = 0;
  std::int32_t longitude = 0;
  friend bool operator==(const ZoneEntry&, const ZoneEntry&) = default;
};

struct TimeDateState {
  std::string placeholder_zone;
  std::vector<std::string> zones;
  std::vector<ZoneEntry> zone_table;
  std::string current_zone;
  os_actions::time::TimeSyncStatus status;
  // The clock text and the synchronization row read these two...
  bool clock_24h = true;
  // None when the time service did not say: the switch is then drawn as not read, neither on nor
  // off.
  std::optional<bool> automatic_time;
  // ...and the toggles start from these (equal after loading; off while automatic time is unknown).
  bool toggle_clock_24h = true;
  bool toggle_automatic_time = false;
  // Why the time service could not be read; the zone and automatic time are then the fallback
  // ones (or, once the pane has read them, the last ones read).
  std::optional<std::string> read_failure;
};

// A new reading over the one shown: a reading the service did not answer keeps what was last
// read from it (zone, zone list, automatic time, synchronization) with the failure, and takes
// only what is read without it (the clock format). Any other reading replaces the shown one.
[[nodiscard]] TimeDateState keep_last_when_unread(const TimeDateState& shown, TimeDateState fresh);

// Where loading reads from; tests hand in their own.
struct LoadSources {
  std::function<std::expected<os_actions::time::TimeSyncStatus, std::string>()> status = [] {
    return os_actions::time::get_time_sync_status();
  };
  std::function<std::expected<bool, std::string>()> ntp = [] { return os_actions::time::get_ntp(); };
  std::function<std::expected<std::vector<std::string>, std::string>()> zones = [] {
    return os_actions::time::list_timezones();
  };
  std::function<settings_app::Locale()> locale = [] { return settings_app::load_locale(); };
  std::filesystem::path etc_timezone = "/etc/timezone";
  std::filesystem::path localtime = "/etc/localtime";
  os_actions::time::ZoneTables tables;
};

[[nodiscard]] TimeDateState load_state(const LoadSources& sources = {});

// The same sources with the time service left out (it reports nothing): the zone list comes
// straight from the tables, which needs no service that could hang.
[[nodiscard]] LoadSources without_service(LoadSources sources);

// What loading gives when nothing at all could be read: automatic time unknown, a 24-hour clock
// and the fallback zone as the only one offered.
[[nodiscard]] TimeDateState unanswered_state();

// The zone the system files name, or the fallback zone.
[[nodiscard]] std::string configured_zone_or_fallback(const std::filesystem::path& etc_timezone,
                                                      const std::filesystem::path& localtime);

// The map's table: the zones of zone1970.tab (zone.tab when that cannot be read) that are among
// `names`, west to east, then north to south, then by identifier. Empty without a table.
[[nodiscard]] std::vector<ZoneEntry> read_zone_tab(const std::vector<std::string>& names,
                                                   const os_actions::time::ZoneTables& tables = {});

// The table's entries from its text (comment and blank lines skipped), in the map's order.
[[nodiscard]] std::vector<ZoneEntry> zone_tab_entries(const std::set<std::string, std::less<>>& known,
                                                      std::string_view text);

// One line of a zone table: "CC<tab>±DDMM±DDDMM<tab>Area/City[<tab>...]". No entry for a zone not
// in `known`, one already in `taken` (the first line wins, even when its coordinates are bad),
// unreadable coordinates, or an identifier without "/".
[[nodiscard]] std::optional<ZoneEntry> parse_zone_tab_line(const std::set<std::string, std::less<>>& known,
                                                           std::set<std::string, std::less<>>& taken,
                                                           std::string_view line);

// One ISO 6709 coordinate (sign, 2 or 3 degree digits, minutes, optional seconds) in degrees.
[[nodiscard]] std::optional<double> parse_coordinate(std::string_view text, std::size_t degree_digits, int limit);

}  // namespace panes::time_date
