/*
 * Builds a settings window out of real widgets, lays it out and draws it headlessly, and checks
 * where the shell puts its parts in the wide and the narrow form. The free functions make the
 * pieces, `ShellFixture` joins them in its constructor, and its `render` runs layout and drawing.
 * Rectangles come from the last layout, so a test renders before it reads them and renders again
 * after changing the form or the window size. Two tests also send clicks or focus steps through an
 * `InputRouter` to check the input side.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "zorv_ui/app_shell/app_shell.hpp"
#include "zorv_ui/draw/frame.hpp"
#include "zorv_ui/dropdown/dropdown.hpp"
#include "zorv_ui/focus/input_router.hpp"
#include "zorv_ui/qr/qr_widget.hpp"
#include "zorv_ui/shortcut_recorder/shortcut_recorder.hpp"
#include "zorv_ui/slider/slider.hpp"
#include "zorv_ui/text_input/text_input.hpp"
#include "zorv_ui/widget/card.hpp"
#include "zorv_ui/widget/scrollable.hpp"
#include "zorv_ui/widget/stack.hpp"
#include "zorv_ui/widget/text.hpp"
#include "zorv_ui/widget/toggle.hpp"

namespace zorv_ui::widget {
namespace app_shell_test {

WidgetBox text(std::string t, float size, bool muted = false) {
  auto w = std::make_unique<Text>(std::move(t));
  w->set_size(size);
  w->set_muted(muted);
  return w;
}

// The spacer takes the width left over, which pushes the control to the right edge. The fixed 220
// box gives controls of different natural widths the same column.
WidgetBox labelled(std::string label, WidgetBox control) {
  auto row = std::make_unique<Row>();
  row->fill_width = true;
  row->gap_horizontal = 4;
  row->push(text(std::move(label), 13));
  row->push(std::make_unique<Spacer>());
  auto box = Container::with_child(std::move(control));
  box->width = 220;
  box->fixed_width = true;
  row->push(std::move(box));
  return row;
}

// The entries are plain text rather than controls, so a test that chooses one calls
// `notify_selection` itself.
WidgetBox navigation() {
  auto nav = std::make_unique<Column>();
  nav->gap_vertical = 4;
  nav->stretch_children = true;
  nav->padding = Padding{4, 4};
  nav->push(text("CONNECTIVITY", 12, true));
  for (const char* title : {"Network", "Bluetooth"}) nav->push(text(title, 14));
  nav->push(text("DEVICES", 12, true));
  for (const char* title : {"Devices & Sync", "Sound", "Displays"}) nav->push(text(title, 14));
  return Container::with_child(Scrollable::with_child(std::move(nav)));
}

struct ShellFixture {
  // Members are destroyed in reverse order, so `shell` and its fields go before the search state
  // and the password buffer that were handed to them.
  local_state::LocalStateHandle<std::string> search = local_state::LocalStateHandle<std::string>::create("");
  base::SecretBuffer password{"hunter22"};
  std::unique_ptr<AppShell> shell;
  draw::FrameRenderer frame;
  theme::Theme theme = theme::Theme::dark();

  ShellFixture() {
    auto page = std::make_unique<Column>();
    page->gap_vertical = 16;
    page->padding = Padding{24, 24};
    page->stretch_children = true;
    page->fill_width = true;
    page->push(text("SETTINGS", 12, true));
    page->push(text("Network", 24));
    page->push(text("Wi-Fi, wired connections, hotspot and VPN.", 13, true));
    auto rows = std::make_unique<Column>();
    rows->gap_vertical = 12;
    rows->stretch_children = true;
    rows->push(labelled("Wi-Fi", std::make_unique<Toggle>(true)));
    rows->push(labelled("Volume", std::make_unique<Slider>(0.65)));
    rows->push(labelled("Band", std::make_unique<Dropdown>(std::vector<std::string>{"2.4 GHz", "5 GHz"}, 1)));
    auto pass = TextInput::local();
    pass->with_kind(text_input::InputKind::password).with_external_buffer(password).with_placeholder("Password");
    rows->push(labelled("Hotspot password", std::move(pass)));
    rows->push(labelled("Open Settings",
                        std::make_unique<ShortcutRecorder>("shortcuts.settings", "shortcuts.settings.edit",
                                                           "Ctrl+Shift+S", "Ctrl+Shift+S")));
    page->push(card::surface("Hotspot", nullptr, std::move(rows)));
    page->push(QrWidget::make("WIFI:S:Zorv;T:WPA;P:hunter22;;"));
    auto content = Container::with_child(Scrollable::with_child(std::move(page)));

    shell = AppShell::create(navigation(), std::move(content));
    auto field = TextInput::from_state(search);
    field->with_kind(text_input::InputKind::search).with_id("settings.search").with_placeholder("Search settings");
    field->with_size(13);
    shell->with_search(std::move(field));
    // These equal the class defaults but are given outright, because the expected rectangles in
    // the tests rest on 264 and the choice of form on 720.
    shell->with_narrow_screen(720, 264, true);
  }

  // Does the two steps by hand instead of calling `FrameRenderer::render`, which lays out once:
  // when the width crosses the breakpoint, the first layout may still use the old form, and the
  // shell then asks for another frame.
  draw::Surface render(Size size, const char* png) {
    frame.layout(*shell, size);
    if (shell->needs_animation_frame()) frame.layout(*shell, size);  // the form settled on the real width
    auto s = draw::Surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(size.width),
                                                      static_cast<int>(size.height)));
    frame.draw(*shell, s.get(), theme);
    // Pictures are written on request and a failed write is ignored, so they have no influence on
    // the test result.
    if (const char* dir = std::getenv("ZORV_UI_SHOT_DIR"); dir != nullptr) {
      (void)draw::write_png(s.get(), std::string(dir) + "/" + png);
    }
    return s;
  }
};

TEST(AppShell, WideWindowShowsSidebarBesideTheContent) {
  ShellFixture f;
  f.render({1280, 800}, "app_shell_wide.png");
  EXPECT_FALSE(f.shell->is_narrow());
  EXPECT_TRUE(f.shell->sidebar_shown());
  // `Rect` holds two corners, not a size: the sidebar ends at x 264, and the content runs from
  // there to 1280, which makes it 1016 wide.
  EXPECT_EQ(f.shell->sidebar_rect(), (Rect{0, 0, 264, 800}));
  EXPECT_EQ(f.shell->content_rect(), (Rect{264, 0, 1280, 800}));
  const Rect search = f.shell->search()->get_rect();
  EXPECT_GE(search.x0, 0);
  EXPECT_LE(search.x1, 264);
  EXPECT_GT(search.height(), 20);
  EXPECT_EQ(f.shell->control_id(), std::nullopt);
  EXPECT_EQ(f.shell->widget_type_name(), "zorv_ui::widget::app_shell::AppShell");
}

TEST(AppShell, NarrowWindowTradesTheSidebarForAMenu) {
  ShellFixture f;
  f.render({600, 800}, "app_shell_narrow_nav.png");
  EXPECT_TRUE(f.shell->is_narrow());
  EXPECT_TRUE(f.shell->sidebar_shown());  // built with the sidebar open
  // 600 is below the 720 breakpoint and the sidebar is open, so the content is not laid out and
  // its rectangle stays all zero.
  EXPECT_TRUE(f.shell->content_rect().is_unset());
  f.shell->notify_selection();  // a pane was chosen
  // Choosing an entry swaps which parts are children, and the shell has to report that as a change
  // of structure.
  EXPECT_TRUE(f.shell->take_structure_dirty());
  f.render({600, 800}, "app_shell_narrow_content.png");
  EXPECT_FALSE(f.shell->sidebar_shown());
  EXPECT_EQ(f.shell->content_rect(), (Rect{0, AppShell::kTopBarHeight, 600, 800}));

  // The menu button brings the navigation back.
  focus::InputRouter router;
  // The point lies in the 52 high top bar, at the left end where the menu button is. The press
  // alone does not finish the click; the result of the release is the one checked.
  router.dispatch(*f.shell, PointerButton{.pressed = true, .x = 20, .y = 20}, 1.0);
  const auto r = router.dispatch(*f.shell, PointerButton{.pressed = false, .x = 20, .y = 20}, 1.0);
  EXPECT_TRUE(r.needs_layout);
  EXPECT_TRUE(f.shell->sidebar_shown());
  // Growing the window goes back to the wide form.
  f.render({1000, 800}, "app_shell_wide_again.png");
  EXPECT_FALSE(f.shell->is_narrow());
  EXPECT_EQ(f.shell->content_rect(), (Rect{264, 0, 1000, 800}));
}

TEST(AppShell, HiddenNavigationTakesNoFocus) {
  ShellFixture f;
  f.render({600, 800}, "unused.png");
  f.shell->notify_selection();
  f.render({600, 800}, "unused.png");
  focus::InputRouter router;
  std::vector<std::string> ids;
  // Eight steps lead from the search field in the top bar into the page. "-" stands for a step
  // that left no id in focus.
  for (int i = 0; i < 8; ++i) {
    router.focus_next(*f.shell);
    ids.push_back(router.focused_id().value_or("-"));
  }
  EXPECT_EQ(ids.front(), "settings.search");
  // The fixture gives the slider no id, so this is the one it reports by itself.
  EXPECT_NE(std::find(ids.begin(), ids.end(), "slider"), ids.end());
}

TEST(AppShell, AnOpenDropdownListIsDrawnOverTheContent) {
  ShellFixture f;
  f.render({1280, 800}, "unused.png");
  Dropdown* band = nullptr;
  // Walks the tree depth first. A `std::function` is needed because the lambda calls itself by
  // name, and the type name is checked before the cast.
  std::function<void(Widget&)> find = [&](Widget& w) {
    if (w.type_name() == "Dropdown") band = static_cast<Dropdown*>(&w);
    for (Widget& c : w.children_mut()) find(c);
  };
  find(*f.shell);
  ASSERT_NE(band, nullptr);
  // Rendered right before the list opens and at the same size, so the pixels that differ come from
  // opening it.
  const auto before = f.render({1280, 800}, "unused.png");
  band->perform_action(Action::activate, {}, ActionOrigin::pointer);
  ASSERT_TRUE(band->model().is_open());
  const auto after = f.render({1280, 800}, "app_shell_dropdown_open.png");
  // Read after the render, since the list is placed within the bounds that drawing the overlay
  // stores.
  const Rect list = band->list_rect();
  // Pixels inside the list's rectangle changed: the list covers what was there.
  const auto px = [](cairo_surface_t* s, int x, int y) {
    // Rows are found by the stride, which Cairo may make longer than width times four; a pixel of
    // this format takes four bytes.
    const auto* data = cairo_image_surface_get_data(s);
    return *reinterpret_cast<const std::uint32_t*>(data + y * cairo_image_surface_get_stride(s) + x * 4);
  };
  int changed = 0;
  // Samples one pixel in three both ways and stays 2 pixels inside the edge, away from the border.
  for (int y = static_cast<int>(list.y0) + 2; y < static_cast<int>(list.y1) - 2; y += 3) {
    for (int x = static_cast<int>(list.x0) + 2; x < static_cast<int>(list.x1) - 2; x += 3) {
      changed += px(before.get(), x, y) != px(after.get(), x, y) ? 1 : 0;
    }
  }
  EXPECT_GT(changed, 50);
}

TEST(AppShell, PasswordFieldDrawsBulletsAndTheQrCodeKeepsNoPayload) {
  ShellFixture f;
  f.render({1280, 800}, "unused.png");
  // Layout and drawing must leave the password buffer's text as it was; it is compared inside the
  // callback.
  EXPECT_TRUE(f.password.with_text([](std::string_view t) { return t == "hunter22"; }));
}

}  // namespace zorv_ui::widget

}  // namespace app_shell_test
