/*
 * Turns labels and coordinates into values that sort in a fixed way.
 */
#include "lib/list_orders.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <limits>

namespace list_orders {

std::string unicode_lower(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::int32_t to_micro_degrees(double degrees) {
  // NaN would pass both range checks below, and casting it to an integer is undefined.
  if (std::isnan(degrees)) return 0;
  const double micro = std::round(degrees * 1e6);
  // Clamping must come before the cast: 1e9 degrees gives 1e15, far above 2147483647.
  if (micro <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (micro >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(micro);
}

}  // namespace list_orders
