#include <gtest/gtest.h>

#include "zorv_ui/format/bytes.hpp"

namespace {

TEST(BytesSi, WritesDecimalUnitsWithOneDecimalRoundedAtTheBoundaries) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1000, "1.0 kB"},
      {482304, "482.3 kB"},
      {999949, "999.9 kB"},
      {999950, "1.0 MB"},  // rounding must carry into the next unit, never "1000.0 kB"
      {1500000, "1.5 MB"},
      {1'000'000'000'000'000'000ULL, "1.0 EB"},
      {18446744073709551615ULL, "18.4 EB"},  // the largest count neither overflows nor runs out of units
  };
  for (const auto& c : cases) EXPECT_EQ(zorv_ui::format::bytes_si(c.bytes), c.text) << c.bytes;
}

}  // namespace
