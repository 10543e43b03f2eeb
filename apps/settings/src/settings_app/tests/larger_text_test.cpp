// The window at the default text size and at "Larger" (1.3), on the simulated device: the faces
// that tell entries apart are drawn whole (both text editors' ids in Apps & Files, the built-in
// display's refresh rate), and the shortcut recorders' chords grow with every other text.
#include <gtest/gtest.h>

#include <cairo.h>

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "pane_support/workers.hpp"
#include "panes/personal_apps/personal_apps_pane.hpp"
#include "records/local_settings.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/root_window.hpp"
#include "settings_app/testing/temp_home.hpp"
#include "zorv_ui/dropdown/dropdown.hpp"
#include "zorv_ui/shortcut_recorder/shortcut_recorder.hpp"
#include "zorv_ui/testing/tree.hpp"

namespace larger_text_test {

namespace w = zorv_ui::widget;
using settings_app::Pane;
using Window = settings_app::testing::RootWindow;

class LargerText : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10))); }
  settings_app::testing::TempHome m_home{"larger-text"};
};

// Whether the list's face (its entry, or its placeholder) is drawn whole: the box leaves it the
// room it needs at the text size in force, so nothing of it is cut.
void expect_whole_face(Window& window, const w::Dropdown& list) {
  const std::string face = list.accessibility()->value.value_or("");
  auto& text = window.loop().renderer().text();
  const auto style = text.renderer_input_style({.size = w::Dropdown::kTextSize, .wrap = false});
  EXPECT_LE(text.measure(face, style, std::nullopt).width, list.face_rect().width()) << face << " is cut";
}

TEST_F(LargerText, FacesThatTellEntriesApartStayWholeAndRecordersGrowWithTheText) {
  std::vector<int> recorder_rows;
  for (const double scale : {1.0, 1.3}) {
    SCOPED_TRACE(scale);
    ASSERT_TRUE(settings_app::update_local_settings([&](settings_app::LocalSettings& s) -> std::expected<void, std::string> {
      s.appearance.text_scale = scale;
      return {};
    }));
    Window window;

    // Each check looks the widgets up afresh: a pass may build the pane's view again.
    window.app().select_pane(Pane::DefaultApps);
    const auto editors = [&] {
      std::vector<w::Dropdown*> found;
      zorv_ui::testing::walk(window.root(), [&](w::Widget& widget) {
        auto* list = dynamic_cast<w::Dropdown*>(&widget);
        if (list != nullptr && list->control_id()->starts_with(panes::personal_apps::kWidgetPrefix) &&
            list->accessibility()->value.value_or("").starts_with("Text Editor \u2014 ")) {
          found.push_back(list);
        }
      });
      return found;
    };
    ASSERT_TRUE(window.until([&] { return editors().size() >= 2; })) << "Apps & Files shows no two text editors";
    window.pass();
    for (auto* list : editors()) expect_whole_face(window, *list);

    window.app().select_pane(Pane::Displays);
    const auto mode = [&] {
      return dynamic_cast<w::Dropdown*>(zorv_ui::testing::find_by_control_id(window.root(), "display.output.eDP-1.mode"));
    };
    ASSERT_TRUE(window.until([&] { return mode() != nullptr; }));
    window.pass();
    ASSERT_NE(mode(), nullptr);
    expect_whole_face(window, *mode());

    window.app().select_pane(Pane::KeyboardShortcuts);
    const auto recorder = [&] { return zorv_ui::testing::find_first<w::ShortcutRecorder>(window.root()); };
    ASSERT_TRUE(window.until([&] { return recorder() != nullptr; }));
    window.pass();
    ASSERT_NE(recorder(), nullptr);
    const zorv_ui::Rect r = recorder()->get_rect();
    ASSERT_FALSE(recorder()->label().empty());
    recorder_rows.push_back(zorv_ui::testing::first_letter_rows(window.frame(), {r.x0 + 3, r.y0 + 3, r.x1 - 3, r.y1 - 3},
                                                                {r.x0 + 4, (r.y0 + r.y1) / 2}));
    ASSERT_GT(recorder_rows.back(), 4) << "the recorder shows no chord";
  }
  // Within a pixel and a half of 1.3 times: each height is rounded to whole rows.
  EXPECT_NEAR(recorder_rows[1], 1.3 * recorder_rows[0], 1.5)
      << recorder_rows[0] << " rows at the default size, " << recorder_rows[1] << " at Larger";
}

}  // namespace larger_text_test
