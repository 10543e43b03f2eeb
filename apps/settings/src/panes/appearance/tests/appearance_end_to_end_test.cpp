// The Appearance pane inside the real root widget: another program sets the theme through the
// catalogue and the pane takes it over and saves it; a flip of the pane's own toggle goes out as
// "settings.action" and ends in the local settings document.
#include <chrono>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <map>
#include <string_view>

#include <cairo.h>

#include "lib/control_doc.hpp"
#include "panes/appearance/appearance_pane.hpp"
#include "records/local_settings.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/control_table.hpp"
#include "settings_app/testing/root_window.hpp"
#include "settings_app/testing/temp_home.hpp"
#include "zorv_ui/launch/event_loop.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/toggle.hpp"
#include "pane_support/workers.hpp"

namespace appearance_end_to_end_test {

namespace fs = std::filesystem;
namespace w = zorv_ui::widget;
using settings_app::Pane;

// The window with the application's action document, as the preference panes are served.
class Window : public settings_app::testing::RootWindow {
 public:
  Window() : RootWindow(Options{}) {}
};

class AppearanceEndToEnd : public ::testing::Test {
 protected:
  void TearDown() override {
    // A listing read the program started may still be reading this folder's device.
    EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
  }
  settings_app::testing::TempHome m_home{"appearance-e2e"};
  fs::path m_dir = m_home.dir();
};

panes::appearance::AppearancePane* shown_pane(Window& window) {
  const auto found = zorv_ui::testing::find_by_type(window.root(), "AppearancePane");
  return found.empty() ? nullptr : dynamic_cast<panes::appearance::AppearancePane*>(found.front());
}

TEST_F(AppearanceEndToEnd, ThemeSetByAnotherProgramIsTakenOverAndSaved) {
  Window window;
  window.app().select_pane(Pane::Appearance);
  window.pass();
  ASSERT_NE(shown_pane(window), nullptr);
  EXPECT_EQ(control_doc::get_text(window.document(), control_doc::ROOT, "appearance.theme"), "Dark")
      << "the pane published its values when it was shown";

  const auto outside = zorv_actions::context::Caller::external(::geteuid());
  auto invoked = window.execute(outside, "settings.section:appearance", "theme", {{"choice", "Nord"}});
  ASSERT_TRUE(invoked.has_value()) << invoked.error().to_string();
  // Saved on the file's writer, and taken in by the window.
  ASSERT_TRUE(window.until_written());
  window.pass();

  EXPECT_EQ(settings_app::load_local_settings().appearance.theme, "Nord");
  EXPECT_EQ(control_doc::get_text(window.document(), control_doc::ROOT, "appearance.theme.edit"), "Nord");
  const auto over = shown_pane(window)->theme_override();
  ASSERT_TRUE(over.has_value());
  EXPECT_EQ(over->theme.name, "Nord");

  // A scale outside the table is stored as the applied text but changes no preference.
  (void)window.execute(outside, "settings.section:appearance", "ui_scale", {{"choice", "175%"}});
  // Saved on the file's writer, and taken in by the window.
  ASSERT_TRUE(window.until_written());
  window.pass();
  EXPECT_DOUBLE_EQ(settings_app::load_local_settings().appearance.ui_scale, 1.0);
}

TEST_F(AppearanceEndToEnd, FlippingTheToggleSavesThePreference) {
  Window window;
  window.app().select_pane(Pane::Appearance);
  window.pass();
  auto* toggle = dynamic_cast<w::Toggle*>(
      zorv_ui::testing::find_by_control_id(window.root(), panes::appearance::kReduceMotionControl));
  ASSERT_NE(toggle, nullptr);
  ASSERT_TRUE(window.click(panes::appearance::kReduceMotionControl));
  // Saved on the file's writer, and taken in at a later pass.
  EXPECT_TRUE(window.until([] { return settings_app::load_local_settings().appearance.reduce_motion; }));
  window.pass();
  EXPECT_EQ(control_doc::get_bool(window.document(), control_doc::ROOT, "appearance.reduce_motion"),
            control_doc::TriBool::True);
}

// A theme chosen while another pane is shown is saved before the request is answered; Appearance,
// opened next, shows it and the window draws with it.
TEST_F(AppearanceEndToEnd, ThemeChosenWhileSoundIsShownIsTheWindowsThemeOnceAppearanceOpens) {
  Window window;
  window.app().select_pane(Pane::Sound);
  window.pass();
  const auto outside = zorv_actions::context::Caller::external(::geteuid());
  auto invoked = window.execute(outside, "settings.section:appearance", "theme", {{"choice", "Light"}});
  ASSERT_TRUE(invoked.has_value()) << invoked.error().to_string();
  // Saved on the file's writer, and taken in by the window.
  ASSERT_TRUE(window.until_written());
  window.pass();
  EXPECT_EQ(settings_app::load_local_settings().appearance.theme, "Light") << "saved with the pane closed";

  window.app().select_pane(Pane::Appearance);
  window.pass();
  window.pass();
  ASSERT_NE(shown_pane(window), nullptr);
  EXPECT_EQ(shown_pane(window)->prefs().theme, "Light");
  EXPECT_EQ(settings_app::load_local_settings().appearance.theme, "Light");
  EXPECT_TRUE(zorv_ui::testing::contains_text(window.root(), "Light")) << "the pane shows the theme";
  const auto chosen = zorv_ui::launch::find_theme_override(window.root());
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->applied().name, zorv_ui::theme::Theme::light().name) << "the next frame's theme";
}

// With high contrast on, the window draws with the high-contrast theme while the pane keeps the
// named one.
TEST_F(AppearanceEndToEnd, HighContrastIsTheWindowsThemeAndTheNamedThemeIsKept) {
  Window window;
  window.app().select_pane(Pane::Appearance);
  window.pass();
  const auto outside = zorv_actions::context::Caller::external(::geteuid());
  auto invoked = window.execute(outside, "settings.section:appearance", "high_contrast", {});
  ASSERT_TRUE(invoked.has_value()) << invoked.error().to_string();
  // Saved on the file's writer, and taken in by the window.
  ASSERT_TRUE(window.until_written());
  window.pass();
  EXPECT_TRUE(settings_app::load_local_settings().appearance.high_contrast);
  const auto chosen = zorv_ui::launch::find_theme_override(window.root());
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->theme.name, "Dark");
  EXPECT_EQ(chosen->applied().name, zorv_ui::theme::Theme::high_contrast().name);
}

// Every list and switch of the pane, as a person uses it in the window: what is saved, and what
// the next frame draws. The last rows undo earlier ones, so a control that only ever turns one
// way shows.
TEST_F(AppearanceEndToEnd, EveryControlActsOnceAndIsDrawnWithWhatItSaved) {
  using settings_app::testing::ControlRow;
  using settings_app::testing::Input;
  namespace key = panes::appearance::key;
  const auto prefs = [] { return settings_app::load_local_settings().appearance; };
  const ControlRow rows[] = {
      {key::kTheme, Input::list_by_click, "Nord", {}, [&] { return prefs().theme == "Nord"; }, "Nord"},
      {key::kTextSize, Input::list_by_click, "Large", {}, [&] { return prefs().text_scale == 1.15; }, "Large"},
      {panes::appearance::kHighContrastControl, Input::click, {}, {}, [&] { return prefs().high_contrast; }, "on"},
      {panes::appearance::kReduceMotionControl, Input::click, {}, {}, [&] { return prefs().reduce_motion; }, "on"},
      {key::kTheme, Input::list_by_keys, "Light", {}, [&] { return prefs().theme == "Light"; }, "Light"},
      {key::kTextSize, Input::list_by_keys, "Default", {}, [&] { return prefs().text_scale == 1.0; }, "Default"},
      {panes::appearance::kHighContrastControl, Input::click, {}, {}, [&] { return !prefs().high_contrast; }, "off"},
      // Once the interface is scaled, clicks still land on the controls they aim at.
      {key::kUiScale, Input::list_by_keys, "125%", {}, [&] { return prefs().ui_scale == 1.25; }, "125%"},
      {panes::appearance::kReduceMotionControl, Input::click, {}, {}, [&] { return !prefs().reduce_motion; }, "off"},
      {key::kTextSize, Input::list_by_click, "Large", {}, [&] { return prefs().text_scale == 1.15; }, "Large"},
      {key::kUiScale, Input::list_by_click, "150%", {}, [&] { return prefs().ui_scale == 1.5; }, "150%"},
  };
  Window window;
  window.app().select_pane(Pane::Appearance);
  window.pass();
  for (const auto& row : rows) settings_app::testing::drive(window, row);
  // The window draws with what was chosen last.
  const auto chosen = zorv_ui::launch::find_theme_override(window.root());
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->applied().name, zorv_ui::theme::Theme::light().name);
  EXPECT_FLOAT_EQ(chosen->ui_scale, 1.5F);
}

// The faces of the lists ("Dark", "100%", the text size) and the search field's placeholder
// grow with the text size as every other text does: drawn at "Larger", their capitals are 1.3
// times as tall as at the default size.
TEST_F(AppearanceEndToEnd, ListFacesAndThePlaceholderFollowTheTextSize) {
  const std::string_view faces[] = {panes::appearance::key::kTheme, panes::appearance::key::kUiScale,
                                    panes::appearance::key::kTextSize, settings_app::kSearchFieldId};
  std::map<std::string_view, int> at_default;
  for (const double scale : {1.0, 1.3}) {
    SCOPED_TRACE(scale);
    ASSERT_TRUE(settings_app::update_local_settings([&](settings_app::LocalSettings& s) -> std::expected<void, std::string> {
      s.appearance.text_scale = scale;
      return {};
    }));
    Window window;
    window.app().select_pane(Pane::Appearance);
    for (int i = 0; i < 4; ++i) window.pass();
    ASSERT_NE(window.frame(), nullptr);
    for (const std::string_view id : faces) {
      auto* control = zorv_ui::testing::find_by_control_id(window.root(), id);
      ASSERT_NE(control, nullptr) << id;
      const zorv_ui::Rect r = control->get_rect();
      // The text only: inside the border, left of a list's chevron.
      const bool list = id != settings_app::kSearchFieldId;
      const zorv_ui::Rect text_area{r.x0 + 13, r.y0 + 3, r.x1 - (list ? 32 : 4), r.y1 - 3};
      const int rows = zorv_ui::testing::first_letter_rows(window.frame(), text_area, {r.x0 + 4, (r.y0 + r.y1) / 2});
      ASSERT_GT(rows, 4) << id << " shows no text";
      if (scale == 1.0) {
        at_default[id] = rows;
      } else {
        // Within a pixel and a half of 1.3 times: each height is rounded to whole rows.
        EXPECT_NEAR(rows, 1.3 * at_default[id], 1.5) << id << ": " << at_default[id] << " rows at the default size, "
                                                      << rows << " at Larger";
      }
    }
  }
}

}  // namespace appearance_end_to_end_test
