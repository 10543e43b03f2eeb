// Preference writes in the window while they wait for settings.json: two clicks on a switch whose
// writes are queued behind another change of the file, and a save another program's request saw
// fail. The writes run on the file's writer as in the program; the window is the real root driven
// by pointer events through its loop.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "actions/preference_writes.hpp"
#include "pane_support/workers.hpp"
#include "panes/appearance/appearance_pane.hpp"
#include "panes/notifications/notifications_pane.hpp"
#include "records/local_settings.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/held_writer.hpp"
#include "settings_app/testing/root_window.hpp"
#include "settings_app/testing/temp_home.hpp"
#include "settings_store/paths.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/dropdown/dropdown.hpp"
#include "zorv_ui/widget/toggle.hpp"
#include "records/locale.hpp"

namespace queued_writes_test {

namespace t = zorv_ui::testing;
namespace w = zorv_ui::widget;
using settings_app::Pane;
using Window = settings_app::testing::RootWindow;
using namespace std::chrono_literals;

class QueuedWrites : public ::testing::Test {
 protected:
  void SetUp() override { actions::preference_writes::write_on_workers(true); }
  void TearDown() override {
    held.let_go_all();
    EXPECT_TRUE(settings_app::workers::finish_workers(5s));
    actions::preference_writes::write_on_workers(false);
  }

  settings_app::testing::TempHome home;
  // A change of settings.json that waits for the test: the writes asked after it wait too.
  settings_app::testing::HeldWriter held;
};

struct Switch {
  Pane pane;
  std::string control;
  std::string key;
  std::function<bool(const settings_app::LocalSettings&)> in_file;
};

// Clicked on and off again while its writes wait: the switch shows the second click throughout,
// the end of the first write included, and file and switch end off.
TEST_F(QueuedWrites, TwoClicksWhileTheirWritesWaitEndOnTheSecondOnTheSwitchAndInTheFile) {
  const Switch rows[] = {
      {Pane::Appearance, std::string(panes::appearance::kReduceMotionControl),
       std::string(panes::appearance::key::kReduceMotion), [](const auto& s) { return s.appearance.reduce_motion; }},
      {Pane::Notifications, std::string(panes::notifications::kDoNotDisturb.control_id),
       std::string(panes::notifications::kDoNotDisturb.key), [](const auto& s) { return s.notifications.do_not_disturb; }},
  };
  for (const Switch& row : rows) {
    SCOPED_TRACE(row.control);
    Window window;
    window.app().select_pane(row.pane);
    const auto shown = [&]() -> std::optional<bool> {
      auto* toggle = dynamic_cast<w::Toggle*>(t::find_by_control_id(window.root(), row.control));
      return toggle ? std::optional<bool>(toggle->value()) : std::nullopt;
    };
    ASSERT_TRUE(window.until([&] { return shown() == false; }));

    held.hold();
    ASSERT_TRUE(window.click(row.control));
    ASSERT_TRUE(window.until([&] { return actions::preference_writes::writing(row.key); })) << "the click asked nothing";
    held.hold();
    ASSERT_TRUE(window.click(row.control));
    for (int i = 0; i < 5; ++i) window.pass();
    EXPECT_EQ(shown(), false) << "the second click is not shown";

    held.let_go();  // the first write, "on", lands; the second still waits
    ASSERT_TRUE(window.until([&] { return row.in_file(settings_app::load_local_settings()); }));
    for (int i = 0; i < 5; ++i) {
      window.pass();
      EXPECT_EQ(shown(), false) << "the end of the first write was drawn over the second click";
    }
    held.let_go();
    ASSERT_TRUE(window.until([&] { return !actions::preference_writes::writing(row.key); }));
    window.pass();
    EXPECT_EQ(shown(), false);
    EXPECT_FALSE(row.in_file(settings_app::load_local_settings()));
  }
}

// Another program's currency save fails: the header of the pane shown says so only when that pane
// is Region & Formats, whose preference it is.
TEST_F(QueuedWrites, AFailedSaveIsSaidOnlyByThePaneOfItsPreference) {
  // A folder where settings.json should be: nothing can read it, so every save fails at once.
  std::filesystem::create_directories(settings_store::settings_path().value());
  constexpr std::string_view kNotSaved = "Currency was not saved";
  for (const auto& [pane, says] : {std::pair{Pane::Sound, false}, std::pair{Pane::RegionFormats, true}}) {
    SCOPED_TRACE(says ? "Region & Formats shown" : "Sound shown");
    const auto failures = [] {
      const auto failure =
          actions::preference_writes::latest_failure([](std::string_view key) { return key == "region.currency"; });
      return failure ? failure->serial : 0;
    };
    const auto before = failures();
    Window window;
    window.app().select_pane(pane);
    window.pass();
    (void)window.invoke_from_outside("settings.section:region_formats", "currency", {{"choice", "CHF"}});
    ASSERT_FALSE(window.refusal()) << *window.refusal();
    ASSERT_TRUE(window.until([&] { return failures() > before; }));
    window.pass();
    window.pass();
    EXPECT_EQ(window.shows(kNotSaved), says);
  }
}

// "Currency was not saved" goes once a later save of the currency went through, whether the saves
// were another program's requests or the person's picks in the pane's list.
TEST_F(QueuedWrites, AFailedSaveLineGoesOnceALaterSaveOfItWentThrough) {
  constexpr std::string_view kNotSaved = "Currency was not saved";
  const std::filesystem::path settings = settings_store::settings_path().value();
  // The currency of that row of the list, picked as a person does: the list opened, the row clicked.
  const auto pick = [](Window& window, std::size_t row) {
    ASSERT_TRUE(window.click("region.currency"));
    window.pass();
    auto* list = dynamic_cast<w::Dropdown*>(t::find_by_control_id(window.root(), "region.currency"));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->model().is_open());
    const zorv_ui::Rect at = list->option_rect(row);
    window.click_point({(at.x0 + at.x1) / 2, (at.y0 + at.y1) / 2});
  };
  for (const bool from_pane : {false, true}) {
    SCOPED_TRACE(from_pane ? "picked in the pane" : "another program's requests");
    // A folder where settings.json should be: every save fails at once.
    std::filesystem::create_directories(settings);
    Window window;
    window.app().select_pane(Pane::RegionFormats);
    window.pass();
    if (from_pane) {
      ASSERT_NO_FATAL_FAILURE(pick(window, 4));  // CHF
    } else {
      (void)window.invoke_from_outside("settings.section:region_formats", "currency", {{"choice", "CHF"}});
    }
    ASSERT_TRUE(window.until([&] { return !window.app().running() && window.shows(kNotSaved); }));

    std::filesystem::remove_all(settings);
    if (from_pane) {
      ASSERT_NO_FATAL_FAILURE(pick(window, 1));  // EUR
    } else {
      (void)window.invoke_from_outside("settings.section:region_formats", "currency", {{"choice", "EUR"}});
    }
    ASSERT_TRUE(window.until([&] { return settings_app::load_locale().currency == settings_app::Currency::EUR; }));
    EXPECT_TRUE(window.until([&] { return !window.shows(kNotSaved); })) << "the failed save is still said";
    std::filesystem::remove_all(settings);
  }
}

}  // namespace queued_writes_test
