// Buttons with a size of their own, as a person sees them in the window the program opens: they
// keep their width and height whatever room their card has, and start on the card's text edge
// instead of sitting centred in a box.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "panes/about/about_pane.hpp"
#include "panes/permissions/privacy_pane.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/root_window.hpp"
#include "pane_support/workers.hpp"
#include "sim_device/tests/temp_dir.hpp"
#include "zorv_ui/draw/frame.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/theme/theme.hpp"

namespace fixed_size_buttons_test {

namespace w = zorv_ui::widget;

// The widget whose text starts with `start`: the card's note above the button.
w::Widget* text_starting(w::Widget& root, std::string_view start) {
  w::Widget* found = nullptr;
  zorv_ui::testing::walk(root, [&](w::Widget& widget) {
    if (found != nullptr) return;
    if (auto node = widget.accessibility(); node && node->label && node->label->starts_with(start)) found = &widget;
  });
  return found;
}

TEST(FixedSizeButtons, KeepTheirSizeAndStartOnTheirCardsTextEdge) {
  sim_device::testing::TempDir dir;
  sim_device::testing::ScopedEnv simulated("ZORV_SIM_DEVICE", (dir.path() / "device.json").c_str());
  sim_device::testing::ScopedEnv identities("ZORV_IDENTITY_DIR", (dir.path() / "identities").c_str());
  const struct {
    std::string_view sidebar;  // the row a person clicks
    std::string_view button;
    std::string_view note;  // the start of the text above the button, on the same card
    double width;
    double height;
    std::string_view picture;
  } cases[] = {
      {"About", panes::about::kBackupButtonId, "Create an encrypted portable copy", 236, 40, "about"},
      {"Device Privacy & Security", panes::permissions::kOpenAccessId, "App access is scoped to the workspace", 248,
       40, "privacy"},
  };
  for (const auto& c : cases) {
    settings_app::testing::RootWindow window(settings_app::testing::RootWindow::Options{.size = {1280, 800}});
    window.set_patience(std::chrono::seconds(30));
    ASSERT_TRUE(window.click(c.sidebar)) << c.sidebar;
    w::Widget* button = nullptr;
    w::Widget* note = nullptr;
    ASSERT_TRUE(window.until([&] {
      button = zorv_ui::testing::find_by_control_id(window.root(), c.button);
      note = text_starting(window.root(), c.note);
      return button != nullptr && note != nullptr;
    })) << c.sidebar;
    window.pass();
    button = zorv_ui::testing::find_by_control_id(window.root(), c.button);
    note = text_starting(window.root(), c.note);
    ASSERT_NE(button, nullptr) << c.sidebar;
    ASSERT_NE(note, nullptr) << c.sidebar;
    const zorv_ui::Rect shown = button->get_rect();
    EXPECT_DOUBLE_EQ(shown.width(), c.width) << c.sidebar;
    EXPECT_DOUBLE_EQ(shown.height(), c.height) << c.sidebar;
    EXPECT_DOUBLE_EQ(shown.x0, note->get_rect().x0) << c.sidebar << ": the button starts off the card's text edge";
    // With ZORV_PANE_PICTURES set the window is kept in that folder for a person to look at.
    if (const char* pictures = std::getenv("ZORV_PANE_PICTURES"); pictures != nullptr && *pictures != '\0') {
      auto surface = window.render(zorv_ui::theme::Theme::dark());
      ASSERT_TRUE(zorv_ui::draw::write_png(surface.get(), std::string(pictures) + "/" + std::string(c.picture) +
                                                              "-fixed-button.png"));
    }
    EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(30)));
  }
}

}  // namespace fixed_size_buttons_test
