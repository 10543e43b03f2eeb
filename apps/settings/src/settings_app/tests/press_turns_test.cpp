// A change pressed in the window whose save waits (here on the settings writer, held as another
// program's lock would hold it): another program's request meanwhile is refused, and the refusal
// is drawn beside the control the request names, naming the change that runs; once that change
// has ended the line goes and the runner takes requests again.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "actions/preference_writes.hpp"
#include "panes/audio/audio_pane.hpp"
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

constexpr std::string_view kStillRunning = "is still running; try again once it has finished.";

std::string text_of(settings_app::testing::RootWindow& window, std::string_view id) {
  auto* text = dynamic_cast<w::Text*>(zorv_ui::testing::find_by_control_id(window.root(), id));
  return text == nullptr ? std::string() : text->text();
}

struct RefusalRow {
  std::string_view name;
  settings_app::Pane pane;
  // The switch pressed in the window, whose save is held.
  std::string_view pressed;
  // Another program's request, for a control of the same card.
  std::string_view resource;
  std::string_view action;
  nlohmann::json args;
  // The line kept beside the control that request names.
  std::string_view line;
};

// Preference writes run on workers, as in the program: a change that saves the settings waits
// there for the writer, not on the window's thread.
struct WritesOnWorkers {
  WritesOnWorkers() { actions::preference_writes::write_on_workers(true); }
  ~WritesOnWorkers() { actions::preference_writes::write_on_workers(false); }
  WritesOnWorkers(const WritesOnWorkers&) = delete;
  WritesOnWorkers& operator=(const WritesOnWorkers&) = delete;
};

TEST(PressTurns, AnotherProgramsRequestWhileAWindowChangeRunsIsRefusedBesideTheControlItNames) {
  const WritesOnWorkers on_workers;
  const RefusalRow rows[] = {
      {"Power profile", settings_app::Pane::Power, panes::power::control::kAutoSuspend, "settings.section:power",
       "profile", {{"choice", "Power Saver"}}, "power.profile.status"},
      {"Sound mono", settings_app::Pane::Sound, panes::audio::control::kMono, "settings.section:sound", "mono",
       {{"value", false}}, "audio.mono.status"},
      {"Mouse natural scrolling", settings_app::Pane::MouseKeyboard, "input.mouse_natural_scroll",
       "settings.section:mouse_keyboard", "mouse-natural-scroll", {{"value", false}}, "input.pointer.status"},
  };
  for (const RefusalRow& row : rows) {
    SCOPED_TRACE(row.name);
    settings_app::testing::TempHome home{"press-turns"};
    {
      settings_app::testing::HeldWriter held;
      settings_app::testing::RootWindow window;
      window.app().select_pane(row.pane);
      ASSERT_TRUE(window.until([&] {
        return zorv_ui::testing::find_by_control_id(window.root(), row.pressed) != nullptr &&
               zorv_ui::testing::find_by_control_id(window.root(), row.line) != nullptr;
      }));
      held.hold();
      ASSERT_TRUE(window.press(row.pressed));
      ASSERT_TRUE(window.app().running());
      const auto before = window.control_rects();

      const auto refused =
          window.invoke_from_outside(std::string(row.resource), std::string(row.action), row.args);
      ASSERT_TRUE(refused.has_value());
      const auto* failed = std::get_if<w::Failed>(&*refused);
      ASSERT_NE(failed, nullptr) << "another program's request ran beside the window's change";
      EXPECT_EQ(failed->message, settings_app::kAnotherRunning);
      window.pass();
      const std::string line = text_of(window, row.line);
      EXPECT_NE(line.find(kStillRunning), std::string::npos) << "beside the control: \"" << line << '"';
      // The line was kept from the first build: nothing moved when the refusal came.
      EXPECT_EQ(settings_app::testing::RootWindow::moved(before, window.control_rects()), std::vector<std::string>{});

      held.let_go_all();
      ASSERT_TRUE(window.until([&] { return !window.app().running(); }));
      window.pass();
      EXPECT_EQ(text_of(window, row.line).find(kStillRunning), std::string::npos)
          << "the refusal outlived the change it named";
    }
    EXPECT_TRUE(settings_app::workers::finish_workers(10s));
  }
}

}  // namespace press_turns_test
