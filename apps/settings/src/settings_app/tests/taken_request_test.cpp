// Work a pane started for the running request outlives the pane: it runs in the pane's work place,
// so when another program opens another pane, the request still ends with that work's own outcome;
// the pane opened again meanwhile reads afresh, says that the work runs and starts nothing of it,
// and says what came of it once it ended.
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

namespace taken_request_test {

using settings_app::OperationStatus;
using settings_app::Pane;
namespace w = zorv_ui::widget;
using namespace std::chrono_literals;

constexpr std::string_view kDone = settings_app::testing::kHeldWorkDone;
// The status line of the pane: the line while the work runs, and the outcome as a sentence.
constexpr std::string_view kDoneLine = settings_app::testing::kHeldWorkDoneLine;
constexpr std::string_view kStillBeingCarriedOut = settings_app::testing::kHeldWorkRunningLine;

using settings_app::testing::HoldingPane;
using Work = settings_app::testing::HeldWork;

struct Window {
  std::shared_ptr<Work> work = std::make_shared<Work>();
  int sound_builds = 0;
  std::unique_ptr<settings_app::testing::RootWindow> window;

  Window() {
    settings_app::SettingsAppServices services;
    services.pane_loader = [this](Pane pane, const settings_app::PaneCells& cells,
                                         std::optional<float>) -> std::optional<settings_app::BuiltPane> {
      if (pane != Pane::Sound) return settings_app::BuiltPane{panes::placeholder::PlaceholderPane::make(pane), false};
      ++sound_builds;
      return settings_app::BuiltPane{std::make_unique<HoldingPane>(cells, work), true};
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

TEST(TakenRequest, WorkOfAReplacedPaneEndsWithItsOwnOutcome) {
  struct Case {
    std::string_view name;
    bool ends_well;
    bool reopened_while_running;  // else Sound is opened again only after the work ended
  };
  for (const Case c : {Case{"succeeds, pane shown", true, true}, Case{"fails, pane shown", false, true},
                       Case{"succeeds, pane opened after", true, false}}) {
    SCOPED_TRACE(c.name);
    Window win;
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

    win.work->end(c.ends_well);
    ASSERT_TRUE(win.window->until([&] { return win.app().status_cell().get().is_finished(); }));
    const auto expected = c.ends_well ? OperationStatus::succeeded(key, std::string(kDone))
                                      : OperationStatus::failed(key, std::string(kDone));
    EXPECT_EQ(win.app().status_cell().get(), expected);
    EXPECT_EQ(win.sound_builds, builds) << "the work's end built a pane";
    if (!c.reopened_while_running) {
      win.open("sound");
      EXPECT_EQ(win.sound_builds, builds + 1);
    }
    // The shown Sound pane says what came of the work, with no further input.
    ASSERT_TRUE(win.window->until([&] { return win.window->shows(kDoneLine); }));
    EXPECT_FALSE(win.window->shows(kStillBeingCarriedOut));
    EXPECT_EQ(win.work->taken, 1);
  }
}

// A request the pane had not taken yet has nothing started: replacing the pane withdraws it and
// ends it with the pane-closed failure.
TEST(TakenRequest, ARequestNotYetTakenEndsWithThePaneClosed) {
  Window win;
  ASSERT_EQ(describe(win.volume()), "started");
  const std::string key = *win.app().running_key();
  win.open("bluetooth");
  EXPECT_EQ(win.app().status_cell().get(), OperationStatus::failed(key, std::string(settings_app::kPaneClosedFailure)));
  EXPECT_EQ(win.work->taken, 0);
}

}  // namespace taken_request_test
