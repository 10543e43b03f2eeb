#include "panes/display/display_pane.hpp"

#include <gtest/gtest.h>

#include "actions/operation_keys.hpp"
#include "lib/control_doc.hpp"
#include "pane_support/work_place.hpp"
#include "panes/display/display_labels.hpp"
#include "sim_device/tests/temp_dir.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <future>
#include <mutex>
#include <thread>

namespace display_pane_test {

using namespace panes::display;
using records::DisplayOperation;
using settings_app::OperationStatus;
using settings_store::hardware::OutputMode;

void sync(DisplayPane& pane) {
  zorv_ui::widget::SyncContext ctx;
  pane.sync(ctx);
}

// Records the levels it is asked for; fails when told to; with a gate, answers only once the
// gate is opened, as a backlight another program holds.
struct RecordingDispatcher final : os_actions::Dispatcher {
  std::expected<void, std::string> set_volume(float) override { return {}; }
  std::expected<void, std::string> set_mute(bool) override { return {}; }
  std::expected<void, std::string> set_brightness(float percent) override {
    if (gate) gate->wait();
    levels.push_back(percent);
    if (fail || levels.size() <= fail_first) return std::unexpected(std::string("backlight is busy"));
    return {};
  }
  std::vector<float> levels;
  bool fail = false;
  std::size_t fail_first = 0;  // the first writes that fail
  std::optional<std::shared_future<void>> gate;
};

// A pane on a simulated device of its own, attached the way the application attaches it.
struct Rig {
  sim_device::testing::TempDir dir;
  sim_device::testing::ScopedEnv device_env{sim_device::kPathEnv, (dir.path() / "device.json").c_str()};
  sim_device::Device device = sim_device::testing::seeded(dir.path() / "device.json");
  std::shared_ptr<RecordingDispatcher> dispatcher = std::make_shared<RecordingDispatcher>();
  settings_app::LocalSettings saved;
  bool save_fails = false;
  bool hold_saves = false;
  std::vector<std::function<void()>> held_saves;
  float probed_level = 0.7F;
  bool sensor = true;
  // When set, the probe answers only once it is released.
  std::optional<std::shared_future<void>> probe_gate;
  settings_app::StatusCell status = local_state::new_status();
  settings_app::IntentCell intent = local_state::new_intent();
  std::unique_ptr<DisplayPane> pane;
  // The pane's work place as the root keeps it: every instance the rig loads takes it.
  std::shared_ptr<settings_app::WorkPlace> place = std::make_shared<settings_app::WorkPlace>();

  // The preferences are read on a worker of the pane while the saves change them.
  std::mutex saved_mutex;

  ~Rig() {
    // A reading of the pane's may still run on a worker: it ends, and is taken, before what it
    // reads goes.
    for (int i = 0; i < 2000 && pane && pane->reading(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      sync(*pane);
    }
    EXPECT_FALSE(pane && pane->reading()) << "a reading of the pane's never ended";
  }

  void load(bool wait_for_probe = true) {
    DisplaySources sources;
    sources.dispatcher = dispatcher;
    sources.settings = [this] {
      const std::lock_guard lock(saved_mutex);
      return saved;
    };
    sources.update_prefs = [this](const DisplaySources::PrefsChange& change) -> std::expected<void, std::string> {
      if (save_fails) return std::unexpected(std::string("disk full"));
      const std::lock_guard lock(saved_mutex);
      change(saved.display);
      return {};
    };
    // Saves run at once, or wait here until the test lets them run, as behind another program's lock.
    sources.saves = [this](std::function<void()> job) {
      if (hold_saves) {
        held_saves.push_back(std::move(job));
      } else {
        job();
      }
      return true;
    };
    sources.probe = [this] {
      if (probe_gate) probe_gate->wait();
      return std::make_pair(probed_level, sensor);
    };
    {
      const settings_app::WorkPlace::Building building(place);
      pane = attach_app_operation_slot(attach_app_wake_slot(load_state_with(std::move(sources)), intent), status);
    }
    // The parts are read on their own threads; a few passes take what they read.
    for (int i = 0; i < 200 && wait_for_probe && pane->reading(); ++i) {
      sync(*pane);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (wait_for_probe) sync(*pane);
  }
  // Another program wrote the device's displays: the pane reads them again, as its watch of the
  // file has it do, and takes what it read.
  void written() {
    pane->parts().read_again(kDisplaysPart);
    sync(*pane);
    for (int i = 0; i < 400 && pane->reading(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      sync(*pane);
    }
  }

  void request(const DisplayOperation& op) {
    local_state::set_status(status, OperationStatus::running(actions::display_operation_key(op)));
    local_state::set_device_result(intent, settings_app::DeviceLocalIntent{op});
    pass();
  }
  // A pass, then passes until the steps of the display transaction it started have ended on
  // their worker.
  void pass() {
    sync(*pane);
    for (int i = 0; i < 1000 && pane->transaction_step_pending(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      sync(*pane);
    }
  }
  // Passes until the brightness worker has answered.
  void settle() {
    for (int i = 0; i < 400 && pane->brightness_pending(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      sync(*pane);
    }
  }
  OperationStatus now() const { return local_state::get_status(status); }
  // Passes until the running request has ended.
  void until_ended() {
    for (int i = 0; i < 400 && now().state == OperationStatus::State::running; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      sync(*pane);
    }
  }
  void set_layout(const sim_device::Json& layout) {
    ASSERT_TRUE(device.update("displays", [&](sim_device::Json& s) -> std::expected<void, std::string> {
      s["layout"] = layout;
      return {};
    }));
  }
  std::optional<std::string> text(std::string_view key) {
    return control_doc::get_text(pane->document(), control_doc::ROOT, key);
  }
};

OperationStatus succeeded(const DisplayOperation& op, std::string message) {
  return OperationStatus::succeeded(actions::display_operation_key(op), std::move(message));
}
OperationStatus failed(const DisplayOperation& op, std::string message) {
  return OperationStatus::failed(actions::display_operation_key(op), std::move(message));
}

// ---- labels and loading ----

TEST(DisplayLabels, NearestLabelTakesTheEarlierOnATie) {
  struct Case {
    double value;
    std::string_view scale;
  };
  for (const Case& c : {Case{1.0, "100%"}, Case{1.125, "100%"}, Case{1.13, "125%"}, Case{9.0, "200%"},
                        Case{0.1, "100%"}}) {
    EXPECT_EQ(scale_label(c.value), c.scale) << c.value;
  }
  EXPECT_EQ(night_light_label(4100), "Subtle \u00b7 4500 K") << "4100 is as far from 3700 as from 4500";
  EXPECT_EQ(night_light_label(3000), "Very warm \u00b7 2800 K");
  EXPECT_EQ(scale_from_label("150%"), 1.5);
  EXPECT_EQ(scale_from_label("150"), std::nullopt);
  EXPECT_EQ(transform_from_label("Upside down"), OutputTransform::rotate180);
}

TEST(DisplayPaneLoad, OrdersOutputsAndTakesTheProbedBacklight) {
  Rig rig;
  rig.load();
  ASSERT_EQ(rig.pane->outputs().size(), 2u);
  EXPECT_EQ(rig.pane->outputs()[0].display_name, "Built-in display") << "the leading output comes first";
  EXPECT_EQ(rig.pane->outputs()[1].display_name, "DELL U2723QE");
  EXPECT_FLOAT_EQ(rig.pane->current_brightness(), 0.7F);
  EXPECT_TRUE(rig.pane->has_ambient_light_sensor());
  // Nothing configured: the second output sits to the right of the first and is not primary.
  const OutputConfig second = rig.pane->output_config(1);
  EXPECT_EQ(second.x, 1920);
  EXPECT_FALSE(second.primary);
  EXPECT_EQ(rig.now(), OperationStatus::none());
}

TEST(DisplayPaneLoad, DeletedSnapshotCountsAsAHardwareChange) {
  Rig rig;
  rig.load();
  ASSERT_EQ(rig.pane->outputs().size(), 2u);
  std::filesystem::remove(rig.dir.path() / "device.json");
  // The file is seeded from the default device again on the next read; what matters is that the
  // outputs are read again after a second.
  ASSERT_TRUE(rig.device.update("displays", [](sim_device::Json& s) -> std::expected<void, std::string> {
    s["outputs"].erase(1);
    return {};
  }));
  // The watch of the file tells the pane, which reads the outputs again with no input.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (rig.pane->outputs().size() != 1u && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    sync(*rig.pane);
  }
  EXPECT_EQ(rig.pane->outputs().size(), 1u);
}

// ---- brightness ----

TEST(DisplayPaneBrightness, RequestGoesThroughTheWorkerAndEndsWithItsAnswer) {
  Rig rig;
  std::promise<void> release;
  rig.dispatcher->gate = release.get_future().share();
  rig.load();
  const DisplayOperation op{DisplayOperation::SetBrightness{0.3}};
  rig.request(op);
  EXPECT_TRUE(rig.pane->brightness_pending());
  EXPECT_EQ(rig.now().state, OperationStatus::State::running) << "the pass did not wait for the backlight";
  release.set_value();
  rig.settle();
  EXPECT_EQ(rig.now(), succeeded(op, "Brightness set to 30%."));
  EXPECT_FLOAT_EQ(rig.pane->current_brightness(), 0.3F);
  ASSERT_EQ(rig.dispatcher->levels.size(), 1u);
  EXPECT_FLOAT_EQ(rig.dispatcher->levels[0], 30.0F);
}

TEST(DisplayPaneBrightness, FailedWriteRestoresThePreviousLevel) {
  Rig rig;
  rig.dispatcher->fail = true;
  rig.load();
  const DisplayOperation op{DisplayOperation::SetBrightness{0.2}};
  rig.request(op);
  rig.settle();
  EXPECT_EQ(rig.now(), failed(op, "Brightness could not be changed: backlight is busy"));
  EXPECT_FLOAT_EQ(rig.pane->current_brightness(), 0.7F);
  auto v = control_doc::get_value(rig.pane->document(), control::kBrightness);
  ASSERT_TRUE(v && v->as_f64());
  EXPECT_NEAR(*v->as_f64(), 0.7, 1e-6);
}

TEST(DisplayPaneBrightness, SameLevelEndsAtOnceAndDirectWritesAreUndone) {
  Rig rig;
  rig.load();
  const DisplayOperation op{DisplayOperation::SetBrightness{0.7005}};
  rig.request(op);
  EXPECT_EQ(rig.now(), succeeded(op, "Brightness set to 70%."));
  EXPECT_TRUE(rig.dispatcher->levels.empty());

  // With nothing running, a level written straight into the document is put back.
  (void)rig.pane->document().put(control_doc::ROOT, std::string(control::kBrightness), 0.1);
  sync(*rig.pane);
  rig.settle();
  EXPECT_TRUE(rig.dispatcher->levels.empty());
}

// A brightness write ends only the request that asked for it: the root may have ended that
// request over its time limit, and another display request runs when the answer comes.
TEST(DisplayPaneBrightness, ALateAnswerEndsOnlyTheRequestThatAskedForIt) {
  struct Case {
    std::string_view name;
    DisplayOperation later;
    std::string outcome;
    float level;
  };
  const Case cases[] = {
      {"another setting", {DisplayOperation::SetNightLight{true}}, "Night Light enabled.", 0.3F},
      {"another level", {DisplayOperation::SetBrightness{0.5}}, "Brightness set to 50%.", 0.5F},
  };
  for (const Case& c : cases) {
    Rig rig;
    std::promise<void> release;
    rig.dispatcher->gate = release.get_future().share();
    rig.load();
    const DisplayOperation first{DisplayOperation::SetBrightness{0.3}};
    rig.request(first);
    ASSERT_TRUE(rig.pane->brightness_pending()) << c.name;
    local_state::set_status(rig.status, failed(first, "the operation did not finish within its time limit"));
    rig.request(c.later);
    release.set_value();
    rig.settle();
    rig.until_ended();
    EXPECT_EQ(rig.now(), succeeded(c.later, c.outcome)) << c.name;
    EXPECT_FLOAT_EQ(rig.pane->current_brightness(), c.level) << c.name;
  }
}

// Levels asked one after another while the first is still being set: the one asked last is the
// level the backlight ends at and the slider shows meanwhile, a level asked back included; a
// level still waiting when a newer one comes is never set.
TEST(DisplayPaneBrightness, TheLevelAskedLastIsTheOneSetAndShownMeanwhile) {
  struct Case {
    std::string_view name;
    std::vector<double> asked;
    std::size_t first_fails;
    std::vector<long> written;  // percent
  };
  const Case cases[] = {
      {"back to the level before", {0.3, 0.7}, 0, {30, 70}},
      {"three in a row", {0.3, 0.5, 0.6}, 0, {30, 60}},
      {"back to the level being set", {0.3, 0.5, 0.3}, 0, {30, 30}},
      {"the first write fails", {0.3, 0.5}, 1, {30, 50}},
  };
  const auto written = [](const Rig& rig) {
    std::vector<long> out;
    for (const float percent : rig.dispatcher->levels) out.push_back(std::lround(percent));
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    std::promise<void> release;
    rig.dispatcher->gate = release.get_future().share();
    rig.dispatcher->fail_first = c.first_fails;
    rig.load();
    for (const double level : c.asked) rig.request({DisplayOperation::SetBrightness{level}});
    const double last = c.asked.back();
    EXPECT_NEAR(rig.pane->shown_brightness(), last, 1e-6) << "the slider is drawn at the last level asked";
    release.set_value();
    rig.settle();
    rig.until_ended();
    EXPECT_EQ(rig.now(), succeeded({DisplayOperation::SetBrightness{last}},
                                   fmt::format("Brightness set to {}%.", static_cast<int>(last * 100 + 0.5))));
    EXPECT_EQ(written(rig), c.written);
    EXPECT_NEAR(rig.pane->current_brightness(), last, 1e-6);
    const auto drawn = control_doc::get_value(rig.pane->document(), control::kBrightness);
    ASSERT_TRUE(drawn && drawn->as_f64());
    EXPECT_NEAR(*drawn->as_f64(), last, 1e-6) << "the slider went back to an older level";
    // No level is asked again once all have ended.
    for (int i = 0; i < 3; ++i) sync(*rig.pane);
    EXPECT_FALSE(rig.pane->brightness_pending());
    EXPECT_EQ(written(rig), c.written);
  }
}

// ---- preferences ----

TEST(DisplayPanePreferences, RequestsSaveTheDisplaySection) {
  struct Case {
    const char* name;
    DisplayOperation op;
    bool sensor;
    bool save_fails;
    bool ok;
    std::string message;
  };
  const Case cases[] = {
      {"auto on", {DisplayOperation::SetAutoBrightness{true}}, true, false, true, "Automatic brightness enabled."},
      {"auto without sensor", {DisplayOperation::SetAutoBrightness{true}}, false, false, false,
       "Automatic brightness is unavailable because this device has no ambient-light sensor."},
      {"auto save fails", {DisplayOperation::SetAutoBrightness{true}}, true, true, false,
       "Display preference could not be saved: disk full"},
      {"scale", {DisplayOperation::SetScale{"150%"}}, true, false, true, "Display scale set to 150%."},
      {"same scale", {DisplayOperation::SetScale{"100%"}}, true, false, true, "Display scale set to 100%."},
      {"night light", {DisplayOperation::SetNightLight{true}}, true, false, true, "Night Light enabled."},
      {"warmth", {DisplayOperation::SetNightLightTemperature{"Very warm \u00b7 2800 K"}}, true, false, true,
       "Night Light warmth set to Very warm \u00b7 2800 K."},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.sensor = c.sensor;
    rig.load();
    rig.save_fails = c.save_fails;
    const auto before = rig.saved.display;
    rig.request(c.op);
    EXPECT_EQ(rig.now(), c.ok ? succeeded(c.op, c.message) : failed(c.op, c.message)) << c.name;
    if (!c.ok) {
      EXPECT_EQ(rig.saved.display, before) << c.name << ": nothing is saved";
    }
  }
  Rig rig;
  rig.load();
  rig.request({DisplayOperation::SetScale{"175%"}});
  EXPECT_DOUBLE_EQ(rig.saved.display.scale, 1.75);
  rig.request({DisplayOperation::SetNightLightTemperature{"Subtle \u00b7 4500 K"}});
  EXPECT_EQ(rig.saved.display.night_light_temperature, 4500u);
}

TEST(DisplayPanePreferences, NightLightFromTheControlIsSavedWithoutARequest) {
  Rig rig;
  rig.load();
  (void)rig.pane->document().put(control_doc::ROOT, std::string(control::kNightLight), true);
  (void)rig.pane->document().put(control_doc::ROOT, std::string(control::kNightLightTemperature), "not a warmth");
  sync(*rig.pane);
  EXPECT_TRUE(rig.saved.display.night_light);
  EXPECT_EQ(rig.saved.display.night_light_temperature, 3700u) << "an unknown warmth is ignored";
}

// A save waits its turn on the settings document's writer (another program may hold the file):
// no pass waits for it, the control shows the value asked meanwhile, and the request ends with
// the save, with its own text or with the stored value back on the control and the reason.
TEST(DisplayPanePreferences, ASaveWaitsOffThePassWhileTheControlShowsTheValueAsked) {
  const auto night_light = [](Rig& rig) {
    return control_doc::to_optional(control_doc::get_bool(rig.pane->document(), control_doc::ROOT, control::kNightLight));
  };
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the save fails" : "the save goes through");
    Rig rig;
    rig.hold_saves = true;
    rig.load();
    const DisplayOperation op{DisplayOperation::SetNightLight{true}};
    rig.request(op);
    sync(*rig.pane);
    EXPECT_EQ(rig.now().state, OperationStatus::State::running) << "the outcome waits for the save";
    EXPECT_EQ(night_light(rig), true);
    ASSERT_EQ(rig.held_saves.size(), 1u) << "one save, asked once";
    rig.save_fails = fails;
    rig.held_saves.front()();
    rig.held_saves.clear();
    sync(*rig.pane);
    if (fails) {
      EXPECT_EQ(rig.now(), failed(op, "Display preference could not be saved: disk full"));
      EXPECT_EQ(night_light(rig), false) << "the switch goes back to the stored value";
      EXPECT_FALSE(rig.pane->committed_preferences().night_light) << "asking again tries again";
    } else {
      EXPECT_EQ(rig.now(), succeeded(op, "Night Light enabled."));
      EXPECT_TRUE(rig.saved.display.night_light);
      EXPECT_EQ(night_light(rig), true);
    }
  }
  // On, off and on again from the control: the first save failing leaves the switch on the last
  // value asked while a later one waits; the last value asked is then saved.
  Rig rig;
  rig.hold_saves = true;
  rig.load();
  for (const bool on : {true, false, true}) {
    (void)rig.pane->document().put(control_doc::ROOT, std::string(control::kNightLight), on);
    sync(*rig.pane);
  }
  ASSERT_FALSE(rig.held_saves.empty());
  rig.save_fails = true;
  rig.held_saves[0]();
  sync(*rig.pane);
  EXPECT_EQ(night_light(rig), true) << "a later save of the switch is still queued";
  rig.save_fails = false;
  for (std::size_t i = 1; i < rig.held_saves.size(); ++i) {
    rig.held_saves[i]();
    sync(*rig.pane);
  }
  EXPECT_TRUE(rig.saved.display.night_light) << "the last value asked was not saved";
  EXPECT_EQ(night_light(rig), true);
  EXPECT_TRUE(rig.pane->committed_preferences().night_light);
}

// ---- layout staging and the transaction ----

TEST(DisplayPaneLayout, EditsAreStagedAndValidated) {
  Rig rig;
  rig.load();
  const DisplayOperation left{DisplayOperation::SetPosition{"HDMI-A-1", "Left of Built-in display"}};
  rig.request(left);
  EXPECT_EQ(rig.now(), succeeded(left, "Display change staged. Apply it to preview the new configuration."));
  ASSERT_TRUE(rig.pane->staged_layout());
  // The external output's current mode is 3840 wide.
  EXPECT_EQ(rig.pane->staged_layout()->outputs.at("HDMI-A-1").x, -3840);

  // A second edit adds to the first.
  const DisplayOperation primary{DisplayOperation::SetPrimary{"HDMI-A-1", true}};
  rig.request(primary);
  const auto& staged = *rig.pane->staged_layout();
  EXPECT_TRUE(staged.outputs.at("HDMI-A-1").primary);
  EXPECT_FALSE(staged.outputs.at("eDP-1").primary) << "one primary at a time";
  EXPECT_EQ(staged.outputs.at("HDMI-A-1").x, -3840);

  // Switching the primary output off makes the first enabled output primary.
  rig.request({DisplayOperation::SetEnabled{"HDMI-A-1", false}});
  EXPECT_TRUE(rig.pane->staged_layout()->outputs.at("eDP-1").primary);
}

TEST(DisplayPaneLayout, MirroringPicksTheLargestSharedResolutionAtTheFastestRate) {
  Rig rig;
  // The panel also offers 1920 x 1080, at 60 and 48 Hz; the monitor offers it at 60 and 50 Hz.
  ASSERT_TRUE(rig.device.update("displays", [](sim_device::Json& s) -> std::expected<void, std::string> {
    auto& modes = s["outputs"][0]["modes"];
    modes.push_back(sim_device::Json::array({1920, 1080, 48000}));
    modes.push_back(sim_device::Json::array({1920, 1080, 60000}));
    return {};
  }));
  rig.load();
  rig.request({DisplayOperation::SetMirror{"eDP-1", "Mirror DELL U2723QE"}});
  ASSERT_TRUE(rig.pane->staged_layout());
  const auto& staged = *rig.pane->staged_layout();
  EXPECT_EQ(staged.outputs.at("eDP-1").mirror_target, "HDMI-A-1");
  EXPECT_EQ(staged.outputs.at("eDP-1").mode, (OutputMode{1920, 1080, 60000}));
  EXPECT_EQ(staged.outputs.at("HDMI-A-1").mode, (OutputMode{1920, 1080, 60000}));
}

TEST(DisplayPaneTransaction, ApplyKeepAndRevertEndWithTheirTexts) {
  Rig rig;
  rig.load();
  const DisplayOperation apply{DisplayOperation::Apply{}};
  rig.request(apply);
  EXPECT_EQ(rig.now(), failed(apply, "There are no staged display changes to apply."));

  rig.request({DisplayOperation::SetOutputScale{"HDMI-A-1", "150%"}});
  rig.request(apply);
  EXPECT_EQ(rig.now(), succeeded(apply, "Display configuration applied for testing. Keep it, or the previous layout comes back."));

  const DisplayOperation keep{DisplayOperation::Confirm{}};
  rig.request(keep);
  EXPECT_EQ(rig.now(), succeeded(keep, "Display changes kept."));
  EXPECT_FALSE(rig.pane->staged_layout());
  EXPECT_DOUBLE_EQ(rig.pane->working_layout().outputs.at("HDMI-A-1").scale, 1.5);
  EXPECT_EQ(rig.text(output_control_id("HDMI-A-1", field::kScale)), "150%");

  // Kept is reported once; keeping again fails with the store's reason.
  rig.request(keep);
  EXPECT_EQ(rig.now().state, OperationStatus::State::failed);

  rig.request({DisplayOperation::SetOutputScale{"HDMI-A-1", "200%"}});
  rig.request(apply);
  const DisplayOperation revert{DisplayOperation::Revert{}};
  rig.request(revert);
  EXPECT_EQ(rig.now(), succeeded(revert, "Display changes reverted."));
  EXPECT_DOUBLE_EQ(rig.pane->working_layout().outputs.at("HDMI-A-1").scale, 1.5);
}

TEST(DisplayPaneTransaction, RejectedLayoutReportsTheCompositorsMessage) {
  Rig rig;
  rig.load();
  // Another of the monitor's modes; the current one would stage nothing.
  rig.request({DisplayOperation::SetModeLabel{"HDMI-A-1", "3840 \u00d7 2160 @ 30 Hz"}});
  ASSERT_TRUE(rig.pane->staged_layout());
  // The monitor loses its 4K mode between staging and applying.
  ASSERT_TRUE(rig.device.update("displays", [](sim_device::Json& s) -> std::expected<void, std::string> {
    s["outputs"][1]["modes"] = sim_device::Json::array({sim_device::Json::array({1280, 720, 60000})});
    return {};
  }));
  const DisplayOperation apply{DisplayOperation::Apply{}};
  rig.request(apply);
  const auto status = rig.now();
  EXPECT_EQ(status.state, OperationStatus::State::failed);
  EXPECT_NE(status.message.find("The compositor rejected this output plan"), std::string::npos) << status.message;
  EXPECT_FALSE(rig.pane->staged_layout());
}

// Another program holds the device's lock (a stopped stand-in of the compositor, say): no pass
// waits for it, the pane keeps reading the device, and Apply ends after the lock's limit with
// the file named; once the holder lets go, Apply runs.
TEST(DisplayPaneTransaction, AHeldDeviceLockStallsNoPassAndApplyFailsNamingTheFile) {
  using namespace std::chrono_literals;
  Rig rig;
  rig.load();
  rig.request({DisplayOperation::SetOutputScale{"HDMI-A-1", "125%"}});
  ASSERT_TRUE(rig.pane->staged_layout());
  const std::string lock_path = (rig.dir.path() / "device.json.lock").string();
  const int holder = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);

  const DisplayOperation apply{DisplayOperation::Apply{}};
  local_state::set_status(rig.status, OperationStatus::running(actions::display_operation_key(apply)));
  local_state::set_device_result(rig.intent, settings_app::DeviceLocalIntent{apply});
  auto slowest = 0ms;
  const auto asked = std::chrono::steady_clock::now();
  while (rig.now().state == OperationStatus::State::running && std::chrono::steady_clock::now() - asked < 10s) {
    const auto before = std::chrono::steady_clock::now();
    sync(*rig.pane);
    slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before));
    std::this_thread::sleep_for(5ms);
  }
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_LT(slowest, 500ms) << "a pass waited for the device's lock";
  EXPECT_EQ(rig.now(), failed(apply, "Display configuration could not be staged: device.json is in use by another program"));
  EXPECT_GE(took, 1900ms);
  EXPECT_FALSE(rig.pane->outputs().empty()) << "the device is still read";
  EXPECT_TRUE(rig.pane->staged_layout()) << "what was staged is kept for the next Apply";

  ::close(holder);
  rig.request(apply);
  EXPECT_EQ(rig.now(), succeeded(apply, "Display configuration applied for testing. Keep it, or the previous layout comes back."));
}

TEST(DisplayPaneTransaction, RemainingSecondsRoundUpAndStopAtZero) {
  DisplayTransaction t;
  t.deadline_ms = 10'000;
  EXPECT_EQ(remaining_seconds(t, 8'500), 2u);
  EXPECT_EQ(remaining_seconds(t, 11'000), 0u);
  t.deadline_ms.reset();
  EXPECT_EQ(remaining_seconds(t, 0), 0u);
}

// ---- every request ends with its own outcome ----

TEST(DisplayPaneOutcomes, RequestsThatEditNoLayoutStageNothing) {
  // The mode controls show the outputs' current modes while the layout configures none; a
  // request that is not about the layout must not take that for an edit.
  const DisplayOperation cases[] = {
      {DisplayOperation::SetBrightness{0.3}},
      {DisplayOperation::SetAutoBrightness{true}},
      {DisplayOperation::SetNightLight{true}},
      {DisplayOperation::SetNightLightTemperature{"Very warm \u00b7 2800 K"}},
      {DisplayOperation::SetScale{"125%"}},
  };
  for (const auto& op : cases) {
    Rig rig;
    rig.load();
    rig.request(op);
    rig.settle();
    const auto status = rig.now();
    EXPECT_EQ(status.state, OperationStatus::State::succeeded) << status.key << ": " << status.message;
    EXPECT_EQ(status.message.find("staged"), std::string::npos) << status.message;
    EXPECT_FALSE(rig.pane->staged_layout()) << status.key;
  }
}

TEST(DisplayPaneOutcomes, RequestsThatChangeNothingEndWithTheirUsualText) {
  const std::string current_mode = OutputMode{3840, 2160, 60000}.label();
  struct Case {
    DisplayOperation op;
    std::string message;
  };
  const Case cases[] = {
      {{DisplayOperation::SetNightLight{false}}, "Night Light disabled."},
      {{DisplayOperation::SetNightLightTemperature{"Warm \u00b7 3700 K"}}, "Night Light warmth set to Warm \u00b7 3700 K."},
      {{DisplayOperation::SetAutoBrightness{false}}, "Automatic brightness disabled."},
      {{DisplayOperation::SetModeLabel{"HDMI-A-1", current_mode}}, "Display layout unchanged."},
      {{DisplayOperation::SetOutputScale{"HDMI-A-1", "100%"}}, "Display layout unchanged."},
      {{DisplayOperation::SetTransformLabel{"eDP-1", "Landscape"}}, "Display layout unchanged."},
      {{DisplayOperation::SetColorProfileLabel{"eDP-1", "System default"}}, "Display layout unchanged."},
      {{DisplayOperation::SetPosition{"HDMI-A-1", "Automatic"}}, "Display layout unchanged."},
      {{DisplayOperation::SetPrimary{"eDP-1", true}}, "Display layout unchanged."},
  };
  Rig rig;
  rig.load();
  for (const auto& c : cases) {
    rig.request(c.op);
    EXPECT_EQ(rig.now(), succeeded(c.op, c.message));
    EXPECT_FALSE(rig.pane->staged_layout()) << c.message;
  }
  // Night Light switched on ends with its own text and is saved.
  const DisplayOperation on{DisplayOperation::SetNightLight{true}};
  rig.request(on);
  EXPECT_EQ(rig.now(), succeeded(on, "Night Light enabled."));
  EXPECT_TRUE(rig.saved.display.night_light);
}

TEST(DisplayPaneOutcomes, AutomaticBrightnessWaitsForTheProbesAnswer) {
  struct Case {
    bool sensor;
    bool ok;
    std::string message;
  };
  for (const Case& c : {Case{true, true, "Automatic brightness enabled."},
                        Case{false, false,
                             "Automatic brightness is unavailable because this device has no ambient-light sensor."}}) {
    Rig rig;
    rig.sensor = c.sensor;
    std::promise<void> release;
    rig.probe_gate = release.get_future().share();
    rig.load(false);
    ASSERT_TRUE(rig.pane->probe_pending());
    const DisplayOperation op{DisplayOperation::SetAutoBrightness{true}};
    rig.request(op);
    for (int i = 0; i < 3; ++i) sync(*rig.pane);
    EXPECT_EQ(rig.now().state, OperationStatus::State::running) << "no answer is given on a guess";
    release.set_value();
    rig.until_ended();
    EXPECT_EQ(rig.now(), c.ok ? succeeded(op, c.message) : failed(op, c.message));
    EXPECT_EQ(rig.saved.display.auto_brightness, c.ok);
  }
}

TEST(DisplayPaneTransaction, ARunningApplyIsNotRequestedAgainOnLaterPasses) {
  Rig rig;
  rig.load();
  rig.request({DisplayOperation::SetOutputScale{"HDMI-A-1", "125%"}});
  const DisplayOperation apply{DisplayOperation::Apply{}};
  rig.request(apply);
  EXPECT_EQ(rig.now(), succeeded(apply, "Display configuration applied for testing. Keep it, or the previous layout comes back."));
  const auto trial = DisplayTransaction::load();
  ASSERT_TRUE(trial);
  // The request is read back from the status cell while it shows running: replayed onto the
  // controls, but the command is not given a second time.
  local_state::set_status(rig.status, OperationStatus::running(actions::display_operation_key(apply)));
  for (int i = 0; i < 5; ++i) sync(*rig.pane);
  const auto still = DisplayTransaction::load();
  ASSERT_TRUE(still);
  EXPECT_EQ(still->id, trial->id);
  EXPECT_EQ(still->state, settings_store::hardware::TransactionState::under_test);
  const DisplayOperation revert{DisplayOperation::Revert{}};
  rig.request(revert);
  EXPECT_EQ(rig.now(), succeeded(revert, "Display changes reverted."));
}

TEST(DisplayPaneLayout, AnUndescribedProfileIsShownAndKeptById) {
  Rig rig;
  ASSERT_TRUE(rig.device.update("displays", [](sim_device::Json& s) -> std::expected<void, std::string> {
    s["outputs"][0]["color_profiles"].push_back("plain-id");
    return {};
  }));
  rig.set_layout(sim_device::Json::parse(R"({"eDP-1": {"primary": true, "color_profile": "plain-id"},
                                              "HDMI-A-1": {"x": 2256}})"));
  rig.load();
  EXPECT_EQ(rig.text(output_control_id("eDP-1", field::kColorProfile)), "plain-id");
  // An edit of another control keeps the profile instead of staging "no profile".
  rig.request({DisplayOperation::SetOutputScale{"eDP-1", "125%"}});
  ASSERT_TRUE(rig.pane->staged_layout());
  EXPECT_EQ(rig.pane->staged_layout()->outputs.at("eDP-1").color_profile, "plain-id");
  // And the described one is chosen by its label.
  rig.request({DisplayOperation::SetColorProfileLabel{"eDP-1", "BOE panel (factory) \u00b7 icc-boe-0bca"}});
  EXPECT_EQ(rig.pane->staged_layout()->outputs.at("eDP-1").color_profile, "icc-boe-0bca");
}

TEST(DisplayPaneLayout, PositionsOutsideTheLayoutAreRefusedNotCutToTheEdge) {
  struct Case {
    const char* name;
    std::int64_t panel_x;
    std::uint32_t external_width;
    bool ok;
  };
  const Case cases[] = {
      {"left of a panel near the edge", -31000, 2560, false},
      {"a width beyond 32 bits' signed range", 0, 4'000'000'000U, false},
      {"just inside", -30208, 2560, true},
  };
  for (const auto& c : cases) {
    Rig rig;
    ASSERT_TRUE(rig.device.update("displays", [&](sim_device::Json& s) -> std::expected<void, std::string> {
      s["outputs"][1]["current_mode"] = sim_device::Json::array({c.external_width, 1440, 60000});
      return {};
    }));
    rig.set_layout(sim_device::Json{{"eDP-1", {{"primary", true}, {"x", c.panel_x}}}, {"HDMI-A-1", {{"x", 2256}}}});
    rig.load();
    const DisplayOperation left{DisplayOperation::SetPosition{"HDMI-A-1", "Left of Built-in display"}};
    rig.request(left);
    if (c.ok) {
      EXPECT_EQ(rig.now(), succeeded(left, "Display change staged. Apply it to preview the new configuration.")) << c.name;
      ASSERT_TRUE(rig.pane->staged_layout()) << c.name;
      EXPECT_EQ(rig.pane->staged_layout()->outputs.at("HDMI-A-1").x, c.panel_x - c.external_width) << c.name;
    } else {
      ASSERT_TRUE(rig.pane->refusal()) << c.name;
      EXPECT_EQ(rig.now(), failed(left, fmt::format("Display configuration was rejected: {}.", *rig.pane->refusal())))
          << c.name;
      EXPECT_FALSE(rig.pane->staged_layout()) << c.name;
    }
  }
}

TEST(DisplayPaneTransaction, ATrialEndingByItsDeadlineAnswersNoOtherRequestAndStagesNothing) {
  Rig rig;
  rig.load();
  rig.request({DisplayOperation::SetOutputScale{"HDMI-A-1", "125%"}});
  rig.request({DisplayOperation::Apply{}});
  ASSERT_EQ(rig.now().state, OperationStatus::State::succeeded);
  // The compositor's clock passes the deadline while nobody keeps the trial.
  ASSERT_TRUE(rig.device.update("displays", [](sim_device::Json& s) -> std::expected<void, std::string> {
    s["transaction"]["deadline_ms"] = 1;
    return {};
  }));
  rig.written();
  const DisplayOperation night{DisplayOperation::SetNightLight{true}};
  rig.request(night);
  EXPECT_EQ(rig.now(), succeeded(night, "Night Light enabled.")) << "the restore is not this request's outcome";
  EXPECT_EQ(DisplayTransaction::load()->state, settings_store::hardware::TransactionState::reverted);
  EXPECT_FALSE(rig.pane->staged_layout());
  // The layout read back holds no entries; the outputs are shown, and compared, at their default places.
  const DisplayOperation apply{DisplayOperation::Apply{}};
  rig.request(apply);
  EXPECT_EQ(rig.now(), failed(apply, "There are no staged display changes to apply."));
}

TEST(DisplayPaneTransaction, AnEndedTrialLeavesNoEditForTheNextRequest) {
  enum class End { kept, reverted, timed_out, rejected };
  struct Case {
    const char* name;
    DisplayOperation edit;
    End end;
    std::string mirror_after;  // what the external output's mirror reads once the trial is over
  };
  const DisplayOperation left{DisplayOperation::SetPosition{"HDMI-A-1", "Left of Built-in display"}};
  const DisplayOperation mirror{DisplayOperation::SetMirror{"HDMI-A-1", "Mirror Built-in display"}};
  const Case cases[] = {
      {"position reverted", left, End::reverted, "Extend workspace"},
      {"position timed out", left, End::timed_out, "Extend workspace"},
      {"position rejected", left, End::rejected, "Extend workspace"},
      {"position kept", left, End::kept, "Extend workspace"},
      {"mirror reverted", mirror, End::reverted, "Extend workspace"},
      {"mirror timed out", mirror, End::timed_out, "Extend workspace"},
      {"mirror kept", mirror, End::kept, "Mirror Built-in display"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.load();
    rig.request(c.edit);
    ASSERT_EQ(rig.now(), succeeded(c.edit, "Display change staged. Apply it to preview the new configuration."));
    if (c.end == End::rejected) {
      // HDR staged too, then the monitor stops offering it: the compositor refuses the trial.
      rig.request({DisplayOperation::SetHdr{"HDMI-A-1", true}});
      ASSERT_TRUE(rig.device.update("displays", [](sim_device::Json& s) -> std::expected<void, std::string> {
        s["outputs"][1]["hdr_available"] = false;
        return {};
      }));
    }
    rig.request({DisplayOperation::Apply{}});
    switch (c.end) {
      case End::kept: rig.request({DisplayOperation::Confirm{}}); break;
      case End::reverted: rig.request({DisplayOperation::Revert{}}); break;
      case End::timed_out:
        ASSERT_TRUE(rig.device.update("displays", [](sim_device::Json& s) -> std::expected<void, std::string> {
          s["transaction"]["deadline_ms"] = 1;
          return {};
        }));
        rig.written();
        break;
      case End::rejected: ASSERT_EQ(rig.now().state, OperationStatus::State::failed) << rig.now().message; break;
    }
    const DisplayOperation brightness{DisplayOperation::SetBrightness{0.4}};
    rig.request(brightness);
    rig.settle();
    EXPECT_EQ(rig.now(), succeeded(brightness, "Brightness set to 40%."));
    EXPECT_FALSE(rig.pane->staged_layout());
    EXPECT_EQ(rig.text(output_control_id("HDMI-A-1", field::kPosition)), "Automatic");
    EXPECT_EQ(rig.text(output_control_id("HDMI-A-1", field::kMirror)), c.mirror_after);
    const DisplayOperation apply{DisplayOperation::Apply{}};
    rig.request(apply);
    EXPECT_EQ(rig.now(), failed(apply, "There are no staged display changes to apply."));
  }
}

TEST(DisplayPaneLayout, ARefusedPositionIsNotAskedForAgainByTheNextRequest) {
  Rig rig;
  ASSERT_TRUE(rig.device.update("displays", [](sim_device::Json& s) -> std::expected<void, std::string> {
    s["outputs"][1]["current_mode"] = sim_device::Json::array({2560, 1440, 60000});
    return {};
  }));
  rig.set_layout(sim_device::Json{{"eDP-1", {{"primary", true}, {"x", -31000}}}, {"HDMI-A-1", {{"x", 2256}}}});
  rig.load();
  const DisplayOperation left{DisplayOperation::SetPosition{"HDMI-A-1", "Left of Built-in display"}};
  rig.request(left);
  ASSERT_TRUE(rig.pane->refusal());
  ASSERT_EQ(rig.now(), failed(left, fmt::format("Display configuration was rejected: {}.", *rig.pane->refusal())));
  EXPECT_EQ(rig.text(output_control_id("HDMI-A-1", field::kPosition)), "Automatic");
  const DisplayOperation night{DisplayOperation::SetNightLight{true}};
  rig.request(night);
  EXPECT_EQ(rig.now(), succeeded(night, "Night Light enabled."));
}

// ---- a trial followed with nobody asking ----

TEST(DisplayPaneTransaction, TheNextLookComesWhenTheShownSecondsChangeAndAtTheDeadline) {
  using std::chrono::milliseconds;
  using settings_store::hardware::TransactionState;
  struct Case {
    const char* name;
    TransactionState state;
    std::optional<std::uint64_t> deadline_ms;
    std::optional<milliseconds> look;
  };
  constexpr std::uint64_t kNow = 100'000;
  const Case cases[] = {
      {"14.2 s left: 15 shown until 14 s are left", TransactionState::under_test, kNow + 14'200, milliseconds(200)},
      {"a whole 14 s left", TransactionState::under_test, kNow + 14'000, milliseconds(1'000)},
      {"the last second: at the deadline", TransactionState::under_test, kNow + 700, milliseconds(700)},
      {"past the deadline, not restored yet", TransactionState::under_test, kNow - 1, kTransactionLook},
      {"being applied", TransactionState::requested, std::nullopt, kTransactionLook},
      {"being reverted", TransactionState::revert_requested, std::nullopt, kTransactionLook},
      {"kept", TransactionState::kept, std::nullopt, std::nullopt},
      {"reverted", TransactionState::reverted, std::nullopt, std::nullopt},
      {"rejected", TransactionState::rejected, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const DisplayTransaction t{.id = 3, .state = c.state, .message = std::nullopt, .deadline_ms = c.deadline_ms};
    EXPECT_EQ(next_look(t, kNow), c.look) << c.name;
  }
}

TEST(DisplayPaneTransaction, ATrialIsFollowedToItsDeadlineWithNoRequestAndThePaneAsksToBeWoken) {
  Rig rig;
  rig.load();
  EXPECT_FALSE(rig.pane->next_wake_deadline()) << "nothing to wake for without a trial";
  rig.request({DisplayOperation::SetOutputScale{"HDMI-A-1", "125%"}});
  rig.request({DisplayOperation::Apply{}});
  ASSERT_EQ(rig.now().state, OperationStatus::State::succeeded);
  const auto wake = rig.pane->next_wake_deadline();
  ASSERT_TRUE(wake) << "a running trial wakes the pane";
  EXPECT_LE(wake->time_point(), std::chrono::steady_clock::now() + std::chrono::seconds(1));
  // The deadline passes with no request running: the pass alone restores the old layout.
  ASSERT_TRUE(rig.device.update("displays", [](sim_device::Json& s) -> std::expected<void, std::string> {
    s["transaction"]["deadline_ms"] = 1;
    return {};
  }));
  rig.written();
  rig.pass();
  EXPECT_EQ(DisplayTransaction::load()->state, settings_store::hardware::TransactionState::reverted);
  EXPECT_FALSE(rig.pane->staged_layout());
  EXPECT_FALSE(rig.pane->next_wake_deadline()) << "an ended trial wakes nothing";
  EXPECT_EQ(rig.now().state, OperationStatus::State::succeeded) << "no request is answered by the restore";
}

// ---- a staged layout outlives the pane ----

TEST(DisplayPaneLayout, AStagedLayoutGoesToTheNextInstanceUntilATrialEndsInBetween) {
  enum class Between { nothing, trial_reverted };
  for (const Between between : {Between::nothing, Between::trial_reverted}) {
    SCOPED_TRACE(between == Between::nothing ? "nothing in between" : "a trial reverted in between");
    Rig rig;
    rig.load();
    if (between == Between::trial_reverted) {
      // A trial runs while the next edit is staged; it is reverted while no Displays pane is shown.
      rig.request({DisplayOperation::SetOutputScale{"HDMI-A-1", "125%"}});
      rig.request({DisplayOperation::Apply{}});
      ASSERT_EQ(DisplayTransaction::load()->state, settings_store::hardware::TransactionState::under_test);
    }
    rig.request({DisplayOperation::SetOutputScale{"HDMI-A-1", "150%"}});
    ASSERT_TRUE(rig.pane->staged_layout());
    if (between == Between::trial_reverted) {
      ASSERT_TRUE(DisplayTransaction::load()->request_revert());
    }
    // The next instance takes what is staged from the pane's work place.
    rig.pane.reset();
    rig.load();
    rig.pass();
    if (between == Between::nothing) {
      ASSERT_TRUE(rig.pane->staged_layout());
      EXPECT_EQ(rig.text(output_control_id("HDMI-A-1", field::kScale)), "150%") << "the controls show what is staged";
      const DisplayOperation apply{DisplayOperation::Apply{}};
      rig.request(apply);
      EXPECT_EQ(rig.now(), succeeded(apply, "Display configuration applied for testing. Keep it, or the previous layout comes back."));
      EXPECT_DOUBLE_EQ(settings_store::hardware::DisplayConfig::load().outputs.at("HDMI-A-1").scale, 1.5);
    } else {
      EXPECT_FALSE(rig.pane->staged_layout()) << "the trial's end drops what was staged";
      EXPECT_FALSE(rig.place->kept<DisplayKept>().staged) << "the work place still keeps it";
    }
  }
}

}  // namespace display_pane_test
