// The Accessibility pane inside the real root widget: another program switches sticky keys on and
// picks a text size through the catalogue's Accessibility actions; the pane takes both over and
// saves the accessibility and appearance sections. A flip of the pane's own toggle goes out as its
// bound action and is saved the same way.
#include <chrono>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "actions/preference_writes.hpp"
#include "actions/settings_action.hpp"
#include "lib/control_doc.hpp"
#include "pane_support/appearance_labels.hpp"
#include "settings_app/testing/temp_home.hpp"
#include "zorv_ui/app/app.hpp"
#include "zorv_ui/launch/backend.hpp"
#include "zorv_ui/launch/event_loop.hpp"
#include "panes/accessibility/accessibility_pane.hpp"
#include "records/local_settings.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/control_table.hpp"
#include "settings_app/testing/root_window.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/toggle.hpp"
#include "pane_support/workers.hpp"

namespace accessibility_end_to_end_test {

namespace fs = std::filesystem;
namespace w = zorv_ui::widget;
using settings_app::Pane;

// The window with the application's action document, as the preference panes are served.
class Window : public settings_app::testing::RootWindow {
 public:
  Window() : RootWindow(Options{}) {}
};

constexpr const char* kSection = "settings.section:accessibility";

class AccessibilityEndToEnd : public ::testing::Test {
 protected:
  void TearDown() override {
    // A listing read the program started may still be reading this folder's device.
    EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
  }
  settings_app::testing::TempHome m_home{"a11y-e2e"};
  fs::path m_dir = m_home.dir();
};

TEST_F(AccessibilityEndToEnd, ValuesSetByAnotherProgramAreTakenOverAndSaved) {
  Window window;
  window.app().select_pane(Pane::Accessibility);
  window.pass();
  ASSERT_FALSE(zorv_ui::testing::find_by_type(window.root(), "AccessibilityPane").empty());

  const auto outside = zorv_actions::context::Caller::external(::geteuid());
  auto sticky = window.execute(outside, kSection, "sticky-keys", {{"value", true}});
  ASSERT_TRUE(sticky.has_value()) << sticky.error().to_string();
  auto size = window.execute(outside, kSection, "text-size", {{"choice", "Large"}});
  ASSERT_TRUE(size.has_value()) << size.error().to_string();
  // Both are saved on the file's writer.
  EXPECT_TRUE(window.until([] {
    const auto saved = settings_app::load_local_settings();
    return saved.accessibility.sticky_keys && saved.appearance.text_scale == 1.15;
  }));

  const auto saved = settings_app::load_local_settings();
  EXPECT_TRUE(saved.accessibility.sticky_keys);
  EXPECT_DOUBLE_EQ(saved.appearance.text_scale, 1.15);

  // Another user is refused by the executor and nothing changes.
  auto other =
      window.execute(zorv_actions::context::Caller::external(::geteuid() + 1), kSection, "slow-keys", {{"value", true}});
  EXPECT_FALSE(other.has_value());
  window.pass();
  EXPECT_FALSE(settings_app::load_local_settings().accessibility.slow_keys);
}

TEST_F(AccessibilityEndToEnd, FlippingTheToggleSavesThePreference) {
  Window window;
  window.app().select_pane(Pane::Accessibility);
  window.pass();
  auto* toggle = dynamic_cast<w::Toggle*>(zorv_ui::testing::find_by_control_id(window.root(), "a11y.visual_alerts"));
  ASSERT_NE(toggle, nullptr);
  // The pane dispatches the switch's own value as "settings.action" on the click's pass.
  ASSERT_TRUE(window.click("a11y.visual_alerts"));
  EXPECT_EQ(control_doc::get_bool(window.document(), control_doc::ROOT, "a11y.visual_alerts"),
            control_doc::TriBool::True);
  // Saved on the file's writer.
  EXPECT_TRUE(window.until([] { return settings_app::load_local_settings().accessibility.visual_alerts; }));
}

// High contrast clicked, and text size "Larger" chosen from its list by the keyboard, in the
// program's own loop: the next frame is drawn with the saved look, without a pane switch.
TEST_F(AccessibilityEndToEnd, TheSavedLookReachesTheNextFrame) {
  struct Case {
    const char* what;
    const char* control;
    // The keys after the click on the control.
    std::vector<w::NamedKey> keys;
    bool (*saved)(const settings_app::AppearancePrefs&);
  };
  const Case cases[] = {
      {"high contrast", "a11y.high_contrast", {}, [](const settings_app::AppearancePrefs& p) { return p.high_contrast; }},
      {"larger text", "a11y.text_size", {w::NamedKey::end, w::NamedKey::enter},
       [](const settings_app::AppearancePrefs& p) { return p.text_scale == 1.3; }},
  };
  // As the program runs its loop: the change is saved on the file's writer.
  struct WritesOnWorkers {
    WritesOnWorkers() { actions::preference_writes::write_on_workers(true); }
    ~WritesOnWorkers() { actions::preference_writes::write_on_workers(false); }
  } const on_workers;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(m_dir / "zorv" / "settings.json");
    zorv_ui::app::App runtime(std::string(settings_app::kAppId));
    actions::register_settings_action(runtime.action_registry_mut());
    runtime.actions_registered = true;
    zorv_ui::launch::HeadlessBackend backend({1280, 1400});
    auto owned = settings_app::SettingsApp::create(std::nullopt, {});
    settings_app::SettingsApp& app = *owned;
    zorv_ui::launch::EventLoop loop(runtime, std::move(owned), backend);
    loop.run_once();
    app.select_pane(Pane::Accessibility);
    loop.waker().notify();
    loop.run_once();
    const zorv_ui::theme::Theme before = loop.current_theme();
    const float scale_before = loop.renderer().text().text_scale();

    w::Widget* control = zorv_ui::testing::find_by_control_id(app, c.control);
    ASSERT_NE(control, nullptr);
    const zorv_ui::Rect r = control->get_rect();
    const double x = (r.x0 + r.x1) / 2;
    const double y = (r.y0 + r.y1) / 2;
    backend.push(w::PointerMove{x, y});
    backend.push(w::PointerButton{0, true, x, y});
    backend.push(w::PointerButton{0, false, x, y});
    loop.run_once();
    for (const w::NamedKey key : c.keys) {
      backend.push(w::Key{.key = key});
      backend.push(w::Key{.key = key, .released = true});
      loop.run_once();
    }
    // The loop's passes, as it makes them, until the saved look is drawn (the write ended on its
    // worker, which woke the loop).
    const auto drawn = [&] {
      const auto saved = settings_app::load_local_settings().appearance;
      return c.saved(saved) && loop.renderer().text().text_scale() ==
                                   panes::appearance::theme_override_for(saved).applied().text_scale &&
             loop.current_theme().text.r == panes::appearance::theme_override_for(saved).applied().text.r;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!drawn() && std::chrono::steady_clock::now() < end) {
      backend.wait(loop.waker(), std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
      loop.run_once();
    }
    const auto saved = settings_app::load_local_settings().appearance;
    ASSERT_TRUE(c.saved(saved));
    const zorv_ui::theme::Theme wanted = panes::appearance::theme_override_for(saved).applied();
    EXPECT_EQ(loop.current_theme().background.r, wanted.background.r);
    EXPECT_EQ(loop.current_theme().text.r, wanted.text.r);
    EXPECT_EQ(loop.current_theme().border.r, wanted.border.r);
    EXPECT_FLOAT_EQ(loop.renderer().text().text_scale(), wanted.text_scale);
    EXPECT_TRUE(loop.current_theme().text.r != before.text.r || loop.renderer().text().text_scale() != scale_before)
        << "the window still draws the look it had";
  }
}

// Every switch and list of the pane, as a person uses it in the window: what is saved, and what
// the next frame draws.
TEST_F(AccessibilityEndToEnd, EveryControlActsOnceAndIsDrawnWithWhatItSaved) {
  using settings_app::testing::ControlRow;
  using settings_app::testing::Input;
  namespace key = panes::accessibility::key;
  const auto prefs = [] { return settings_app::load_local_settings().accessibility; };
  const ControlRow rows[] = {
      {key::kLargeCursor, Input::click, {}, {}, [&] { return prefs().large_cursor; }, "on"},
      {key::kCursorSize, Input::list_by_click, "Larger", {}, [&] { return prefs().cursor_size == 48U; }, "Larger"},
      {key::kColorFilter, Input::list_by_keys, "Grayscale", {},
       [&] { return prefs().color_filter == settings_app::ColorFilter::grayscale; }, "Grayscale"},
      {key::kStickyKeys, Input::click, {}, {}, [&] { return prefs().sticky_keys; }, "on"},
      {key::kSlowKeys, Input::click, {}, {}, [&] { return prefs().slow_keys; }, "on"},
      {key::kCursorCrosshair, Input::click, {}, {}, [&] { return prefs().cursor_crosshair; }, "on"},
      {key::kMagnifier, Input::list_by_keys, "3\u00d7", {}, [&] { return prefs().magnifier_zoom == 3U; }, "3\u00d7"},
      {key::kLargeCursor, Input::click, {}, {}, [&] { return !prefs().large_cursor; }, "off"},
      {key::kStickyKeys, Input::space_with_focus, {}, {}, [&] { return !prefs().sticky_keys; }, "off"},
      {key::kSlowKeys, Input::enter_with_focus, {}, {}, [&] { return !prefs().slow_keys; }, "off"},
  };
  Window window;
  window.app().select_pane(Pane::Accessibility);
  window.pass();
  for (const auto& row : rows) settings_app::testing::drive(window, row);
}

}  // namespace accessibility_end_to_end_test
