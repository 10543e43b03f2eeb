/*
 * Answers time zone and NTP questions, and makes the matching changes, by running timedatectl
 * through a runner function. The private run() turns both a program that could not be run and an
 * unsuccessful exit into an error text, and returns stdout otherwise. Status reads pass that
 * output to a parser that goes by line position, so the query arguments and the parser must change
 * together. Zone names come from the zone tables, and a new zone is looked up there before the
 * program is called.
 */
#include "os_actions/timedatectl_time.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.hpp"

namespace os_actions::time {
namespace {

constexpr std::size_t kOutputCap = 64 * 1024;

std::optional<bool> yes_no(std::string_view word) {
  if (word == "yes") return true;
  if (word == "no") return false;
  return std::nullopt;
}

// With --value the output carries no property names, so parse_timedatectl_show tells the values
// apart by position alone: zone, NTP, NTPSynchronized.
const std::vector<std::string> kShow = {"show", "-p", "Timezone", "-p", "NTP", "-p", "NTPSynchronized", "--value"};

}  // namespace

TimeSyncStatus parse_timedatectl_show(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // "UTC\nyes\nno\n" fills three lines and stops. "UTC" without a newline leaves through the break
  // after one. After a final newline start equals text.size(), which substr accepts and turns into
  // an empty line.
  while (start <= text.size() && lines.size() < 3) {
    const auto end = text.find('\n', start);
    lines.push_back(std::string(base::text::trim_ascii(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start), base::text::kBlanksAndCr)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Pads short output with empty strings so that the three indexes below exist; yes_no maps an
  // empty string to nullopt.
  lines.resize(3);
  TimeSyncStatus status;
  if (!lines[0].empty()) status.time_zone = lines[0];
  status.automatic_time = yes_no(lines[1]);
  status.synchronized = yes_no(lines[2]);
  return status;
}

TimedatectlTime::Runner TimedatectlTime::system_runner(std::string program, std::chrono::milliseconds timeout) {
  return [program = std::move(program), timeout](const std::vector<std::string>& args) {
    return bounded_command::run(program, args, std::nullopt, kOutputCap, timeout);
  };
}

TimedatectlTime::TimedatectlTime(Runner runner, ZoneTables tables)
    : m_runner(runner ? std::move(runner) : system_runner()), m_tables(std::move(tables)) {}

std::expected<std::string, std::string> TimedatectlTime::run(const std::vector<std::string>& args) {
  auto out = m_runner(args);
  if (!out) return std::unexpected(fmt::format("timedatectl failed: {}", out.error().text()));
  if (!out->status.success()) {
    // The program's own message is preferred; the exit status stands in when stderr holds nothing
    // but blanks.
    const std::string why = std::string(base::text::trim_ascii(out->stderr_bytes, base::text::kBlanksAndCr));
    return std::unexpected(fmt::format("timedatectl {} failed: {}", args.front(),
                                       why.empty() ? fmt::format("exit status {}", out->status.code) : why));
  }
  return std::move(out->stdout_bytes);
}

std::expected<TimeSyncStatus, std::string> TimedatectlTime::get_time_sync_status() {
  auto out = run(kShow);
  if (!out) return std::unexpected(out.error());
  return parse_timedatectl_show(*out);
}

std::expected<bool, std::string> TimedatectlTime::get_ntp() {
  auto status = get_time_sync_status();
  if (!status) return std::unexpected(status.error());
  // A value other than "yes" or "no" is an error here, so that an unknown state is not taken for
  // NTP being off.
  if (!status->automatic_time) return std::unexpected(std::string("the time service does not report NTP"));
  return *status->automatic_time;
}

std::expected<void, std::string> TimedatectlTime::set_ntp(bool enabled) {
  auto out = run({"set-ntp", enabled ? "true" : "false"});
  if (!out) return std::unexpected(out.error());
  return {};
}

std::expected<std::vector<std::string>, std::string> TimedatectlTime::list_timezones() {
  return read_zone_names(m_tables);
}

std::expected<void, std::string> TimedatectlTime::set_timezone(std::string_view zone) {
  if (!is_plain_zone_name(zone)) return std::unexpected(std::string(kInvalidZoneName));
  auto zones = list_timezones();
  if (!zones) return std::unexpected(zones.error());
  // The binary search needs the names in ascending order, so read_zone_names has to deliver them
  // sorted.
  if (!std::binary_search(zones->begin(), zones->end(), zone)) return std::unexpected(std::string(kUnknownZone));
  auto out = run({"set-timezone", std::string(zone)});
  if (!out) return std::unexpected(out.error());
  return {};
}

bool timedatectl_answers(const TimedatectlTime::Runner& runner) {
  auto out = runner(kShow);
  return out && out->status.success() && parse_timedatectl_show(out->stdout_bytes).time_zone.has_value();
}

}  // namespace os_actions::time
