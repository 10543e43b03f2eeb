// The Displays section served by the built Settings program to the built zorv-action client, on
// the default simulated device: a staged mode is applied on trial and kept, or comes back once
// the trial's deadline has passed; a trial reverted or refused leaves nothing for the next request
// to stage; brightness, automatic brightness right after the pane opens and Night Light each end
// with the pane's own text, and the runner takes the next request.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "frames.hpp"
#include "serving.hpp"

namespace e2e {
namespace displays_serving_test {

using namespace std::chrono_literals;

constexpr std::string_view kDisplays = "settings.section:displays";
constexpr std::string_view kExternal = "settings.display-output:HDMI-A-1";
constexpr std::string_view kMode = "2560 \u00d7 1440 @ 59.95 Hz";
constexpr std::string_view kStaged = "succeeded: Display change staged. Apply it to preview the new configuration.";
constexpr std::string_view kOnTrial =
    "succeeded: Display configuration applied for testing. Keep it, or the previous layout comes back.";
// How long the compositor lets a trial run before it restores the previous layout.
constexpr auto kTrialWindow = 15s;

class ServingDisplays : public ServingTest {
 protected:
  nlohmann::json external_layout() const { return home.device_state()["displays"]["layout"]["HDMI-A-1"]; }
  // One member of the external output's layout; null when the layout has none.
  nlohmann::json external(std::string_view member) const {
    const nlohmann::json layout = external_layout();
    return layout.is_object() ? layout.value(std::string(member), nlohmann::json()) : nlohmann::json();
  }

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

  // After a trial ended, a request that edits no layout stages nothing: it ends with its own
  // text, and the next "apply" finds nothing staged.
  void expect_nothing_staged_by(const std::vector<std::string>& request, std::string_view text) {
    auto run = invoke(kDisplays, request);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(lines_of(run.out).back(), "succeeded: " + std::string(text)) << run.out;
    run = invoke(kDisplays, {"apply"});
    EXPECT_EQ(lines_of(run.out).back(), "failed: There are no staged display changes to apply.") << run.out;
    EXPECT_NE(home.device_state()["displays"]["transaction"]["state"], 1) << "no new trial runs";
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
  // Nothing is sent: the shown pane follows the trial to its deadline on its own.
  const bool restored = eventually(
      [&] { return home.device_state()["displays"]["transaction"]["state"] == 5; },
      kTrialWindow + 3s);
  ASSERT_TRUE(restored) << "the trial was never restored: " << home.device_state()["displays"]["transaction"].dump();
  EXPECT_TRUE(external_layout().is_null() || external_layout()["mode"].is_null()) << external_layout().dump();
  const auto keep = invoke(kDisplays, {"confirm"});
  EXPECT_EQ(lines_of(keep.out).back(),
            "failed: Display configuration could not be kept: the display transaction is not waiting for confirmation")
      << "an ended trial cannot be kept: " << keep.out;
  // Nothing was staged by the reload: the panel's place and the primary output are as shown.
  const auto apply = invoke(kDisplays, {"apply"});
  EXPECT_EQ(lines_of(apply.out).back(), "failed: There are no staged display changes to apply.") << apply.out;
}

// A layout edit tried and then reverted is over: the next unrelated requests neither stage it
// again nor end with the staging text.
TEST_F(ServingDisplays, RevertedLayoutIsNotStagedAgainByTheNextRequests) {
  struct Case {
    std::string_view name;
    std::vector<std::string> edit;
    std::string_view field;  // what the edit changed in the external output's layout
  };
  const std::vector<Case> cases = {
      {"position", {"position", "choice=Left of Built-in display"}, "x"},
      {"mirror", {"mirror", "choice=Mirror Built-in display"}, "mirror_target"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const nlohmann::json before = external(c.field);
    auto run = invoke(kExternal, c.edit);
    ASSERT_EQ(lines_of(run.out).back(), "succeeded: Display change staged. Apply it to preview the new configuration.")
        << run.out;
    run = invoke(kDisplays, {"apply"});
    ASSERT_EQ(home.device_state()["displays"]["transaction"]["state"], 1) << run.out;
    ASSERT_NE(external(c.field), before) << "the trial shows the edit";
    run = invoke(kDisplays, {"revert"});
    ASSERT_EQ(lines_of(run.out).back(), "succeeded: Display changes reverted.") << run.out;

    expect_nothing_staged_by({"brightness", "value=0.4"}, "Brightness set to 40%.");
    expect_nothing_staged_by({"night_light", "value=true"}, "Night Light enabled.");
    expect_nothing_staged_by({"night_light", "value=false"}, "Night Light disabled.");
    EXPECT_EQ(external(c.field), before) << external_layout().dump();
  }
}

// The compositor refuses a trial when the outputs changed under the staged layout (here the
// monitor stopped offering HDR); the refused layout is over as a reverted one is.
TEST_F(ServingDisplays, RejectedTrialIsNotStagedAgainByTheNextRequest) {
  auto run = invoke(kExternal, {"position", "choice=Left of Built-in display"});
  ASSERT_EQ(lines_of(run.out).back(), "succeeded: Display change staged. Apply it to preview the new configuration.")
      << run.out;
  run = invoke(kExternal, {"hdr", "value=true"});
  ASSERT_EQ(lines_of(run.out).back(), "succeeded: Display change staged. Apply it to preview the new configuration.")
      << run.out;
  home.change_device("displays", [](sim_device::Json& displays) {
    for (auto& output : displays["outputs"]) {
      if (output["connector"] == "HDMI-A-1") output["hdr_available"] = false;
    }
  });

  run = invoke(kDisplays, {"apply"});
  EXPECT_TRUE(lines_of(run.out).back().starts_with("failed: The compositor rejected this output plan")) << run.out;
  EXPECT_EQ(home.device_state()["displays"]["transaction"]["state"], 6) << "rejected";

  expect_nothing_staged_by({"brightness", "value=0.4"}, "Brightness set to 40%.");
  EXPECT_NE(external("x"), -3840) << external_layout().dump();
}

// A trial that ended long ago is no news to a pane built afterwards (by a refused request, a pane
// switch, or another pane's finished request): the first edit it stages stays staged, and the
// next apply tries it.
TEST_F(ServingDisplays, AnEditStagedByARebuiltPaneIsAppliedAfterAnEndedTrial) {
  struct Case {
    std::string_view name;
    std::vector<std::vector<std::string>> between;
  };
  const std::vector<Case> cases = {
      {"a refused request", {{"invoke", "settings.section:sound", "volume", "value=1e308"}}},
      {"a pane switch", {{"open", "settings.section:sound#open"}, {"open", "settings.section:displays#open"}}},
      {"another pane's request", {{"invoke", "settings.section:mouse_keyboard", "mouse-speed", "value=0.4"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = invoke(kExternal, {"mode", "choice=" + std::string(kMode)});
    ASSERT_EQ(lines_of(run.out).back(), "succeeded: Display change staged. Apply it to preview the new configuration.")
        << run.out;
    run = invoke(kDisplays, {"apply"});
    ASSERT_EQ(home.device_state()["displays"]["transaction"]["state"], 1) << run.out;
    run = invoke(kDisplays, {"revert"});
    ASSERT_EQ(lines_of(run.out).back(), "succeeded: Display changes reverted.") << run.out;

    for (const auto& args : c.between) (void)home.action(args);

    run = invoke(kExternal, {"scale", "choice=150%"});
    ASSERT_EQ(lines_of(run.out).back(), "succeeded: Display change staged. Apply it to preview the new configuration.")
        << run.out;
    run = invoke(kDisplays, {"apply"});
    EXPECT_EQ(lines_of(run.out).back(),
              "succeeded: Display configuration applied for testing. Keep it, or the previous layout comes back.")
        << run.out;
    EXPECT_EQ(home.device_state()["displays"]["transaction"]["state"], 1) << "under test";
    run = invoke(kDisplays, {"revert"});
    ASSERT_EQ(lines_of(run.out).back(), "succeeded: Display changes reverted.") << run.out;
  }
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

// A layout answered "staged" stays staged whichever pane another program brings to the front
// meanwhile, and the next apply tries it.
TEST_F(ServingDisplays, AStagedLayoutOutlivesAnotherPaneShownMeanwhile) {
  struct Case {
    std::string_view name;
    std::vector<std::vector<std::string>> between;
  };
  const std::vector<Case> cases = {
      {"a refused Sound request", {{"invoke", "settings.section:sound", "volume", "value=1e308"}}},
      {"a Mouse & Keyboard request", {{"invoke", "settings.section:mouse_keyboard", "mouse-speed", "value=0.5"}}},
      {"Sound opened, then Displays", {{"open", "settings.section:sound#open"}, {"open", "settings.section:displays#open"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = invoke(kExternal, {"scale", "choice=150%"});
    ASSERT_EQ(lines_of(run.out).back(), kStaged) << run.out;
    for (const auto& args : c.between) (void)home.action(args);
    run = invoke(kDisplays, {"apply"});
    EXPECT_EQ(lines_of(run.out).back(), kOnTrial) << run.out;
    EXPECT_EQ(external("scale"), 1.5) << external_layout().dump();
    run = invoke(kDisplays, {"revert"});
    ASSERT_EQ(lines_of(run.out).back(), "succeeded: Display changes reverted.") << run.out;
  }
}

// The Displays pane shown with its frames written: a monitor unplugged is drawn at once with no
// input, and a device file rewritten with the same outputs draws nothing.
class ServingDisplaysDrawn : public ServingTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(frames());
    serve({{"ZORV_HEADLESS_FRAMES", frames().string()}}, std::nullopt, "settings.section:displays");
  }
  [[nodiscard]] std::filesystem::path frames() const { return home.dir() / "frames"; }
  // Whether a frame is written within `limit` after `before` were there.
  bool drawn_within(std::size_t before, std::chrono::milliseconds limit) const {
    return eventually([&] { return frames_in(frames()) > before; }, limit);
  }
};

TEST_F(ServingDisplaysDrawn, AnUnpluggedMonitorIsDrawnWithinASecondAndNothingAtRest) {
  // The program seeds the simulated device at its start; the outputs are listed once it read them.
  ASSERT_TRUE(eventually([&] { return home.action({"list", std::string(kDisplays)}).out.find("HDMI-A-1") != std::string::npos; },
                         std::chrono::seconds(10)));
  (void)settled_frame(frames());
  nlohmann::json state = home.device_state();
  // The same outputs written again by another program: nothing to draw.
  std::size_t before = frames_in(frames());
  home.replace_device(state);
  EXPECT_FALSE(drawn_within(before, 1500ms)) << "a rewrite that changed nothing was drawn";

  auto& outputs = state["displays"]["outputs"];
  for (auto it = outputs.begin(); it != outputs.end(); ++it) {
    if ((*it)["connector"] == "HDMI-A-1") {
      outputs.erase(it);
      break;
    }
  }
  before = frames_in(frames());
  home.replace_device(state);
  EXPECT_TRUE(drawn_within(before, 1500ms)) << "the unplugged monitor was not drawn";
  EXPECT_EQ(home.action({"list", std::string(kDisplays)}).out.find("HDMI-A-1"), std::string::npos);
  // Then the pane rests.
  (void)settled_frame(frames());
  before = frames_in(frames());
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(frames_in(frames()), before) << "frames drawn at rest after the unplug";
}

}  // namespace displays_serving_test
}  // namespace e2e
