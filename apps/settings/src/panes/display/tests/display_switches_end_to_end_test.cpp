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
  // The preferences are read on a worker: the switch is drawn once they are.
  ASSERT_TRUE(window.until([&] { return switch_value(window, panes::display::control::kNightLight).has_value(); }));
  ASSERT_EQ(switch_value(window, panes::display::control::kNightLight), "off");
  const auto out = night_light(window, true);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->kind, w::OperationOutcome::Kind::succeeded) << out->message;
  window.pass();
  EXPECT_EQ(switch_value(window, panes::display::control::kNightLight), "on");
}

// With a folder where settings.json belongs the preferences cannot be read, nor saved: the switch
// is not drawn (its card says why, with a Refresh), and each request fails, the second too.
TEST_F(DisplaySwitchesEndToEnd, NightLightThatCannotBeReadIsNotDrawnAndFailsEachTime) {
  fs::create_directories(m_dir / "zorv" / "settings.json");
  Window window;
  window.app().select_pane(settings_app::Pane::Displays);
  ASSERT_TRUE(window.until([&] { return window.shows("The display preferences could not be read: "); }));
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto out = night_light(window, true);
    ASSERT_TRUE(out.has_value()) << attempt;
    EXPECT_EQ(out->kind, w::OperationOutcome::Kind::failed) << attempt << ": " << out->message;
    window.pass();
    EXPECT_EQ(switch_value(window, panes::display::control::kNightLight), std::nullopt) << attempt;
    EXPECT_NE(zorv_ui::testing::find_by_control_id(window.root(), "display.preferences.refresh"), nullptr) << attempt;
  }
}

// Each of the pane's parts fails at its start: the device's displays do not parse, the backlight
// level is unreadable and settings.json cannot be read. Until each answers no control claims a
// value of it and each card offers a Refresh for its part; once they answer, the pane draws what it
// read within 6 s with no input.
TEST_F(DisplaySwitchesEndToEnd, PartsFailingAtTheStartAreDrawnOnceTheyAnswerWithNoInput) {
  auto device = sim_device::default_state();
  const sim_device::Json outputs = device["displays"]["outputs"];
  device["displays"]["outputs"] = 5;
  device["displays"]["backlight"]["level"] = "bright";
  std::ofstream(m_home.device()) << device.dump();
  fs::create_directories(m_dir / "zorv" / "settings.json");
  Window window;
  window.app().select_pane(settings_app::Pane::Displays);
  const std::string refreshes[] = {"display.displays.refresh", "display.backlight.refresh",
                                   "display.preferences.refresh"};
  const auto found = [&](std::string_view id) { return zorv_ui::testing::find_by_control_id(window.root(), id) != nullptr; };
  ASSERT_TRUE(window.until([&] { return std::ranges::all_of(refreshes, found); }));
  EXPECT_TRUE(window.shows("The displays could not be read: "));
  EXPECT_TRUE(window.shows("The backlight could not be read: "));
  EXPECT_TRUE(window.shows(settings_app::kNotRead));
  EXPECT_FALSE(window.shows("No displays detected on this device."));
  for (std::string_view claim : {panes::display::control::kBrightness, panes::display::control::kNightLight,
                                 panes::display::control::kAutoBrightness, panes::display::control::kNightLightTemperature,
                                 std::string_view("display.output.eDP-1.enabled")}) {
    EXPECT_FALSE(found(claim)) << claim;
  }

  fs::remove(m_dir / "zorv" / "settings.json");
  ASSERT_TRUE(sim_device::Device(m_home.device()).update("displays", [&](sim_device::Json& s) -> std::expected<void, std::string> {
    s["outputs"] = outputs;
    s["backlight"]["level"] = 0.25;
    return {};
  }));
  const auto answered = std::chrono::steady_clock::now();
  ASSERT_TRUE(window.until([&] {
    return found(panes::display::control::kBrightness) && found(panes::display::control::kNightLight) &&
           found("display.output.eDP-1.enabled");
  }));
  EXPECT_LE(std::chrono::steady_clock::now() - answered, std::chrono::milliseconds(6500));
  EXPECT_EQ(switch_value(window, panes::display::control::kNightLight), "off");
  for (const std::string& id : refreshes) EXPECT_FALSE(found(id)) << id;
  EXPECT_FALSE(window.shows(settings_app::kNotRead));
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
  const std::string use = panes::display::output_control_id("eDP-1", "enabled");
  ASSERT_TRUE(window.until([&] { return switch_value(window, use).has_value(); }));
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
