// The Sound pane inside the real root widget: a request another program sends, and a drag of the
// pane's own slider, each travel the catalogue, the executor, the root's device-local runner and
// the pane, and end in the audio backend; once on the simulated device, once on a private
// PipeWire server.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string_view>
#include <cmath>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "actions/operation_keys.hpp"
#include "media/audio.hpp"
#include "media/audio_runtime.hpp"
#include "media/pipewire/pipewire_audio.hpp"
#include "media/pipewire/tests/pipewire_server.hpp"
#include "os_actions/audio.hpp"
#include "panes/audio/audio_pane.hpp"
#include "records/local_settings.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/root_window.hpp"
#include "zorv_ui/slider/slider.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "settings_app/workers.hpp"

namespace {

namespace fs = std::filesystem;
namespace w = zorv_ui::widget;
using records::AudioOperation;
using settings_app::OperationStatus;
using settings_app::Pane;

using Window = settings_app::testing::RootWindow;

double backend_volume() {
  auto state = os_actions::audio::get_volume_state();
  EXPECT_TRUE(state.has_value()) << (state ? "" : state.error());
  return state ? state->volume : -1.0;
}

// Another program sets the output volume to 0.3; then the runner takes the next request.
void outside_request_sets_the_volume(Window& window) {
  const auto answer = window.invoke_from_outside("settings.section:sound", "volume", {{"value", 0.3}});
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(std::holds_alternative<w::Started>(*answer));
  EXPECT_EQ(window.app().selected_pane(), Pane::Sound);
  const std::string key = actions::audio_operation_key(AudioOperation{AudioOperation::SetOutputVolume{0.3}});
  EXPECT_EQ(local_state::get_status(window.app().status_cell()), OperationStatus::running(key));

  const auto out = window.outcome();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->kind, w::OperationOutcome::Kind::succeeded) << out->message;
  EXPECT_EQ(out->message, "Output volume set to 30%.");
  EXPECT_NEAR(backend_volume(), 0.3, 0.005);
  EXPECT_FALSE(window.app().running());

  const auto next = window.invoke_from_outside("settings.section:sound", "volume", {{"value", 0.45}});
  ASSERT_TRUE(next.has_value());
  EXPECT_TRUE(std::holds_alternative<w::Started>(*next)) << "the runner takes the next request";
  const auto second = window.outcome();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->message, "Output volume set to 45%.");
  EXPECT_NEAR(backend_volume(), 0.45, 0.005);
}

// The person drags one of the pane's sliders from 0.9 to `to`; the toolkit's invocation goes out
// as the action. The value sent, once its outcome is back.
std::optional<double> drag_slider(Window& window, std::string_view control, double to, const std::string& outcome_lead) {
  window.app().select_pane(Pane::Sound);
  window.pass();
  auto* slider = dynamic_cast<w::Slider*>(zorv_ui::testing::find_by_control_id(window.root(), std::string(control)));
  EXPECT_NE(slider, nullptr) << control;
  if (slider == nullptr) return std::nullopt;
  const zorv_ui::Rect r = slider->get_rect();
  const double y = (r.y0 + r.y1) / 2;
  auto at = [&](double fraction) { return r.x0 + 8 + fraction * (r.width() - 16); };
  w::EventContext down, move, up;
  window.root().handle_event(w::PointerButton{0, true, at(0.9), y}, 1.0, down);
  window.root().handle_event(w::PointerMove{at(to), y}, 1.0, move);
  window.root().handle_event(w::PointerButton{0, false, at(to), y}, 1.0, up);
  auto invocation = window.root().take_control_invocation();
  while (auto later = window.root().take_control_invocation()) invocation = std::move(later);
  EXPECT_TRUE(invocation.has_value() && invocation->action.has_value());
  if (!invocation || !invocation->action) return std::nullopt;
  const double* value = std::get_if<double>(&invocation->value);
  EXPECT_NE(value, nullptr);
  if (value == nullptr) return std::nullopt;
  EXPECT_NEAR(*value, to, 0.02);

  const auto answer = window.invoke_in_process(invocation->action->resource, invocation->action->action, {{"value", *value}});
  EXPECT_TRUE(answer.has_value() && std::holds_alternative<w::Started>(*answer));
  const auto out = window.outcome();
  EXPECT_TRUE(out.has_value());
  if (!out) return std::nullopt;
  EXPECT_EQ(out->message, outcome_lead + panes::audio::percent_text(*value) + "%.");
  return *value;
}

void slider_drag_sets_the_volume(Window& window) {
  const auto value = drag_slider(window, "audio.volume", 0.62, "Output volume set to ");
  ASSERT_TRUE(value.has_value());
  EXPECT_NEAR(backend_volume(), *value, 0.005);
}

class SimulatedDeviceEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "sound-e2e-XXXXXX").string();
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

TEST_F(SimulatedDeviceEndToEnd, OutsideRequestSetsTheOutputVolume) {
  Window window;
  outside_request_sets_the_volume(window);
}

TEST_F(SimulatedDeviceEndToEnd, SliderDragSetsTheOutputVolume) {
  Window window;
  slider_drag_sets_the_volume(window);
}

// The balance slider sets the default output's balance in the device file, and the preference.
TEST_F(SimulatedDeviceEndToEnd, SliderDragSetsTheBalanceOnTheDefaultOutput) {
  Window window;
  const auto value = drag_slider(window, "audio.balance", 0.3, "Output balance set to ");
  ASSERT_TRUE(value.has_value());
  const auto sink = media::audio::SimulatedAudio().read_graph();
  ASSERT_TRUE(sink) << sink.error();
  ASSERT_NE(sink->default_sink(), nullptr);
  EXPECT_EQ(sink->default_sink()->balance, *value) << "kept as asked";
  EXPECT_EQ(settings_app::load_local_settings().audio.balance, *value);
}

// A device's profile is an item of its own ("settings.audio-device:<id>"); choosing another
// profile there travels the same way and changes the device.
TEST_F(SimulatedDeviceEndToEnd, ProfileChoiceChangesTheDevicesProfile) {
  Window window;
  const auto answer =
      window.invoke_in_process("settings.audio-device:70", "profile", {{"choice", "Headset Head Unit (HSP/HFP, codec mSBC)"}});
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(std::holds_alternative<w::Started>(*answer));
  const auto out = window.outcome();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->kind, w::OperationOutcome::Kind::succeeded) << out->message;
  std::optional<std::uint32_t> active;
  for (const auto& device : media::audio::enumerate().devices) {
    if (device.device_id == 70) active = device.active_profile;
  }
  EXPECT_EQ(active, std::optional<std::uint32_t>(2));
}

// The same through the pane's own dropdown: the choice a person makes there goes out as the
// device item's bound action and ends in the device file.
TEST_F(SimulatedDeviceEndToEnd, PaneProfileDropdownChangesTheDevicesProfile) {
  Window window;
  window.app().select_pane(Pane::Sound);
  window.pass();
  auto* dropdown = zorv_ui::testing::find_by_control_id(window.root(), "audio.profile.70");
  ASSERT_NE(dropdown, nullptr);
  const auto bindings = dropdown->control_action_bindings();
  ASSERT_FALSE(bindings.empty());
  ASSERT_TRUE(bindings.front().action.has_value());
  EXPECT_EQ(bindings.front().action->resource, "settings.audio-device:70");
  EXPECT_EQ(bindings.front().action->action, "profile");
  const std::string choice = "Headset Head Unit (HSP/HFP, codec mSBC)";
  ASSERT_TRUE(window.choose("audio.profile.70", choice));

  const auto answer = window.answer();
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(std::holds_alternative<w::Started>(*answer));
  const auto out = window.outcome();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->kind, w::OperationOutcome::Kind::succeeded) << out->message;
  EXPECT_EQ(out->message, "Audio device profile changed.");
  std::ifstream in(m_dir / "device.json");
  const auto device = nlohmann::json::parse(in, nullptr, false);
  ASSERT_FALSE(device.is_discarded());
  bool found = false;
  for (const auto& entry : device["audio"]["devices"]) {
    if (entry.value("id", 0U) != 70U && entry.value("device_id", 0U) != 70U) continue;
    found = true;
    EXPECT_EQ(entry["active_profile"], 2) << entry.dump();
  }
  EXPECT_TRUE(found) << device["audio"].dump();
}

class PipeWireEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = test_audio::PipeWireServer::start();
    ZORV_REQUIRE_PEER(started, started.error());
    m_server = std::move(*started);
    ASSERT_TRUE(media::audio::install_default_backends());
    ASSERT_TRUE(os_actions::audio::install_default_backend());
  }
  void TearDown() override {
    media::audio::install(nullptr, nullptr);
    media::audio::install_runtime_control(nullptr);
    os_actions::audio::install(nullptr);
    m_server.reset();
  }

  static std::string wpctl_volume() {
    auto out = test_audio::PipeWireServer::tool("wpctl", {"get-volume", "@DEFAULT_AUDIO_SINK@"});
    return out ? *out : out.error();
  }

  std::unique_ptr<test_audio::PipeWireServer> m_server;
};

TEST_F(PipeWireEndToEnd, OutsideRequestSetsTheOutputVolume) {
  Window window;
  const auto answer = window.invoke_from_outside("settings.section:sound", "volume", {{"value", 0.3}});
  ASSERT_TRUE(answer && std::holds_alternative<w::Started>(*answer));
  EXPECT_EQ(window.app().selected_pane(), Pane::Sound);
  EXPECT_EQ(local_state::get_status(window.app().status_cell()).state, OperationStatus::State::running);
  const auto out = window.outcome();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->message, "Output volume set to 30%.");
  EXPECT_NE(wpctl_volume().find("Volume: 0.30"), std::string::npos) << wpctl_volume();
  const auto next = window.invoke_from_outside("settings.section:sound", "volume", {{"value", 0.45}});
  ASSERT_TRUE(next && std::holds_alternative<w::Started>(*next)) << "the runner takes the next request";
  ASSERT_TRUE(window.outcome().has_value());
  EXPECT_NE(wpctl_volume().find("Volume: 0.45"), std::string::npos) << wpctl_volume();
}

TEST_F(PipeWireEndToEnd, SliderDragSetsTheOutputVolume) {
  Window window;
  slider_drag_sets_the_volume(window);
}

}  // namespace
