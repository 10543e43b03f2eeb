// A change pressed in the window whose save waits (here on the settings writer, held as another
// program's lock would hold it): another program's request meanwhile is refused, and the refusal
// is drawn beside the control the request names, naming the change that runs; once that change
// has ended the line goes and the runner takes requests again.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "panes/power/power_pane.hpp"
#include "pane_support/workers.hpp"
#include "settings_app/runner.hpp"
#include "settings_app/testing/held_writer.hpp"
#include "settings_app/testing/root_window.hpp"
#include "settings_app/testing/temp_home.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/text.hpp"

namespace press_turns_test {

namespace w = zorv_ui::widget;
using namespace std::chrono_literals;

constexpr std::string_view kProfileLine = "power.profile.status";
constexpr std::string_view kStillRunning = "is still running; try again once it has finished.";

std::string text_of(settings_app::testing::RootWindow& window, std::string_view id) {
  auto* text = dynamic_cast<w::Text*>(zorv_ui::testing::find_by_control_id(window.root(), id));
  return text == nullptr ? std::string() : text->text();
}

TEST(PressTurns, AnotherProgramsRequestWhileAWindowChangeRunsIsRefusedBesideTheControlItNames) {
  settings_app::testing::TempHome home{"press-turns"};
  {
    settings_app::testing::HeldWriter held;
    settings_app::testing::RootWindow window;
    window.app().select_pane(settings_app::Pane::Power);
    ASSERT_TRUE(window.until([&] {
      return zorv_ui::testing::find_by_control_id(window.root(), panes::power::control::kProfile) != nullptr &&
             zorv_ui::testing::find_by_control_id(window.root(), panes::power::control::kAutoSuspend) != nullptr;
    }));
    held.hold();
    ASSERT_TRUE(window.press(panes::power::control::kAutoSuspend));
    ASSERT_TRUE(window.app().running());

    const auto refused = window.invoke_from_outside("settings.section:power", "profile", {{"choice", "Power Saver"}});
    ASSERT_TRUE(refused.has_value());
    const auto* failed = std::get_if<w::Failed>(&*refused);
    ASSERT_NE(failed, nullptr) << "another program's request ran beside the window's change";
    EXPECT_EQ(failed->message, settings_app::kAnotherRunning);
    window.pass();
    const std::string line = text_of(window, kProfileLine);
    EXPECT_NE(line.find(kStillRunning), std::string::npos) << "beside Profile: \"" << line << '"';

    held.let_go_all();
    ASSERT_TRUE(window.until([&] { return !window.app().running(); }));
    window.pass();
    EXPECT_EQ(text_of(window, kProfileLine).find(kStillRunning), std::string::npos)
        << "the refusal outlived the change it named";
  }
  EXPECT_TRUE(settings_app::workers::finish_workers(10s));
}

}  // namespace press_turns_test
