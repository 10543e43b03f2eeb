#include <gtest/gtest.h>

#include "zorv_ui/format/bytes.hpp"

namespace bytes_test {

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

TEST(BytesBinary, WritesBinaryUnitsWithOneDecimalRoundedAtTheBoundaries) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1048524, "1023.9 KiB"},
      {1048525, "1.0 MiB"},  // 1023.95 KiB carries into the next unit, never "1024.0 KiB"
      {25232932864ULL, "23.5 GiB"},
      {16ULL * 1024 * 1024 * 1024, "16.0 GiB"},
      {1ULL << 60, "1.0 EiB"},
      {18446744073709551615ULL, "16.0 EiB"},  // the saturated count of a memory size
  };
  for (const auto& c : cases) EXPECT_EQ(zorv_ui::format::bytes(c.bytes), c.text) << c.bytes;
}

}  // namespace bytes_test
