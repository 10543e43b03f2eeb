// The content area's widths: panes with a largest width keep to it, and no pane's content passes
// the content area's right edge at the window widths people use.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app_fixture.hpp"
#include "zorv_ui/app_shell/app_shell.hpp"
#include "zorv_ui/draw/frame.hpp"
#include "zorv_ui/testing/tree.hpp"

namespace app_test {
namespace content_width_test {

namespace t = zorv_ui::testing;

struct WidthCase {
  Pane pane;
  std::optional<double> at_most;  // the pane's largest content width, where it has one
};

TEST_F(AppTest, ContentStaysInsideTheContentAreaAndUnderItsLargestWidth) {
  const std::vector<WidthCase> cases = {
      {Pane::ExternalAccounts, 1040},
      {Pane::RegionFormats, 720},
      {Pane::Sound, std::nullopt},
      {Pane::Network, std::nullopt},
  };
  for (const double window : {900.0, 1280.0}) {
    for (const WidthCase& c : cases) {
      const std::string where = fmt::format("{} at {:.0f} px", settings_app::id(c.pane), window);
      auto& app = make_app({});  // the shipped panes, not stand-ins
      app.select_pane(c.pane);
      zorv_ui::draw::FrameRenderer frame;
      frame.layout(app, {window, 800});
      frame.layout(app, {window, 800});
      ASSERT_NE(app.shell(), nullptr) << where;
      const zorv_ui::Rect area = app.shell()->content_rect();
      ASSERT_GT(area.width(), 0) << where;
      w::Widget* content = app.shell()->content();
      ASSERT_NE(content, nullptr) << where;
      ASSERT_TRUE(t::contains_text(*content, settings_app::title(c.pane))) << where;

      w::Widget* scroll = t::find_by_type(*content, "Scrollable").front();
      t::walk(*content, [&](w::Widget& widget) {
        const zorv_ui::Rect r = widget.get_rect();
        if (r.width() <= 0) return;
        EXPECT_LE(r.x1, area.x1 + 0.5) << where << ": a " << widget.type_name() << " ends at " << r.x1
                                       << ", past the content area's right edge at " << area.x1;
        if (c.at_most && &widget != scroll && &widget != content) {
          EXPECT_LE(r.width(), *c.at_most + 0.5) << where << ": a " << widget.type_name() << " is " << r.width()
                                                 << " wide";
        }
      });
      m_app.reset();
    }
  }
}

}  // namespace content_width_test
}  // namespace app_test
