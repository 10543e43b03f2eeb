// The clock and date texts in a given zone at fixed instants: the zone decides the hour and the
// day, daylight-saving time included, and a zone ICU does not know is an error, not UTC.
#include <gtest/gtest.h>

#include "os_actions/clock.hpp"

namespace clock_test {

using os_actions::time::clock_text;
using os_actions::time::date_text;

std::chrono::system_clock::time_point at(std::int64_t unix_seconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds));
}

TEST(ClockText, FollowsTheZoneItIsGiven) {
  struct Case {
    std::int64_t instant;
    const char* zone;
    const char* h24;
    const char* h12;
    const char* date;
  };
  // 2026-12-14 08:55:00 UTC; 2026-07-01 12:00:00 UTC; New York leaves daylight-saving time on
  // 2026-11-01 at 06:00 UTC (02:00 EDT becomes 01:00 EST).
  const Case cases[] = {
      {1797238500, "Europe/Berlin", "09:55", "9:55 AM", "Monday, 14 December 2026"},
      {1797238500, "Asia/Tokyo", "17:55", "5:55 PM", "Monday, 14 December 2026"},
      {1797238500, "America/New_York", "03:55", "3:55 AM", "Monday, 14 December 2026"},
      {1782907200, "America/New_York", "08:00", "8:00 AM", "Wednesday, 1 July 2026"},
      {1793512740, "America/New_York", "01:59", "1:59 AM", "Sunday, 1 November 2026"},
      {1793512800, "America/New_York", "01:00", "1:00 AM", "Sunday, 1 November 2026"},
      {1797206400, "Asia/Tokyo", "09:00", "9:00 AM", "Monday, 14 December 2026"},
      {1797206399, "America/New_York", "18:59", "6:59 PM", "Sunday, 13 December 2026"},
      {1797206400, "UTC", "00:00", "12:00 AM", "Monday, 14 December 2026"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clock_text(at(c.instant), c.zone, true), c.h24) << c.zone << " " << c.instant;
    EXPECT_EQ(clock_text(at(c.instant), c.zone, false), c.h12) << c.zone << " " << c.instant;
    EXPECT_EQ(date_text(at(c.instant), c.zone), c.date) << c.zone << " " << c.instant;
  }
}

TEST(ClockText, UnknownZoneIsAnError) {
  for (const char* zone : {"Mars/Base", "", "Europe/Berlin/Extra"}) {
    EXPECT_FALSE(clock_text(at(1797238500), zone, true)) << zone;
    EXPECT_FALSE(date_text(at(1797238500), zone)) << zone;
  }
}

}  // namespace clock_test
