#include "zorv_ui/format/bytes.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

namespace zorv_ui::format {

std::string bytes_si(std::uint64_t bytes) {
  constexpr std::array<std::string_view, 7> kUnits = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
  if (bytes < 1000) return fmt::format("{} B", bytes);
  // Work in tenths of the unit with integers so that rounding never shows "1000.0 kB".
  std::size_t unit = 0;
  std::uint64_t divisor = 1;
  while (unit + 1 < kUnits.size() && bytes / divisor >= 1000) {
    divisor *= 1000;
    ++unit;
  }
  // Rounded to the nearest tenth, halves up, without overflowing near the top of the range.
  std::uint64_t whole = bytes / divisor;
  std::uint64_t rest = bytes % divisor;
  std::uint64_t tenths = whole * 10 + (rest * 10 + divisor / 2) / divisor;
  // 999.95 kB and above round to a thousand tenths: that is the next unit.
  if (tenths >= 10000 && unit + 1 < kUnits.size()) {
    ++unit;
    tenths = (tenths + 500) / 1000;
  }
  return fmt::format("{}.{} {}", tenths / 10, tenths % 10, kUnits[unit]);
}

}  // namespace zorv_ui::format
