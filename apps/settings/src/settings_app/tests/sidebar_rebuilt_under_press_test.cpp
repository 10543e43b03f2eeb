// A sidebar row held down while another program opens a pane: the sidebar is built again for the
// new selection before the person lets go. The release lands on the new row for the same pane,
// which never saw the press; the pane pressed is still the one that opens.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "pane_support/workers.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/root_window.hpp"
#include "settings_app/testing/temp_home.hpp"

namespace sidebar_rebuilt_under_press_test {

using settings_app::Pane;
using Window = settings_app::testing::RootWindow;

TEST(SidebarRebuiltUnderPress, TheRowPressedOpensItsPaneThoughAnotherProgramChoseOneMeanwhile) {
  const settings_app::testing::TempHome home{"sidebar-rebuilt-under-press"};
  {
    Window window;
    const std::string sound(settings_app::title(Pane::Sound));
    ASSERT_TRUE(window.until_at_rest());
    ASSERT_NE(window.app().selected_pane(), Pane::Sound);

    const auto at = window.press_down(sound);
    ASSERT_TRUE(at.has_value());
    ASSERT_NE(window.app().selected_pane(), Pane::Sound) << "the press alone opened the pane";
    (void)window.invoke_from_outside("settings.section:displays", "open");
    ASSERT_TRUE(window.until([&] { return window.app().selected_pane() == Pane::Displays; }));
    const auto during = window.control_rects();
    ASSERT_EQ(during.count(sound), 1U);
    const auto& [x0, y0, x1, y1] = during.at(sound);
    ASSERT_TRUE(at->x > x0 && at->x < x1 && at->y > y0 && at->y < y1) << "the row moved from under the pointer";

    window.release(*at);
    EXPECT_TRUE(window.until([&] { return window.app().selected_pane() == Pane::Sound; }));
    ASSERT_TRUE(window.until_at_rest());
    EXPECT_EQ(window.app().selected_pane(), Pane::Sound);
  }
  EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
}

}  // namespace sidebar_rebuilt_under_press_test
