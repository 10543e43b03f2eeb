// The Displays pane inside the real root widget: requests another program sends travel the
// catalogue, the executor, the root's device-local runner and the pane, and end on the simulated
// device: the backlight level, and a staged scale that is applied on trial and kept.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "actions/operation_keys.hpp"
#include "os_actions/display.hpp"
#include "panes/display/display_labels.hpp"
#include "panes/display/display_pane.hpp"
#include "records/local_settings.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/control_table.hpp"
#include "settings_app/testing/root_window.hpp"
#include "settings_app/testing/temp_home.hpp"
#include "settings_store/hardware/display_config.hpp"
#include "settings_store/hardware/display_transaction.hpp"
#include "sim_device/device.hpp"
#include "zorv_ui/slider/slider.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "pane_support/workers.hpp"

namespace display_end_to_end_test {

namespace fs = std::filesystem;
namespace w = zorv_ui::widget;
using records::DisplayOperation;
using settings_app::OperationStatus;
using settings_app::Pane;

using Window = settings_app::testing::RootWindow;

class DisplaysEndToEnd : public ::testing::Test {
 protected:
  void TearDown() override {
    // A listing read the program started may still be reading this folder's device.
    EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
  }
  settings_app::testing::TempHome m_home{"displays-e2e"};
  fs::path m_dir = m_home.dir();
};

// Invokes and expects the request to run and then succeed with `message`.
void expect_success(Window& window, std::string resource, std::string action, nlohmann::json args,
                    const DisplayOperation& op, std::string_view message) {
  const auto answer = window.invoke_from_outside(std::move(resource), std::move(action), std::move(args));
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(std::holds_alternative<w::Started>(*answer));
  EXPECT_EQ(window.app().selected_pane(), Pane::Displays);
  EXPECT_EQ(local_state::get_status(window.app().status_cell()),
            OperationStatus::running(actions::display_operation_key(op)));
  const auto out = window.outcome();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->kind, w::OperationOutcome::Kind::succeeded) << out->message;
  EXPECT_EQ(out->message, message);
  EXPECT_FALSE(window.app().running());
}

// Stages 150 % on HDMI-A-1 and applies it: a trial runs.
void start_trial_at_150(Window& window) {
  expect_success(window, "settings.display-output:HDMI-A-1", "scale", {{"choice", "150%"}},
                 DisplayOperation{DisplayOperation::SetOutputScale{"HDMI-A-1", "150%"}},
                 "Display change staged. Apply it to preview the new configuration.");
  expect_success(window, "settings.section:displays", "apply", nlohmann::json::object(),
                 DisplayOperation{DisplayOperation::Apply{}},
                 "Display configuration applied for testing. Keep it, or the previous layout comes back.");
}

TEST_F(DisplaysEndToEnd, OutsideRequestSetsTheBacklight) {
  Window window;
  expect_success(window, "settings.section:displays", "brightness", {{"value", 0.3}},
                 DisplayOperation{DisplayOperation::SetBrightness{0.3}}, "Brightness set to 30%.");
  auto level = os_actions::display::get_brightness();
  ASSERT_TRUE(level.has_value()) << level.error();
  EXPECT_NEAR(*level, 0.3, 0.001);
}

TEST_F(DisplaysEndToEnd, StagedScaleIsAppliedOnTrialAndKept) {
  Window window;
  start_trial_at_150(window);
  window.pass();
  EXPECT_TRUE(zorv_ui::testing::contains_text(window.root(), "Keep this display configuration?"));
  EXPECT_TRUE(zorv_ui::testing::contains_text(window.root(), "Revert now"));
  expect_success(window, "settings.section:displays", "confirm", nlohmann::json::object(),
                 DisplayOperation{DisplayOperation::Confirm{}}, "Display changes kept.");
  const auto layout = settings_store::hardware::DisplayConfig::load();
  ASSERT_TRUE(layout.outputs.contains("HDMI-A-1"));
  EXPECT_DOUBLE_EQ(layout.outputs.at("HDMI-A-1").scale, 1.5);
}

// A trial nobody keeps counts down on its card and ends at its deadline, with no request and no
// input: the window's passes alone follow it.
TEST_F(DisplaysEndToEnd, ATrialCountsDownAndEndsAtItsDeadlineWithNobodyAsking) {
  using settings_store::hardware::TransactionState;
  Window window;
  start_trial_at_150(window);
  // The compositor's deadline brought near, so that the test waits seconds, not the whole trial.
  auto device = sim_device::Device::from_env();
  ASSERT_TRUE(device) << device.error();
  const std::uint64_t deadline = settings_store::hardware::unix_ms() + 2'500;
  ASSERT_TRUE(device->update("displays", [&](sim_device::Json& s) -> std::expected<void, std::string> {
    s["transaction"]["deadline_ms"] = deadline;
    return {};
  }));
  for (const std::string_view shown : {"layout in 2 seconds", "layout in 1 seconds", "No unapplied display changes."}) {
    EXPECT_TRUE(window.until([&] { return window.shows(shown); })) << shown;
  }
  EXPECT_GE(settings_store::hardware::unix_ms(), deadline) << "the card ended the trial no sooner than its deadline";
  EXPECT_EQ(settings_store::hardware::DisplayTransaction::load()->state, TransactionState::reverted);
  const auto layout = settings_store::hardware::DisplayConfig::load();
  EXPECT_TRUE(!layout.outputs.contains("HDMI-A-1") || layout.outputs.at("HDMI-A-1").scale == 1.0);
}

// Another program holds the device while a request's change waits for it; meanwhile the person
// opens Sound and comes back. The change runs on without the Displays pane that started it: once
// the device is let go the request ends with what was done, once, and the Displays pane shown
// again says how it ended on its status line.
TEST_F(DisplaysEndToEnd, AChangeRunsOnWhileAnotherPaneIsShownAndThePaneShownAgainSaysHowItEnded) {
  struct Case {
    const char* name;
    std::string action;
    nlohmann::json args;
    DisplayOperation op;
    std::string message;
  };
  const Case cases[] = {
      {"brightness", "brightness", {{"value", 0.3}}, DisplayOperation{DisplayOperation::SetBrightness{0.3}},
       "Brightness set to 30%."},
      {"apply", "apply", nlohmann::json::object(), DisplayOperation{DisplayOperation::Apply{}},
       "Display configuration applied for testing. Keep it, or the previous layout comes back."},
  };
  Window window;
  expect_success(window, "settings.display-output:HDMI-A-1", "scale", {{"choice", "150%"}},
                 DisplayOperation{DisplayOperation::SetOutputScale{"HDMI-A-1", "150%"}},
                 "Display change staged. Apply it to preview the new configuration.");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = actions::display_operation_key(c.op);
    const int holder = ::open((m_home.device().string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    const auto answer = window.invoke_from_outside("settings.section:displays", c.action, c.args);
    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(std::holds_alternative<w::Started>(*answer));
    ASSERT_TRUE(window.until([&] { return window.app().work_place(Pane::Displays).changing(); }))
        << "the pane started no change";
    window.app().select_pane(Pane::Sound);
    window.pass();
    EXPECT_EQ(local_state::get_status(window.app().status_cell()), OperationStatus::running(key))
        << "the request ended while the device was held";
    ::close(holder);
    const auto out = window.outcome();
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->kind, w::OperationOutcome::Kind::succeeded) << out->message;
    EXPECT_EQ(out->message, c.message);
    const auto displays = [&] { return sim_device::Device(m_home.device()).section("displays")->dump(); };
    const std::string ended = displays();
    window.app().select_pane(Pane::Displays);
    EXPECT_TRUE(window.until([&] { return window.shows(c.message); })) << "the pane shown again did not say how it ended";
    EXPECT_TRUE(window.until_at_rest());
    // Answered once: nothing more comes for the request, and the pane shown again did not carry it
    // out a second time.
    EXPECT_FALSE(window.poll().has_value());
    EXPECT_FALSE(window.app().running());
    EXPECT_EQ(displays(), ended);
  }
  auto level = os_actions::display::get_brightness();
  ASSERT_TRUE(level.has_value()) << level.error();
  EXPECT_NEAR(*level, 0.3, 0.001);
  EXPECT_EQ(settings_store::hardware::DisplayTransaction::load()->state,
            settings_store::hardware::TransactionState::under_test);
}

TEST_F(DisplaysEndToEnd, ApplyWithNothingStagedFailsWithItsReason) {
  Window window;
  const auto answer = window.invoke_from_outside("settings.section:displays", "apply", nlohmann::json::object());
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(std::holds_alternative<w::Started>(*answer));
  const auto out = window.outcome();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->kind, w::OperationOutcome::Kind::failed);
  EXPECT_EQ(out->message, "There are no staged display changes to apply.");
}

TEST_F(DisplaysEndToEnd, DraggingTheBrightnessSliderSetsTheBacklight) {
  Window window;
  window.app().select_pane(Pane::Displays);
  for (int i = 0; i < 20; ++i) {
    window.pass();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto* slider = zorv_ui::testing::find_by_control_id(window.root(), "display.brightness");
  ASSERT_NE(slider, nullptr);
  const auto bindings = slider->control_action_bindings();
  ASSERT_FALSE(bindings.empty());
  ASSERT_TRUE(bindings.front().action.has_value());
  EXPECT_EQ(bindings.front().action->resource, "settings.section:displays");
  EXPECT_EQ(bindings.front().action->action, "brightness");
  // The Brightness card lies below the fold of the window; the drag scrolls it into view first,
  // and the window hands each value the slider passes to the runner in process.
  ASSERT_TRUE(window.drag("display.brightness", 0.6, 0.3, settings_app::testing::kDragMoves));
  // The runtime collects each outcome, which frees the runner; a level that came while the one
  // before still ran goes out then. The drag is over once the runner is free and the slider shows
  // the backlight's level on two passes in a row (a held level starts on the pass after the one
  // that freed the runner).
  std::optional<w::OperationOutcome> out;
  std::optional<float> level;
  int quiet = 0;
  const bool settled = window.until([&] {
    if (window.app().running()) return (quiet = 0) != 0;
    auto* now = dynamic_cast<w::Slider*>(zorv_ui::testing::find_by_control_id(window.root(), "display.brightness"));
    const auto read = os_actions::display::get_brightness();
    if (now == nullptr || !read) return false;
    level = *read;
    out = window.poll();
    quiet = out.has_value() && std::abs(now->value() - *level) < 0.001 ? quiet + 1 : 0;
    return quiet >= 2;
  });
  ASSERT_TRUE(settled);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->kind, w::OperationOutcome::Kind::succeeded) << out->message;
  ASSERT_TRUE(level.has_value());
  EXPECT_LT(*level, 0.45F) << "the slider was dragged to the left";
  EXPECT_EQ(out->message, fmt::format("Brightness set to {}%.", static_cast<int>(std::lround(*level * 100))));
  EXPECT_FALSE(window.app().running());
}

// Every control of the pane, as a person uses it in the window. An output's edits are staged (the
// pane offers to apply them) and drawn at once; applying and keeping them writes them all into
// the device's layout, and a trial reverted leaves it as it was. The preferences are saved as they
// change. (The brightness drag is the test above.)
TEST_F(DisplaysEndToEnd, EveryControlActsOnceAndIsDrawnWithWhatItSet) {
  using settings_app::testing::ControlRow;
  using settings_app::testing::Input;
  using settings_store::hardware::DisplayConfig;
  using settings_store::hardware::OutputMode;
  using settings_store::hardware::OutputTransform;
  namespace control = panes::display::control;
  namespace field = panes::display::field;
  const auto id = [](std::string_view connector, std::string_view f) {
    return panes::display::output_control_id(connector, f);
  };
  const auto prefs = [] { return settings_app::load_local_settings().display; };
  // One window for the whole table; each row waits for its request and the next frame, about ten
  // seconds in all under the sanitizers.
  Window window;
  // An edit is staged once its request ends with the pane saying so.
  const auto staged = [&] {
    const auto out = window.poll();
    return out && out->kind == w::OperationOutcome::Kind::succeeded &&
           out->message == "Display change staged. Apply it to preview the new configuration.";
  };
  const std::string built_in(panes::display::kBuiltInDisplay);
  const std::string mode = OutputMode{2560, 1440, 59951}.label();
  const std::string edp_scale = id("eDP-1", field::kScale);
  const std::string hdmi_mirror = id("HDMI-A-1", field::kMirror);
  const std::string hdmi_mode = id("HDMI-A-1", field::kMode);
  const std::string hdmi_position = id("HDMI-A-1", field::kPosition);
  const std::string hdmi_rotation = id("HDMI-A-1", field::kTransform);
  const std::string hdmi_hdr = id("HDMI-A-1", field::kHdr);
  const std::string hdmi_profile = id("HDMI-A-1", field::kColorProfile);
  const std::string hdmi_primary = id("HDMI-A-1", field::kPrimary);
  const std::string edp_enabled = id("eDP-1", field::kEnabled);
  const ControlRow staged_rows[] = {
      {.control = edp_scale, .input = Input::list_by_click, .value = "150%", .stored = staged, .drawn = "150%"},
      {.control = hdmi_mirror, .input = Input::list_by_click, .value = panes::display::mirror_label(built_in),
       .stored = staged, .drawn = panes::display::mirror_label(built_in)},
      {.control = hdmi_mirror, .input = Input::list_by_keys, .value = "Extend workspace", .stored = staged,
       .drawn = "Extend workspace"},
      {.control = hdmi_mode, .input = Input::list_by_keys, .value = mode, .stored = staged, .drawn = mode},
      {.control = hdmi_position, .input = Input::list_by_click, .value = panes::display::position_label("Right", built_in),
       .stored = staged, .drawn = panes::display::position_label("Right", built_in)},
      {.control = hdmi_rotation, .input = Input::list_by_keys, .value = "Portrait right", .stored = staged,
       .drawn = "Portrait right"},
      {.control = hdmi_hdr, .stored = staged, .drawn = "on"},
      {.control = hdmi_profile, .input = Input::list_by_click, .value = "sRGB \u00b7 srgb", .stored = staged,
       .drawn = "sRGB \u00b7 srgb"},
      {.control = hdmi_primary, .stored = staged, .drawn = "on"},
      {.control = edp_enabled, .input = Input::space_with_focus, .stored = staged, .drawn = "off"},
      {.control = edp_enabled, .input = Input::enter_with_focus, .stored = staged, .drawn = "on"},
  };
  window.app().select_pane(Pane::Displays);
  ASSERT_TRUE(window.until([&] { return zorv_ui::testing::find_by_control_id(window.root(), edp_scale) != nullptr; }));
  const auto free = [&] { return !window.app().running(); };
  const DisplayConfig before = DisplayConfig::load();
  for (const auto& row : staged_rows) {
    settings_app::testing::drive(window, row);
    ASSERT_TRUE(window.until(free));
  }
  EXPECT_EQ(DisplayConfig::load().outputs, before.outputs) << "staged, not yet in the layout";

  ASSERT_TRUE(window.click("settings.display.apply"));
  ASSERT_TRUE(window.until([&] { return window.shows("Keep this display configuration?"); }));
  ASSERT_TRUE(window.until(free));
  ASSERT_TRUE(window.click("settings.display.keep"));
  ASSERT_TRUE(window.until([&] { return window.shows("No unapplied display changes."); }));
  ASSERT_TRUE(window.until(free));
  const DisplayConfig kept = DisplayConfig::load();
  ASSERT_TRUE(kept.outputs.contains("eDP-1") && kept.outputs.contains("HDMI-A-1"));
  const auto& edp = kept.outputs.at("eDP-1");
  const auto& hdmi = kept.outputs.at("HDMI-A-1");
  EXPECT_EQ(edp.scale, 1.5);
  EXPECT_TRUE(edp.enabled);
  EXPECT_FALSE(hdmi.mirror_target.has_value());
  EXPECT_EQ(hdmi.mode, std::optional(OutputMode{2560, 1440, 59951}));
  EXPECT_GT(hdmi.x, edp.x) << "to the right of the built-in display";
  EXPECT_EQ(hdmi.transform, OutputTransform::rotate90);
  EXPECT_TRUE(hdmi.hdr);
  EXPECT_EQ(hdmi.color_profile, std::optional<std::string>("srgb"));
  EXPECT_TRUE(hdmi.primary);
  EXPECT_FALSE(edp.primary);

  // A trial reverted leaves the layout as kept.
  const std::string edp_rotation = id("eDP-1", field::kTransform);
  settings_app::testing::drive(window, {.control = edp_rotation, .input = Input::list_by_click, .value = "Upside down",
                                        .stored = staged, .drawn = "Upside down"});
  ASSERT_TRUE(window.until(free));
  ASSERT_TRUE(window.click("settings.display.apply"));
  ASSERT_TRUE(window.until([&] { return window.shows("Revert now"); }));
  ASSERT_TRUE(window.until(free));
  ASSERT_TRUE(window.click("settings.display.revert"));
  ASSERT_TRUE(window.until([&] { return window.shows("No unapplied display changes."); }));
  ASSERT_TRUE(window.until(free));
  EXPECT_EQ(DisplayConfig::load().outputs, kept.outputs);
  window.pass();
  auto* rotation = zorv_ui::testing::find_by_control_id(window.root(), edp_rotation);
  ASSERT_NE(rotation, nullptr);
  EXPECT_EQ(rotation->accessibility()->value.value_or(""), "Landscape") << "drawn with the layout in effect";

  const ControlRow preference_rows[] = {
      {.control = control::kAutoBrightness, .stored = [&] { return prefs().auto_brightness; }, .drawn = "on"},
      {.control = control::kNightLight, .stored = [&] { return prefs().night_light; }, .drawn = "on"},
      {.control = control::kNightLight, .input = Input::enter_with_focus, .stored = [&] { return !prefs().night_light; },
       .drawn = "off"},
      {.control = control::kNightLightTemperature, .input = Input::list_by_keys, .value = "Very warm \u00b7 2800 K",
       .stored = [&] { return prefs().night_light_temperature == 2800U; }, .drawn = "Very warm \u00b7 2800 K"},
  };
  for (const auto& row : preference_rows) {
    settings_app::testing::drive(window, row);
    ASSERT_TRUE(window.until(free));
  }
}

}  // namespace display_end_to_end_test
