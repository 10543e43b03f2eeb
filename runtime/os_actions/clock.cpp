/*
 * Turns an instant into English clock or date text for a named time zone. The public functions
 * differ only in the pattern they pass and in whether the instant is given or read from the system
 * clock. Both paths end in format_in, which checks the zone, formats through ICU and returns UTF-8
 * text or an error message.
 */
#include "os_actions/clock.hpp"

#include <memory>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace os_actions::time {
namespace {

// "HH" pads and counts from 00, "h" does neither: five past midnight is "00:05" here and "12:05
// AM" with the pattern below.
constexpr const char* kClock24 = "HH:mm";
constexpr const char* kClock12 = "h:mm a";
constexpr const char* kDate = "EEEE, d MMMM y";

std::expected<std::string, std::string> format_in(std::chrono::system_clock::time_point at, std::string_view zone,
                                                  const char* pattern) {
  const icu::UnicodeString id =
      icu::UnicodeString::fromUTF8(icu::StringPiece(zone.data(), static_cast<std::int32_t>(zone.size())));
  std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::createTimeZone(id));
  // ICU answers an unknown identifier with its "unknown" zone (plain UTC) rather than failing.
  if (!tz || *tz == icu::TimeZone::getUnknown()) {
    return std::unexpected(fmt::format("time zone {} is unknown", zone));
  }
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat formatter(icu::UnicodeString(pattern), icu::Locale::getEnglish(), status);
  if (U_FAILURE(status)) return std::unexpected(fmt::format("the date formatter failed: {}", u_errorName(status)));
  // The formatter takes ownership and deletes the zone itself, hence release(): a pointer still
  // held by tz would be freed twice.
  formatter.adoptTimeZone(tz.release());
  // UDate counts milliseconds from the same 1970 epoch as system_clock, so only the unit changes.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  icu::UnicodeString out;
  formatter.format(static_cast<UDate>(ms), out);
  std::string text;
  out.toUTF8String(text);
  return text;
}

}  // namespace

std::expected<std::string, std::string> clock_text(std::chrono::system_clock::time_point at, std::string_view zone,
                                                   bool h24) {
  return format_in(at, zone, h24 ? kClock24 : kClock12);
}

std::expected<std::string, std::string> date_text(std::chrono::system_clock::time_point at, std::string_view zone) {
  return format_in(at, zone, kDate);
}

std::expected<std::string, std::string> now_clock(std::string_view zone, bool h24) {
  return clock_text(std::chrono::system_clock::now(), zone, h24);
}
std::expected<std::string, std::string> now_date(std::string_view zone) {
  return date_text(std::chrono::system_clock::now(), zone);
}

}  // namespace os_actions::time
