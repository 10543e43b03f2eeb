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
#include <unistd.h>

#include "actions/operation_keys.hpp"
#include "os_actions/display.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/root_window.hpp"
#include "settings_store/hardware/display_config.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "settings_app/workers.hpp"

namespace {

namespace fs = std::filesystem;
namespace w = zorv_ui::widget;
using records::DisplayOperation;
using settings_app::OperationStatus;
using settings_app::Pane;

using Window = settings_app::testing::RootWindow;

class DisplaysEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "displays-e2e-XXXXXX").string();
    m_dir = ::mkdtemp(tmpl.data());
    ::setenv("ZORV_SIM_DEVICE", (m_dir / "device.json").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
  }
  void TearDown() override {
    // A listing read the program started may still be reading this folder's device.
    EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
    fs::remove_all(m_dir);
  }
  fs::path m_dir;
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
  expect_success(window, "settings.display-output:HDMI-A-1", "scale", {{"choice", "150%"}},
                 DisplayOperation{DisplayOperation::SetOutputScale{"HDMI-A-1", "150%"}},
                 "Display change staged. Apply it to preview the new configuration.");
  expect_success(window, "settings.section:displays", "apply", nlohmann::json::object(),
                 DisplayOperation{DisplayOperation::Apply{}},
                 "Display configuration applied for testing. Keep it, or the previous layout comes back.");
  window.pass();
  EXPECT_TRUE(zorv_ui::testing::contains_text(window.root(), "Keep this display configuration?"));
  EXPECT_TRUE(zorv_ui::testing::contains_text(window.root(), "Revert now"));
  expect_success(window, "settings.section:displays", "confirm", nlohmann::json::object(),
                 DisplayOperation{DisplayOperation::Confirm{}}, "Display changes kept.");
  const auto layout = settings_store::hardware::DisplayConfig::load();
  ASSERT_TRUE(layout.outputs.contains("HDMI-A-1"));
  EXPECT_DOUBLE_EQ(layout.outputs.at("HDMI-A-1").scale, 1.5);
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
  const auto r = slider->get_rect();
  const double y = (r.y0 + r.y1) / 2;
  const double from = r.x0 + (r.x1 - r.x0) * 0.6;
  const double to = r.x0 + (r.x1 - r.x0) * 0.3;
  // The Brightness card lies below the fold of the window; the drag goes to the slider itself.
  w::EventContext ctx;
  slider->handle_event(w::PointerMove{from, y}, 1.0, ctx);
  slider->handle_event(w::PointerButton{0, true, from, y}, 1.0, ctx);
  slider->handle_event(w::PointerMove{to, y}, 1.0, ctx);
  slider->handle_event(w::PointerButton{0, false, to, y}, 1.0, ctx);
  // The drag leaves the slider's bound action with its value, which the window hands to the
  // runner in process, as it does for every control.
  auto invocation = slider->take_control_invocation();
  ASSERT_TRUE(invocation.has_value());
  ASSERT_TRUE(invocation->action.has_value());
  EXPECT_EQ(invocation->action->resource, "settings.section:displays");
  EXPECT_EQ(invocation->action->action, "brightness");
  const auto* value = std::get_if<double>(&invocation->value);
  ASSERT_NE(value, nullptr);
  EXPECT_LT(*value, 0.45);
  const auto answer = window.invoke_in_process(invocation->action->resource, invocation->action->action,
                                               {{"value", *value}});
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(std::holds_alternative<w::Started>(*answer));
  // The runtime collects the outcome, which frees the runner.
  const auto out = window.outcome();
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->kind, w::OperationOutcome::Kind::succeeded) << out->message;
  const auto level = os_actions::display::get_brightness();
  ASSERT_TRUE(level.has_value());
  EXPECT_LT(*level, 0.45F) << "the slider was dragged to the left";
  EXPECT_EQ(out->message, fmt::format("Brightness set to {}%.", static_cast<int>(std::lround(*level * 100))));
  EXPECT_FALSE(window.app().running());
}

}  // namespace
