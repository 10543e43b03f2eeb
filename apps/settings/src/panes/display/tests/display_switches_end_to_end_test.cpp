// The Displays switches inside the real root widget: each shows the value in effect under its
// control id, after another program's change and after a change that could not be saved.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <optional>
#include <string>

#include "panes/display/display_labels.hpp"
#include "panes/display/display_pane.hpp"
#include "settings_app/testing/temp_home.hpp"
#include "sim_device/device.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/root_window.hpp"
#include "zorv_ui/testing/tree.hpp"

namespace display_switches_end_to_end_test {

namespace fs = std::filesystem;
namespace w = zorv_ui::widget;

using Window = settings_app::testing::RootWindow;
constexpr const char* kSection = "settings.section:displays";

class DisplaySwitchesEndToEnd : public ::testing::Test {
 protected:
  settings_app::testing::TempHome m_home{"displays-switch-e2e"};
  fs::path m_dir = m_home.dir();
};

std::optional<std::string> switch_value(Window& window, std::string_view id) {
  auto* toggle = zorv_ui::testing::find_by_control_id(window.root(), id);
  if (toggle == nullptr || !toggle->accessibility()) return std::nullopt;
  return toggle->accessibility()->value;
}

std::optional<w::OperationOutcome> night_light(Window& window, bool on) {
  const auto answer = window.invoke_from_outside(kSection, "night_light", {{"value", on}});
  if (!answer || !std::holds_alternative<w::Started>(*answer)) return std::nullopt;
  return window.outcome();
}

TEST_F(DisplaySwitchesEndToEnd, AnotherProgramsNightLightIsDrawnOn) {
  Window window;
  window.app().select_pane(settings_app::Pane::Displays);
  window.pass();
  ASSERT_EQ(switch_value(window, panes::display::control::kNightLight), "off");
  const auto out = night_light(window, true);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->kind, w::OperationOutcome::Kind::succeeded) << out->message;
  window.pass();
  EXPECT_EQ(switch_value(window, panes::display::control::kNightLight), "on");
}

// With a folder where settings.json belongs nothing can be saved: each request fails, the second
// too, and the switch stays off.
TEST_F(DisplaySwitchesEndToEnd, NightLightThatCannotBeSavedFailsEachTimeAndIsDrawnOff) {
  fs::create_directories(m_dir / "zorv" / "settings.json");
  Window window;
  window.app().select_pane(settings_app::Pane::Displays);
  window.pass();
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto out = night_light(window, true);
    ASSERT_TRUE(out.has_value()) << attempt;
    EXPECT_EQ(out->kind, w::OperationOutcome::Kind::failed) << attempt << ": " << out->message;
    window.pass();
    EXPECT_EQ(switch_value(window, panes::display::control::kNightLight), "off") << attempt;
  }
}

// The built-in display is the only output: a click on its "Use this display" would leave no
// screen, is refused, and the switch is drawn on, as the layout still has it.
TEST_F(DisplaySwitchesEndToEnd, TurningOffTheLastOutputIsRefusedAndDrawnOn) {
  auto device = sim_device::default_state();
  auto& outputs = device["displays"]["outputs"];
  outputs.erase(std::remove_if(outputs.begin(), outputs.end(),
                               [](const nlohmann::json& o) { return o.value("connector", "") != "eDP-1"; }),
                outputs.end());
  std::ofstream(m_dir / "device.json") << device.dump();
  Window window;
  window.app().select_pane(settings_app::Pane::Displays);
  window.pass();
  const std::string use = panes::display::output_control_id("eDP-1", "enabled");
  ASSERT_EQ(switch_value(window, use), "on");

  ASSERT_TRUE(window.click(use));
  ASSERT_TRUE(window.answer().has_value());
  if (std::holds_alternative<w::Started>(*window.answer())) {
    const auto out = window.outcome();
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->kind, w::OperationOutcome::Kind::failed) << out->message;
  } else {
    EXPECT_TRUE(std::holds_alternative<w::Failed>(*window.answer()));
  }
  window.pass();
  window.pass();
  EXPECT_EQ(switch_value(window, use), "on") << "the refused change is drawn as done";
}

}  // namespace display_switches_end_to_end_test
