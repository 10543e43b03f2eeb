#pragma once
// The clock and calendar texts the Time & Date pane shows: read from the system clock in the
// process's local time zone at each call.
#include <chrono>
#include <expected>
#include <string>

namespace os_actions::time {

// "14:05" with the 24-hour clock, "2:05 PM" without.
std::expected<std::string, std::string> now_clock(bool h24);
// "Monday, 14 December 2026".
std::expected<std::string, std::string> now_date();

// The same texts for a given instant (the local time of the process's zone).
std::expected<std::string, std::string> clock_text(std::chrono::system_clock::time_point at, bool h24);
std::expected<std::string, std::string> date_text(std::chrono::system_clock::time_point at);

}  // namespace os_actions::time
