#pragma once
// The clock and calendar texts the Time & Date pane (and the About pane) show: the system clock
// read in a given IANA time zone, formatted through ICU, so that the text follows the device's
// zone rather than the zone the process happens to run in.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace os_actions::time {

// "14:05" with the 24-hour clock, "2:05 PM" without; an error for a zone ICU does not know.
std::expected<std::string, std::string> now_clock(std::string_view zone, bool h24);
// "Monday, 14 December 2026".
std::expected<std::string, std::string> now_date(std::string_view zone);

// The same texts for a given instant.
std::expected<std::string, std::string> clock_text(std::chrono::system_clock::time_point at, std::string_view zone,
                                                   bool h24);
std::expected<std::string, std::string> date_text(std::chrono::system_clock::time_point at, std::string_view zone);

}  // namespace os_actions::time
