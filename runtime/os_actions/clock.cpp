#include "os_actions/clock.hpp"

#include <array>
#include <ctime>

#include <fmt/format.h>

namespace os_actions::time {
namespace {

constexpr std::array<const char*, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};
constexpr std::array<const char*, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                 "July",    "August",   "September", "October", "November", "December"};

std::expected<std::tm, std::string> local_parts(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm parts{};
  if (::localtime_r(&t, &parts) == nullptr) return std::unexpected(std::string("the local time cannot be read"));
  return parts;
}

}  // namespace

std::expected<std::string, std::string> clock_text(std::chrono::system_clock::time_point at, bool h24) {
  auto parts = local_parts(at);
  if (!parts) return std::unexpected(parts.error());
  if (h24) return fmt::format("{:02}:{:02}", parts->tm_hour, parts->tm_min);
  const int hour = parts->tm_hour % 12 == 0 ? 12 : parts->tm_hour % 12;
  return fmt::format("{}:{:02} {}", hour, parts->tm_min, parts->tm_hour < 12 ? "AM" : "PM");
}

std::expected<std::string, std::string> date_text(std::chrono::system_clock::time_point at) {
  auto parts = local_parts(at);
  if (!parts) return std::unexpected(parts.error());
  if (parts->tm_wday < 0 || parts->tm_wday > 6 || parts->tm_mon < 0 || parts->tm_mon > 11) {
    return std::unexpected(std::string("the local date is out of range"));
  }
  return fmt::format("{}, {} {} {}", kWeekdays[static_cast<std::size_t>(parts->tm_wday)], parts->tm_mday,
                     kMonths[static_cast<std::size_t>(parts->tm_mon)], parts->tm_year + 1900);
}

std::expected<std::string, std::string> now_clock(bool h24) { return clock_text(std::chrono::system_clock::now(), h24); }
std::expected<std::string, std::string> now_date() { return date_text(std::chrono::system_clock::now()); }

}  // namespace os_actions::time
