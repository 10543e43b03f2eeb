// The sidebar keeps its place: choosing a row further down, with the pointer or with Enter,
// leaves that row in view instead of scrolling the list back to its top.
#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "sidebar/sidebar_row.hpp"
#include "zorv_ui/app_shell/app_shell.hpp"
#include "zorv_ui/launch/event_loop.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/scrollable.hpp"

namespace app_test {
namespace sidebar_scroll_test {

namespace t = zorv_ui::testing;

class SidebarScroll : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    make_app();
    m_loop = std::make_unique<zorv_ui::launch::EventLoop>(m_runtime, std::move(m_app), m_backend);
    frame();
  }
  void TearDown() override {
    m_loop.reset();
    AppTest::TearDown();
  }
  settings_app::SettingsApp& app() { return static_cast<settings_app::SettingsApp&>(m_loop->root()); }
  // A few passes of the loop, the first one due even without input (a change made directly).
  void frame() {
    m_loop->waker().notify();
    for (int i = 0; i < 3; ++i) m_loop->run_once();
  }
  w::Scrollable& sidebar() { return *t::find_first<w::Scrollable>(*app().shell()->nav()); }
  w::Widget* row(Pane pane) { return t::find_by_control_id(*app().shell()->nav(), settings_app::title(pane)); }
  void key(w::NamedKey k, bool shift = false) {
    w::Key down;
    down.key = k;
    down.shift = shift;
    w::Key up = down;
    up.released = true;
    m_backend.push(down);
    m_backend.push(up);
    frame();
  }

  zorv_ui::app::App m_runtime;
  zorv_ui::launch::HeadlessBackend m_backend{{1280, 800}};
  std::unique_ptr<zorv_ui::launch::EventLoop> m_loop;
};

enum class Choose { pointer, enter };

TEST_F(SidebarScroll, ChoosingTheLastRowKeepsItInView) {
  for (const Choose how : {Choose::pointer, Choose::enter}) {
    const char* name = how == Choose::pointer ? "pointer" : "Enter";
    const Pane last = settings_app::sidebar_order().back();
    app().select_pane(Pane::Network);
    frame();
    ASSERT_GT(sidebar().max_offset(), 0) << "the sidebar fits the window; the test needs it to scroll";
    // The wheel over the sidebar takes it to its end.
    const zorv_ui::Rect list = sidebar().get_rect();
    m_backend.push(w::Wheel{0, 100, (list.x0 + list.x1) / 2, (list.y0 + list.y1) / 2});
    frame();
    ASSERT_EQ(sidebar().offset(), sidebar().max_offset());
    w::Widget* target = row(last);
    ASSERT_NE(target, nullptr);
    if (how == Choose::pointer) {
      const zorv_ui::Rect r = target->get_rect();
      const double x = (r.x0 + r.x1) / 2;
      const double y = (r.y0 + r.y1) / 2;
      m_backend.push(w::PointerMove{x, y});
      m_backend.push(w::PointerButton{0, true, x, y});
      m_backend.push(w::PointerButton{0, false, x, y});
      frame();
    } else {
      // Tab through the window until the row has the focus.
      for (int i = 0; i < 80 && m_loop->focused() != row(last); ++i) key(w::NamedKey::tab);
      ASSERT_EQ(m_loop->focused(), row(last)) << name;
      key(w::NamedKey::enter);
    }
    ASSERT_EQ(app().selected_pane(), last) << name;
    const zorv_ui::Rect view = sidebar().get_rect();
    const zorv_ui::Rect shown = row(last)->get_rect();
    EXPECT_GE(shown.y0, view.y0) << name << ": the chosen row starts above the sidebar's top";
    EXPECT_LE(shown.y1, view.y1) << name << ": the chosen row ends below the sidebar's bottom";
  }
}

}  // namespace sidebar_scroll_test
}  // namespace app_test
