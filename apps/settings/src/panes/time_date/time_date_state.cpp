/*
 * Builds the value the Time & Date pane draws from the time service, the locale, the system's zone
 * files and tzdata's zone table. load_state asks in a fixed order: status, automatic time if
 * status left it open, locale, current zone, zone list, and last the map table, which is filtered
 * by that list. The table's text passes line by line through parse_zone_tab_line and
 * parse_coordinate, where a bad line is dropped without failing the table. The remaining functions
 * cover a service that is left out, fails or has said nothing yet.
 */
#include "panes/time_date/time_date_state.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/small_file.hpp"
#include "base/text.hpp"
#include "lib/list_orders.hpp"
#include "pane_support/readings.hpp"

namespace panes::time_date {
namespace {

namespace fs = std::filesystem;
using ZoneSet = std::set<std::string, std::less<>>;

constexpr int kLatitudeLimit = 90;
constexpr int kLongitudeLimit = 180;
// A zone table is some tens of kilobytes; far more is not one.
constexpr std::size_t kMaxZoneTableBytes = 1024 * 1024;

// Accepts plain digits only, so a sign or a space inside a coordinate gives none. Overflow is not
// checked; the zone table's coordinates pass two or three digits at a time.
std::optional<int> digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string replaced(std::string_view text, char from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == from) {
      out += to;
    } else {
      out += c;
    }
  }
  return out;
}

// Keeps empty fields, so positions stay fixed, and returns at least one field even for an empty
// line. The views point into `line` and must not outlive it.
std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

}  // namespace

std::optional<double> parse_coordinate(std::string_view text, std::size_t degree_digits, int limit) {
  if (text.empty()) return std::nullopt;
  double sign = 0;
  if (text.front() == '+') {
    sign = 1;
  } else if (text.front() == '-') {
    sign = -1;
  } else {
    return std::nullopt;
  }
  const std::string_view body = text.substr(1);
  // The length alone tells whether seconds are present. With two degree digits, "+5230" has a body
  // of 4 and gives 52 + 30/60 = 52.5; a body of 6 carries seconds.
  if (body.size() != degree_digits + 2 && body.size() != degree_digits + 4) return std::nullopt;
  const auto degrees = digits(body.substr(0, degree_digits));
  const auto minutes = digits(body.substr(degree_digits, 2));
  const auto seconds = body.size() == degree_digits + 4 ? digits(body.substr(degree_digits + 2, 2)) : 0;
  if (!degrees || !minutes || !seconds) return std::nullopt;
  if (*degrees > limit || *minutes >= 60 || *seconds >= 60) return std::nullopt;
  const double value = *degrees + *minutes / 60.0 + *seconds / 3600.0;
  // The degree check above lets the limit itself through, so the sum is checked too: "+9001" has
  // 90 degrees but comes to about 90.017 and is refused.
  if (value > limit) return std::nullopt;
  return sign * value;
}

std::optional<ZoneEntry> parse_zone_tab_line(const ZoneSet& known, ZoneSet& taken, std::string_view line) {
  const auto fields = split_tabs(line);
  if (fields.size() < 3) return std::nullopt;
  const std::string_view coordinates = fields[1];
  const std::string_view zone = fields[2];
  if (!known.contains(zone)) return std::nullopt;
  // The zone is marked as taken before its coordinates are read, which is what makes the first
  // line win even when it yields no entry.
  if (!taken.emplace(zone).second) return std::nullopt;

  if (coordinates.empty()) return std::nullopt;
  // The search starts at 1 to pass over the latitude's own sign. "+5230+00454" splits at 5 into
  // "+5230" and "+00454", which gives 52.5 north and 4.9 east.
  const std::size_t split = coordinates.find_first_of("+-", 1);
  if (split == std::string_view::npos) return std::nullopt;
  const auto latitude = parse_coordinate(coordinates.substr(0, split), 2, kLatitudeLimit);
  const auto longitude = parse_coordinate(coordinates.substr(split), 3, kLongitudeLimit);
  if (!latitude || !longitude) return std::nullopt;

  const std::size_t slash = zone.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // Only the first slash separates region from city: "America/Argentina/Buenos_Aires" gives the
  // region "America" and the city "Argentina · Buenos Aires".
  std::string city = replaced(replaced(zone.substr(slash + 1), '_', " "), '/', " \u00B7 ");
  return ZoneEntry{.zone = std::string(zone),
                   .region = replaced(zone.substr(0, slash), '_', " "),
                   .city = std::move(city),
                   .latitude = list_orders::to_micro_degrees(*latitude),
                   .longitude = list_orders::to_micro_degrees(*longitude)};
}

std::vector<ZoneEntry> zone_tab_entries(const ZoneSet& known, std::string_view text) {
  std::vector<ZoneEntry> entries;
  ZoneSet taken;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    const std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    // A last line without a newline is still parsed; the position then moves to the end and stops
    // the loop.
    pos = end == std::string_view::npos ? text.size() : end + 1;
    if (line.starts_with('#') || base::text::is_blank_ascii(line)) continue;
    if (auto entry = parse_zone_tab_line(known, taken, line)) entries.push_back(std::move(*entry));
  }
  list_orders::sort_zones(
      entries, [](const ZoneEntry& z) { return z.longitude; }, [](const ZoneEntry& z) { return z.latitude; },
      [](const ZoneEntry& z) -> const std::string& { return z.zone; });
  return entries;
}

std::vector<ZoneEntry> read_zone_tab(const std::vector<std::string>& names, const os_actions::time::ZoneTables& tables) {
  auto text = base::read_small_file(tables.zone1970, kMaxZoneTableBytes);
  // The second table is tried only when the first cannot be read, not when it was read but yielded
  // no entries.
  if (!text) text = base::read_small_file(tables.zone, kMaxZoneTableBytes);
  if (!text) return {};
  return zone_tab_entries(ZoneSet(names.begin(), names.end()), *text);
}

std::string configured_zone_or_fallback(const fs::path& etc_timezone, const fs::path& localtime) {
  if (auto zone = os_actions::time::read_configured_zone(etc_timezone, localtime)) return std::move(*zone);
  return std::string(kFallbackZone);
}

TimeDateState load_state(const LoadSources& sources) {
  TimeDateState state;
  // One reading asks the service once: after a failed status, automatic time would only be asked
  // of the same service again, and after a time-out nothing more is asked of it at all.
  settings_app::ReadsInTurn ask;
  if (auto status = ask(sources.status)) {
    state.status = std::move(*status);
  } else {
    state.read_failure = std::move(status.error());
  }
  std::optional<bool> automatic = state.status.automatic_time;
  // Automatic time is asked for separately only when the status was read but did not say. If this
  // second question fails, the value stays unknown and read_failure stays unset.
  if (!automatic && !state.read_failure) {
    if (auto ntp = ask(sources.ntp)) automatic = *ntp;
  }
  // Not said is not known: drawing it on would claim what the device never reported.
  state.automatic_time = automatic;
  // Without a locale reader the clock format is another reading's.
  if (sources.locale) state.clock_24h = sources.locale().time_format == settings_app::TimeFormat::H24;

  state.current_zone = state.status.time_zone ? *state.status.time_zone
                                              : configured_zone_or_fallback(sources.etc_timezone, sources.localtime);

  // The zones are tzdata's files, not the service's: a service that hung costs neither the
  // selector nor the map.
  if (auto zones = sources.zones()) state.zones = std::move(*zones);
  // An empty name is no zone anyone could pick; the selector then shows its placeholder only.
  if (!state.current_zone.empty() &&
      std::find(state.zones.begin(), state.zones.end(), state.current_zone) == state.zones.end()) {
    // The selector must be able to show the current zone even if the list lacks it or could not be
    // read. Adding it before the table is read also lets the map include it.
    state.zones.push_back(state.current_zone);
    std::sort(state.zones.begin(), state.zones.end());
  }
  state.zone_table = read_zone_tab(state.zones, sources.tables);
  state.placeholder_zone = state.current_zone;
  state.toggle_clock_24h = state.clock_24h;
  state.toggle_automatic_time = state.automatic_time.value_or(false);
  return state;
}

LoadSources without_service(LoadSources sources) {
  sources.status = [] {
    // An empty status counts as an answer, so load_state records no read_failure for the service
    // left out.
    return std::expected<os_actions::time::TimeSyncStatus, std::string>(os_actions::time::TimeSyncStatus{});
  };
  sources.ntp = [] { return std::expected<bool, std::string>(std::unexpected(std::string("not asked"))); };
  // The lambda holds its own copy of the tables, so it does not depend on the lifetime of
  // `sources`.
  sources.zones = [tables = sources.tables] { return os_actions::time::read_zone_names(tables); };
  return sources;
}

TimeDateState keep_last_when_unread(const TimeDateState& shown, TimeDateState fresh) {
  if (!fresh.read_failure) return fresh;
  TimeDateState kept = shown;
  // Only the failure and the clock format come from the new reading. The clock's toggle value
  // moves along with clock_24h so that the two stay equal.
  kept.read_failure = std::move(fresh.read_failure);
  kept.clock_24h = fresh.clock_24h;
  kept.toggle_clock_24h = fresh.toggle_clock_24h;
  return kept;
}

TimeDateState unanswered_state() {
  TimeDateState state;
  state.current_zone = std::string(kFallbackZone);
  state.placeholder_zone = state.current_zone;
  // The zone list holds the current zone here as it does after load_state; the other fields keep
  // their member defaults, so the map has no entries.
  state.zones = {state.current_zone};
  return state;
}

}  // namespace panes::time_date
