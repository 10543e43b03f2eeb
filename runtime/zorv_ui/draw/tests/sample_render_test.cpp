// Renders a small settings-like tree headlessly and checks where things landed. The PNG is
// written to the test's temporary folder (or $ZORV_RENDER_OUT) for a person to look at; no
// golden image is compared.
#include <gtest/gtest.h>

#include <cstdlib>

#include "zorv_ui/draw/frame.hpp"
#include "zorv_ui/widget/badge.hpp"
#include "zorv_ui/widget/button.hpp"
#include "zorv_ui/widget/card.hpp"
#include "zorv_ui/widget/chart.hpp"
#include "zorv_ui/widget/icon.hpp"
#include "zorv_ui/widget/progress_bar.hpp"
#include "zorv_ui/widget/scrollable.hpp"
#include "zorv_ui/widget/stack.hpp"
#include "zorv_ui/widget/text.hpp"
#include "zorv_ui/widget/toggle.hpp"

namespace zorv_ui::widget {
namespace sample_render_test {

// `root` owns the whole tree; the pointers beside it are borrowed from that tree and are valid as
// long as `root` lives.
struct Sample {
  WidgetBox root;
  Text* title = nullptr;
  Text* network_line = nullptr;
  Button* connect = nullptr;
  Toggle* toggle = nullptr;
  ProgressBar* progress = nullptr;
  IconWidget* icon = nullptr;
  Card* card = nullptr;
};

std::unique_ptr<Text> text(std::string s, float size, bool wrap, bool muted) {
  auto t = std::make_unique<Text>(std::move(s));
  t->set_size(size);
  t->set_wrap(wrap);
  t->set_muted(muted);
  return t;
}

Sample build_sample() {
  Sample s;
  auto content = std::make_unique<Column>();
  content->gap_vertical = 12;
  content->fill_width = true;
  content->stretch_children = true;

  auto title = text("Wi-Fi networks nearby", 13, true, false);
  // The raw pointer is taken before the move, since the `unique_ptr` is null afterwards. The other
  // widgets kept in `Sample` follow the same order.
  s.title = title.get();
  content->push(std::move(title));
  content->push(text("Connect to a network to reach the internet. Saved networks join automatically when they are "
                     "in range.",
                     12, true, true));

  auto row = std::make_unique<Row>();
  row->gap_horizontal = 8;
  auto icon = std::make_unique<IconWidget>();
  icon->icon = icons::Icon::wifi;
  s.icon = icon.get();
  row->push(std::move(icon));
  // Unlike the other texts this one does not wrap, so it has to give way between the icon and the
  // button in a narrow window. The two escapes are private-use code points, which ordinary text
  // fonts have no glyphs for; the first test checks that the icon font was loaded.
  auto line = text("\U000F092B  \U000F033E  Home Network", 13, false, false);
  s.network_line = line.get();
  row->push(std::move(line));
  // Takes the free width of the row, so the button ends at the content's right edge.
  row->push(std::make_unique<Spacer>());
  auto button = std::make_unique<Button>("network.connect.Home", "Connect");
  button->with_style(button::ButtonStyle::primary);
  s.connect = button.get();
  row->push(std::move(button));
  content->push(std::move(row));

  auto progress = std::make_unique<ProgressBar>(0.62);
  s.progress = progress.get();
  content->push(std::move(progress));

  auto badges = std::make_unique<Row>();
  badges->gap_horizontal = 6;
  badges->push(std::make_unique<Badge>("Online", std::uint8_t{0}));
  badges->push(std::make_unique<Badge>("Syncing", std::uint8_t{1}));
  badges->push(std::make_unique<Badge>("Offline", std::uint8_t{2}));
  content->push(std::move(badges));

  auto chart = std::make_unique<Sparkline>();
  chart->values = {80, 78, 75, 71, 66, 70, 74, 69, 60, 55, 58, 63};
  chart->max = 100;
  chart->min = 0;
  chart->height = 40;
  content->push(std::move(chart));

  auto toggle = std::make_unique<Toggle>(true);
  toggle->with_id("network.wifi_enabled");
  s.toggle = toggle.get();
  auto card = card::surface("Wi-Fi", std::move(toggle), std::move(content));
  s.card = card.get();

  auto page = std::make_unique<Column>();
  page->padding = Padding{24, 24};
  page->gap_vertical = 16;
  page->fill_width = true;
  page->stretch_children = true;
  page->push(text("Network", 24, true, false));
  page->push(std::move(card));
  s.root = Scrollable::with_child(std::move(page));
  return s;
}

// A variable that is set but empty counts as unset; otherwise the path would become "/" plus the
// name, at the root of the file system.
std::string output_path(const std::string& name) {
  if (const char* dir = std::getenv("ZORV_RENDER_OUT"); dir != nullptr && *dir != '\0') return std::string(dir) + "/" + name;
  return ::testing::TempDir() + name;
}

TEST(SampleRender, CardControlsLandWhereTheLayoutPutsThem) {
  Sample s = build_sample();
  draw::FrameRenderer frame;
  auto theme = theme::Theme::dark();
  auto surface = frame.render(*s.root, {640, 480}, theme);
  // Written before the geometry checks, so there is a picture to look at when one of them fails.
  ASSERT_TRUE(draw::write_png(surface.get(), output_path("zorv_ui_sample_dark.png")));

  const Rect card = s.card->get_rect();
  // The page's padding of 24 puts the card between x 24 and 616, which makes it 592 wide.
  EXPECT_EQ(card.x0, 24);
  EXPECT_EQ(card.x1, 640 - 24);
  // The header toggle sits at the card's right padding; the button at the content's right edge.
  EXPECT_EQ(s.toggle->get_rect().x1, card.x1 - 16);
  EXPECT_EQ(s.toggle->get_rect().width(), 40);
  EXPECT_EQ(s.connect->get_rect().x1, card.x1 - 16);
  EXPECT_GE(s.connect->get_rect().height(), 32);
  // The card's padding of 16 on both sides leaves 592 - 32 = 560 for the stretched content.
  EXPECT_EQ(s.progress->get_rect().width(), card.width() - 32);
  // Text lines are 1.25 times their size high.
  EXPECT_NEAR(s.title->get_rect().height(), 13 * 1.25, 1.0);
  // The icon and the network line are vertically centred on the button's row.
  const double row_mid = (s.connect->get_rect().y0 + s.connect->get_rect().y1) / 2;
  EXPECT_NEAR((s.icon->get_rect().y0 + s.icon->get_rect().y1) / 2, row_mid, 1.0);
  EXPECT_NEAR((s.network_line->get_rect().y0 + s.network_line->get_rect().y1) / 2, row_mid, 1.0);
  // The rows of the card must follow one another from top to bottom without overlapping.
  EXPECT_LT(s.title->get_rect().y1, s.network_line->get_rect().y0);
  EXPECT_LT(s.network_line->get_rect().y1, s.progress->get_rect().y0);
  EXPECT_TRUE(frame.text().icon_font_loaded());

  // The theme enters at drawing, so the same tree is rendered again in other colours without being
  // rebuilt.
  auto light = theme::Theme::light();
  auto light_surface = frame.render(*s.root, {640, 480}, light);
  ASSERT_TRUE(draw::write_png(light_surface.get(), output_path("zorv_ui_sample_light.png")));
}

TEST(SampleRender, NarrowWindowWrapsTextInsteadOfOverflowing) {
  Sample s = build_sample();
  draw::FrameRenderer frame;
  // Layout alone fills in the rectangles, so this test needs no image.
  frame.layout(*s.root, {300, 480});
  // 300 less the page's 24 and the card's 16 leaves 260 as the furthest right edge for the button.
  EXPECT_LE(s.connect->get_rect().x1, 300 - 24 - 16);
  // The unwrapped line has to shrink into the gap between the icon and the button, touching
  // neither.
  EXPECT_GE(s.network_line->get_rect().x0, s.icon->get_rect().x1);
  EXPECT_LE(s.network_line->get_rect().x1, s.connect->get_rect().x0);
}

}  // namespace zorv_ui::widget

}  // namespace sample_render_test
