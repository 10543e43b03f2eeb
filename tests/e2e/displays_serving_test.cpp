// The Displays section served by the built Settings program to the built zorv-action client, on
// the default simulated device: a staged mode is applied on trial and kept, or comes back once
// the trial's deadline has passed; brightness, automatic brightness right after the pane opens
// and Night Light each end with the pane's own text, and the runner takes the next request.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "serving.hpp"

namespace e2e {
namespace {

constexpr std::string_view kDisplays = "settings.section:displays";
constexpr std::string_view kExternal = "settings.display-output:HDMI-A-1";
constexpr std::string_view kMode = "2560 \u00d7 1440 @ 59.95 Hz";

class ServingDisplays : public ServingTest {
 protected:
  nlohmann::json external_layout() const { return home.device_state()["displays"]["layout"]["HDMI-A-1"]; }

  // The "display" section of the local settings document the program saved.
  nlohmann::json saved_display() const {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.dir() / "config")) {
      if (entry.path().filename() != "settings.json") continue;
      std::ifstream in(entry.path());
      auto doc = nlohmann::json::parse(in, nullptr, false);
      if (!doc.is_discarded() && doc.contains("display")) return doc["display"];
    }
    return nlohmann::json();
  }

  // Stages the mode and applies it on trial; every step ends with the pane's text.
  void stage_and_apply() {
    auto run = invoke(kExternal, {"mode", "choice=" + std::string(kMode)});
    ASSERT_EQ(run.status, 0) << run.out;
    auto lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines[0], "running");
    EXPECT_EQ(lines[1], "succeeded: Display change staged. Apply it to preview the new configuration.");

    run = invoke(kDisplays, {"apply"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(lines_of(run.out).back(),
              "succeeded: Display configuration applied for testing. Keep it, or the previous layout comes back.");
    EXPECT_EQ(home.device_state()["displays"]["transaction"]["state"], 1) << "under test";
    EXPECT_EQ(external_layout()["mode"], nlohmann::json::array({2560, 1440, 59951}));
  }
};

TEST_F(ServingDisplays, StagedModeIsAppliedOnTrialAndKept) {
  stage_and_apply();
  const auto run = invoke(kDisplays, {"confirm"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(lines_of(run.out).back(), "succeeded: Display changes kept.");
  EXPECT_EQ(home.device_state()["displays"]["transaction"]["state"], 4) << "kept";
  EXPECT_EQ(external_layout()["mode"], nlohmann::json::array({2560, 1440, 59951}));
}

TEST_F(ServingDisplays, WithoutKeepTheOldModeComesBackAfterTheDeadline) {
  stage_and_apply();
  // Time passes for the compositor: the trial's deadline lies behind it.
  auto state = home.device_state();
  state["displays"]["transaction"]["deadline_ms"] = 1;
  {
    const auto next = home.device().string() + ".next";
    std::ofstream(next) << state.dump();
    std::filesystem::rename(next, home.device());
  }
  // The next request's passes see the restored layout; that request still ends with its own text.
  const auto run = invoke(kDisplays, {"brightness", "value=0.4"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(lines_of(run.out).back(), "succeeded: Brightness set to 40%.");
  EXPECT_EQ(home.device_state()["displays"]["transaction"]["state"], 5) << "reverted";
  EXPECT_TRUE(external_layout().is_null() || external_layout()["mode"].is_null()) << external_layout().dump();
  const auto keep = invoke(kDisplays, {"confirm"});
  EXPECT_EQ(lines_of(keep.out).back(),
            "failed: Display configuration could not be kept: the display transaction is not waiting for confirmation")
      << "an ended trial cannot be kept: " << keep.out;
  // Nothing was staged by the reload: the panel's place and the primary output are as shown.
  const auto apply = invoke(kDisplays, {"apply"});
  EXPECT_EQ(lines_of(apply.out).back(), "failed: There are no staged display changes to apply.") << apply.out;
}

TEST_F(ServingDisplays, BacklightAutomaticBrightnessAndNightLightEndWithTheirTexts) {
  // Right after the pane opens the sensor probe may not have answered yet; the request waits for it.
  auto run = invoke(kDisplays, {"auto_brightness", "value=true"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(lines_of(run.out).back(), "succeeded: Automatic brightness enabled.");
  EXPECT_EQ(saved_display().value("auto_brightness", false), true);

  run = invoke(kDisplays, {"brightness", "value=0.3"});
  ASSERT_EQ(run.status, 0) << run.out;
  auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0], "running");
  EXPECT_EQ(lines[1], "succeeded: Brightness set to 30%.");
  EXPECT_NEAR(home.device_state()["displays"]["backlight"]["level"].get<double>(), 0.3, 1e-6);

  run = invoke(kDisplays, {"night_light", "value=true"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(lines_of(run.out).back(), "succeeded: Night Light enabled.");
  EXPECT_EQ(saved_display().value("night_light", false), true);

  // The runner is free for the next request.
  run = invoke(kDisplays, {"night_light_temperature", "choice=Very warm \u00b7 2800 K"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(lines_of(run.out).back(), "succeeded: Night Light warmth set to Very warm \u00b7 2800 K.");
}

}  // namespace
}  // namespace e2e
