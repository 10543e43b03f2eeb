#include "zorv_ui/format/bytes.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

namespace zorv_ui::format {
namespace {

// One decimal place in the largest unit that keeps the whole part below `base`. Works in tenths
// of the unit with integers, so rounding never shows "1000.0 kB" or "1024.0 KiB".
std::string with_units(std::uint64_t bytes, std::uint64_t base, const std::array<std::string_view, 7>& units) {
  if (bytes < base) return fmt::format("{} B", bytes);
  std::size_t unit = 0;
  std::uint64_t divisor = 1;
  while (unit + 1 < units.size() && bytes / divisor >= base) {
    divisor *= base;
    ++unit;
  }
  // Rounded to the nearest tenth, halves up; rest * 10 stays below 2^64 for both bases, since the
  // largest divisor is 10^18 or 2^60.
  std::uint64_t whole = bytes / divisor;
  std::uint64_t rest = bytes % divisor;
  std::uint64_t tenths = whole * 10 + (rest * 10 + divisor / 2) / divisor;
  // A value that rounds up to `base` units is one of the next unit.
  if (tenths >= base * 10 && unit + 1 < units.size()) {
    ++unit;
    tenths = (tenths + base / 2) / base;
  }
  return fmt::format("{}.{} {}", tenths / 10, tenths % 10, units[unit]);
}

}  // namespace

std::string bytes_si(std::uint64_t bytes) {
  return with_units(bytes, 1000, {"B", "kB", "MB", "GB", "TB", "PB", "EB"});
}

std::string bytes(std::uint64_t bytes) {
  return with_units(bytes, 1024, {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"});
}

}  // namespace zorv_ui::format
