// Where the keyboard focus goes in the window: the first Tab from the search field lands on the
// first result, and a press on the content's empty space shows no ring round the content area.
#include <gtest/gtest.h>

#include <cairo.h>

#include <chrono>
#include <cstdint>

#include "pane_support/workers.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/root_window.hpp"
#include "settings_app/testing/temp_home.hpp"
#include "zorv_ui/app_shell/app_shell.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/scrollable.hpp"

namespace focus_test {

namespace w = zorv_ui::widget;
using settings_app::Pane;
using Window = settings_app::testing::RootWindow;

class Focus : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10))); }
  settings_app::testing::TempHome m_home{"focus"};
};

// "sou" typed into the search field, then Tab and Enter, as a keyboard user finds a pane.
TEST_F(Focus, TabFromTheSearchLandsOnTheFirstResultAndEnterOpensIt) {
  Window window;
  window.app().select_pane(Pane::Network);
  ASSERT_TRUE(window.type(settings_app::kSearchFieldId, "sou"));
  window.pass();
  window.keys({w::Key{.key = w::NamedKey::tab}});
  auto* focused = window.loop().focused();
  ASSERT_NE(focused, nullptr);
  EXPECT_EQ(focused->control_id(), std::string(settings_app::title(Pane::Sound))) << "Tab went elsewhere";
  window.keys({w::Key{.key = w::NamedKey::enter}});
  EXPECT_TRUE(window.until([&] { return window.app().selected_pane() == Pane::Sound; }));
}

// How many pixels of the frame within `band` of `r`'s edges are drawn in `colour`.
int pixels_on_edges(cairo_surface_t* frame, zorv_ui::Rect r, zorv_ui::theme::Color colour, int band) {
  cairo_surface_flush(frame);
  const auto* data = cairo_image_surface_get_data(frame);
  const int stride = cairo_image_surface_get_stride(frame);
  const auto near = [](unsigned char v, float c) { return std::abs(int(v) - int(c * 255)) <= 8; };
  int count = 0;
  for (int y = int(r.y0); y < int(r.y1); ++y) {
    for (int x = int(r.x0); x < int(r.x1); ++x) {
      const bool edge = x < r.x0 + band || x >= r.x1 - band || y < r.y0 + band || y >= r.y1 - band;
      if (!edge) continue;
      const auto* px = data + y * stride + x * 4;  // B, G, R, A
      if (near(px[2], colour.r) && near(px[1], colour.g) && near(px[0], colour.b)) ++count;
    }
  }
  return count;
}

// The second press of a double-click often lands beside the control it meant: on the content's
// empty space. It draws no focus ring round the whole content area; the keys that scroll the
// content still scroll it.
TEST_F(Focus, APressOnEmptyContentDrawsNoRingAndTheKeysStillScroll) {
  Window window;
  window.app().select_pane(Pane::Sound);
  window.pass();
  auto* content = zorv_ui::testing::find_first<w::Scrollable>(*window.app().shell()->content());
  ASSERT_NE(content, nullptr);
  ASSERT_TRUE(window.until([&] { return content->max_offset() > 0; })) << "Sound fits the window: nothing to scroll";
  const zorv_ui::Rect area = content->get_rect();
  // Inside the content, left of every card.
  window.click_point({area.x0 + 3, (area.y0 + area.y1) / 2});
  window.pass();
  ASSERT_NE(window.frame(), nullptr);
  EXPECT_EQ(pixels_on_edges(window.frame(), area, window.loop().current_theme().focus, 3), 0)
      << "a ring is drawn round the content area";
  window.keys({w::Key{.key = w::NamedKey::page_down}});
  EXPECT_GT(content->offset(), 0) << "the keys no longer scroll the content";
}

}  // namespace focus_test
