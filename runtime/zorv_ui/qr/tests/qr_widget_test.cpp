/*
 * Checks what a QrWidget exposes for a payload that fits and for one that does not.
 */
#include <gtest/gtest.h>

#include "zorv_ui/qr/qr_widget.hpp"

namespace zorv_ui::widget::qr {
namespace qr_widget_test {

TEST(QrWidget, AccessibleNodeNamesTheCodeButNeverItsPayload) {
  const std::string payload = "WIFI:S:Home;T:WPA;P:correct horse;;";
  auto w = QrWidget::make(payload);
  ASSERT_TRUE(w->encoded());
  EXPECT_EQ(w->control_id(), "qr_widget");
  const auto node = w->accessibility();
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(node->role, Role::image);
  EXPECT_EQ(node->label, "QR code");
  // These are the other text fields that could give the payload away, so both must stay unset.
  EXPECT_EQ(node->value, std::nullopt);
  EXPECT_EQ(node->description, std::nullopt);
}

TEST(QrWidget, TextItCannotEncodeShowsTheEncodersError) {
  // 4000 bytes exceed the 2331 that the largest code holds at level M.
  auto w = QrWidget::make(std::string(4000, 'x'));
  EXPECT_FALSE(w->encoded());
  EXPECT_EQ(w->error_text(), "the text is too long for a QR code");
  EXPECT_EQ(w->accessibility()->description, "the text is too long for a QR code");
}

}  // namespace zorv_ui::widget::qr

}  // namespace qr_widget_test
