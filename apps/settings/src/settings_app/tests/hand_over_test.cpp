// Work a pane started for the running request outlives the pane: when another program opens
// another pane, the root takes that work over and publishes its own outcome once it ends; the
// pane opened again meanwhile reads afresh, says that the work runs and starts nothing of it, and
// says what came of it once it ended.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "actions/operation_keys.hpp"
#include "panes/placeholder/placeholder_pane.hpp"
#include "pane_support/pane_widget.hpp"
#include "settings_app/testing/root_window.hpp"
#include "holding_pane.hpp"
#include "zorv_ui/widget/text.hpp"

namespace hand_over_test {

using settings_app::OperationStatus;
using settings_app::Pane;
namespace w = zorv_ui::widget;
using namespace std::chrono_literals;

constexpr std::string_view kDone = settings_app::testing::kHeldWorkDone;
// The status line of the pane: the outcome as a sentence, and the line while the work runs.
constexpr std::string_view kDoneLine = "The change was made";
constexpr std::string_view kStillBeingCarriedOut = "A change started here is still being carried out.";

using settings_app::testing::HoldingPane;
using Work = settings_app::testing::HeldWork;

struct Window {
  std::shared_ptr<Work> work = std::make_shared<Work>();
  int sound_builds = 0;
  std::unique_ptr<settings_app::testing::RootWindow> window;

  explicit Window(std::chrono::milliseconds limit) {
    settings_app::SettingsAppServices services;
    services.pane_loader = [this, limit](Pane pane, const settings_app::PaneCells& cells,
                                         std::optional<float>) -> std::optional<settings_app::BuiltPane> {
      if (pane != Pane::Sound) return settings_app::BuiltPane{panes::placeholder::PlaceholderPane::make(pane), false};
      ++sound_builds;
      return settings_app::BuiltPane{std::make_unique<HoldingPane>(cells, work, limit), true};
    };
    window = std::make_unique<settings_app::testing::RootWindow>(std::move(services));
  }
  settings_app::SettingsApp& app() { return window->app(); }
  std::optional<w::RouteAnswer> volume() {
    return window->invoke_from_outside("settings.section:sound", "volume", {{"value", 0.4}});
  }
  void open(std::string_view pane) {
    (void)window->invoke_from_outside("settings.section:" + std::string(pane), "open");
    window->pass();
  }
};

std::string describe(const std::optional<w::RouteAnswer>& answer) {
  if (!answer) return "no answer";
  if (std::holds_alternative<w::Started>(*answer)) return "started";
  if (const auto* failed = std::get_if<w::Failed>(&*answer)) return "failed: " + failed->message;
  return "other";
}

TEST(HandOver, WorkOfAReplacedPaneEndsWithItsOwnOutcome) {
  struct Case {
    std::string_view name;
    bool ends_well;
    bool reopened_while_running;  // else Sound is opened again only after the work ended
  };
  for (const Case c : {Case{"succeeds, pane shown", true, true}, Case{"fails, pane shown", false, true},
                       Case{"succeeds, pane opened after", true, false}}) {
    SCOPED_TRACE(c.name);
    Window win(10min);
    ASSERT_EQ(describe(win.volume()), "started");
    win.window->pass();
    ASSERT_TRUE(win.work->key) << "the pane never took the request";
    const std::string key = *win.work->key;

    win.open("bluetooth");
    EXPECT_EQ(win.app().status_cell().get(), OperationStatus::running(key)) << "a started change was reported";
    EXPECT_EQ(describe(win.volume()), std::string("failed: ") + std::string(settings_app::kAnotherRunning));

    int builds = win.sound_builds;
    if (c.reopened_while_running) {
      // Sound opened again while its earlier work runs: a new instance reads afresh, says that a
      // change is still being carried out, and takes nothing.
      win.open("sound");
      EXPECT_EQ(win.sound_builds, builds + 1);
      EXPECT_TRUE(win.window->shows("holding"));
      EXPECT_TRUE(win.window->shows(kStillBeingCarriedOut));
      builds = win.sound_builds;
    }

    win.work->ends = c.ends_well;
    ASSERT_TRUE(win.window->until([&] { return win.app().status_cell().get().is_finished(); }));
    const auto expected = c.ends_well ? OperationStatus::succeeded(key, std::string(kDone))
                                      : OperationStatus::failed(key, std::string(kDone));
    EXPECT_EQ(win.app().status_cell().get(), expected);
    if (!c.reopened_while_running) {
      EXPECT_EQ(win.sound_builds, builds) << "a pane not shown was built";
      win.open("sound");
    }
    // The shown Sound pane is read anew from what the work left, and says what came of it.
    EXPECT_EQ(win.sound_builds, builds + 1);
    win.window->pass();
    EXPECT_TRUE(win.window->shows(kDoneLine));
    EXPECT_FALSE(win.window->shows(kStillBeingCarriedOut));
    EXPECT_EQ(win.work->taken, 1);

    // The outcome is said once: the pane opened again later shows its description.
    win.open("bluetooth");
    win.open("sound");
    win.window->pass();
    EXPECT_FALSE(win.window->shows(kDoneLine));
  }
}

// Work that outlives its time limit ends the request failed, saying it may still be going on,
// and the runner takes requests again.
TEST(HandOver, WorkPastItsTimeLimitEndsFailed) {
  Window win(0ms);
  ASSERT_EQ(describe(win.volume()), "started");
  win.window->pass();
  ASSERT_TRUE(win.work->key);
  const std::string key = *win.work->key;
  win.open("bluetooth");
  win.window->pass();
  EXPECT_EQ(win.app().status_cell().get(),
            OperationStatus::failed(key, std::string(settings_app::kWorkOverTimeFailure)));
}

// A request the pane had not taken yet has nothing started: replacing the pane withdraws it and
// ends it with the pane-closed failure.
TEST(HandOver, ARequestNotYetTakenEndsWithThePaneClosed) {
  Window win(10min);
  ASSERT_EQ(describe(win.volume()), "started");
  const std::string key = *win.app().running_key();
  win.open("bluetooth");
  EXPECT_EQ(win.app().status_cell().get(), OperationStatus::failed(key, std::string(settings_app::kPaneClosedFailure)));
  EXPECT_EQ(win.work->taken, 0);
}

}  // namespace hand_over_test
