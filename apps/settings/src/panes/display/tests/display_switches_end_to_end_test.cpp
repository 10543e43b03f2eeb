// The Displays switches inside the real root widget: each shows the value in effect under its
// control id, after another program's change and after a change that could not be saved.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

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

// A reading comes in while the person holds the button down on the switch: another program
// renames a monitor, and the pane builds its view again before the release. The release lands on
// the new switch, which never saw the press; it is still one click, and Night Light is turned on
// once and saved.
TEST_F(DisplaySwitchesEndToEnd, NightLightPressedWhileThePaneIsBuiltAgainTurnsOnOnce) {
  const std::string night_light_id(panes::display::control::kNightLight);
  constexpr std::string_view kRenamed = "Studio monitor";
  {
    Window window;
    window.app().select_pane(settings_app::Pane::Displays);
    ASSERT_TRUE(window.until([&] { return switch_value(window, night_light_id).has_value(); }));
    ASSERT_EQ(switch_value(window, night_light_id), "off");
    ASSERT_FALSE(window.shows(kRenamed));
    ASSERT_TRUE(window.until_at_rest());
    const std::size_t requests = window.control_requests();

    const auto at = window.press_down(night_light_id);
    ASSERT_TRUE(at.has_value());
    ASSERT_TRUE(sim_device::Device(m_home.device()).update("displays", [&](sim_device::Json& s) -> std::expected<void, std::string> {
      for (auto& output : s["outputs"]) {
        if (output.value("connector", "") == "HDMI-A-1") output["name"] = std::string(kRenamed);
      }
      return {};
    }));
    // The name is drawn only by a view built from the new reading.
    ASSERT_TRUE(window.until([&] { return window.shows(kRenamed); }));
    const auto during = window.control_rects();
    ASSERT_EQ(during.count(night_light_id), 1U);
    const auto& [x0, y0, x1, y1] = during.at(night_light_id);
    ASSERT_TRUE(at->x > x0 && at->x < x1 && at->y > y0 && at->y < y1) << "the switch moved from under the pointer";
    ASSERT_EQ(switch_value(window, night_light_id), "off") << "the press alone changed the switch";

    window.release(*at);
    ASSERT_EQ(window.control_requests(), requests + 1) << "the click was not made once";
    ASSERT_TRUE(window.answer().has_value());
    ASSERT_TRUE(std::holds_alternative<w::Started>(*window.answer()));
    const auto out = window.outcome();
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->kind, w::OperationOutcome::Kind::succeeded) << out->message;
    ASSERT_TRUE(window.until_at_rest());
    ASSERT_TRUE(window.until_written());
    EXPECT_EQ(window.control_requests(), requests + 1);
    EXPECT_EQ(switch_value(window, night_light_id), "on");
  }
  // What was saved.
  std::ifstream saved(m_dir / "zorv" / "settings.json");
  const auto prefs = nlohmann::json::parse(saved, nullptr, false);
  ASSERT_FALSE(prefs.is_discarded());
  ASSERT_TRUE(prefs.contains("display"));
  EXPECT_TRUE(prefs.at("display").value("night_light", false));
}

}  // namespace display_switches_end_to_end_test
