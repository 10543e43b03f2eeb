// The sidebar as drawn: what a search that finds nothing shows lines up with its heading.
#include <gtest/gtest.h>

#include "pane_support/pane.hpp"
#include "sidebar/search_filter.hpp"
#include "sidebar/sidebar.hpp"
#include "zorv_ui/draw/frame.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/text.hpp"

namespace sidebar_layout_test {

namespace w = zorv_ui::widget;

// Lays out the real tree and compares left edges, because the two insets are set in separate
// places: group_heading pads the heading and build_sidebar the message.
TEST(SidebarLayout, NoMatchMessageStartsWhereTheResultsHeadingStarts) {
  auto pending = sidebar::PendingPaneCell::create(settings_app::kNoPane);
  auto sidebar = sidebar::build_sidebar(settings_app::Pane::Network, "Xyzzy", pending);
  zorv_ui::draw::FrameRenderer frame;
  frame.layout(*sidebar, {264, 800});
  const w::Widget* heading = nullptr;
  const w::Widget* message = nullptr;
  zorv_ui::testing::walk(*sidebar, [&](w::Widget& widget) {
    const auto* text = dynamic_cast<const w::Text*>(&widget);
    if (text == nullptr) return;
    // The first text that is not the message is taken as the heading, which works because a
    // section's heading is pushed before its rows.
    if (text->text().starts_with("No settings match")) message = text;
    else if (heading == nullptr) heading = text;
  });
  // Ends the test if either text was not found, before the pointers are followed.
  ASSERT_NE(heading, nullptr);
  ASSERT_NE(message, nullptr);
  EXPECT_DOUBLE_EQ(message->get_rect().x0, heading->get_rect().x0);
  EXPECT_GT(message->get_rect().y0, heading->get_rect().y0);
}

}  // namespace sidebar_layout_test
