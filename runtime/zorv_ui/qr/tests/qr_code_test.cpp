#include <gtest/gtest.h>

#include <string>

#include "zorv_ui/qr/qr_code.hpp"

namespace zorv_ui::qr {
namespace qr_code_test {

// The 7x7 finder pattern: a dark ring, a light ring, a dark 3x3 core.
bool finder_at(const QrMatrix& m, int ox, int oy) {
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 7; ++x) {
      const bool ring = x == 0 || y == 0 || x == 6 || y == 6;
      const bool core = x >= 2 && x <= 4 && y >= 2 && y <= 4;
      if (m.dark(ox + x, oy + y) != (ring || core)) return false;
    }
  }
  return true;
}

TEST(QrCode, EncodesAJoinCodeWithFinderPatternsInThreeCorners) {
  const auto m = encode("WIFI:S:Home;T:WPA;P:correct horse;;");
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ((m->size() - 21) % 4, 0);
  EXPECT_GE(m->size(), 25);  // 36 bytes need version 3 or more at level M
  EXPECT_TRUE(finder_at(*m, 0, 0));
  EXPECT_TRUE(finder_at(*m, m->size() - 7, 0));
  EXPECT_TRUE(finder_at(*m, 0, m->size() - 7));
  EXPECT_FALSE(m->dark(m->size(), 0));
}

TEST(QrCode, TextBeyondCapacityAnswersTheEncodersError) {
  const auto m = encode(std::string(3000, 'x'));
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error(), "the text is too long for a QR code");
  EXPECT_FALSE(encode("").has_value());
}

}  // namespace zorv_ui::qr

}  // namespace qr_code_test
