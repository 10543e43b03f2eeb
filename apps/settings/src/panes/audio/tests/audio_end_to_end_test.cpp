// The Sound pane inside the real root widget: a request another program sends, and a drag of the
// pane's own slider, each travel the catalogue, the executor, the root's device-local runner and
// the pane, and end in the audio backend; once on the simulated device, once on a private
// PipeWire server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <pthread.h>
#include <optional>
#include <string_view>
#include <cmath>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "actions/operation_keys.hpp"
#include "media/audio.hpp"
#include "media/audio_runtime.hpp"
#include "media/pipewire/pipewire_audio.hpp"
#include "media/pipewire/pipewire_runtime.hpp"
#include "media/pipewire/tests/pipewire_server.hpp"
#include "os_actions/audio.hpp"
#include "panes/audio/audio_pane.hpp"
#include "records/local_settings.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/control_table.hpp"
#include "settings_app/testing/root_window.hpp"
#include "settings_app/testing/temp_home.hpp"
#include "zorv_ui/slider/slider.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "pane_support/workers.hpp"

namespace audio_end_to_end_test {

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

// The person drags one of the pane's sliders from 0.9 of its width to `to` through the window's
// loop; the slider's bound action goes out with each value it passes. The value it ends on, once
// the outcome of its request is back.
std::optional<double> drag_slider(Window& window, std::string_view control, double to, const std::string& outcome_lead) {
  window.app().select_pane(Pane::Sound);
  window.pass();
  auto* slider = dynamic_cast<w::Slider*>(zorv_ui::testing::find_by_control_id(window.root(), std::string(control)));
  EXPECT_NE(slider, nullptr) << control;
  if (slider == nullptr) return std::nullopt;
  const auto bindings = slider->control_action_bindings();
  EXPECT_TRUE(!bindings.empty() && bindings.front().action.has_value()) << "the slider is bound to its action";
  EXPECT_TRUE(window.drag(control, 0.9, to, settings_app::testing::kDragMoves));
  // A level that came while the one before still ran goes out once the runner is free: the drag
  // is over when the runner is free, the slider shows where it was let go and the last outcome
  // names that level.
  double value = -1;
  std::optional<w::OperationOutcome> out;
  const bool settled = window.until([&] {
    if (window.app().running()) return false;
    auto* now = dynamic_cast<w::Slider*>(zorv_ui::testing::find_by_control_id(window.root(), std::string(control)));
    if (now == nullptr) return false;
    value = now->value();
    out = window.poll();
    // The pointer's fraction is of the whole control; the knob's inset moves the value a little.
    return std::abs(value - to) <= 0.02 && out.has_value() &&
           out->message == outcome_lead + panes::audio::percent_text(value) + "%.";
  });
  EXPECT_TRUE(settled) << "the slider shows " << value << ", the last outcome: " << (out ? out->message : "none");
  if (!settled || !out) return std::nullopt;
  EXPECT_EQ(out->kind, w::OperationOutcome::Kind::succeeded) << out->message;
  return value;
}

void slider_drag_sets_the_volume(Window& window) {
  const auto value = drag_slider(window, "audio.volume", 0.62, "Output volume set to ");
  ASSERT_TRUE(value.has_value());
  EXPECT_NEAR(backend_volume(), *value, 0.005);
}

class SimulatedDeviceEndToEnd : public ::testing::Test {
 protected:
  void TearDown() override {
    // A listing read the program started may still be reading this folder's device.
    EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
  }
  settings_app::testing::TempHome m_home{"sound-e2e"};
  fs::path m_dir = m_home.dir();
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

// The simulated device's audio graph, read now.
media::audio::AudioGraph fresh_graph() {
  auto graph = media::audio::SimulatedAudio().read_graph();
  EXPECT_TRUE(graph.has_value()) << (graph ? "" : graph.error());
  return graph ? *graph : media::audio::AudioGraph{};
}

bool near(std::optional<float> level, double to) { return level && std::abs(*level - to) < 0.005; }

// Every control of the pane, as a person uses it in the window: what the audio graph and the
// preferences hold afterwards, and what the next frame draws.
TEST_F(SimulatedDeviceEndToEnd, EveryControlActsOnceAndIsDrawnWithWhatItSet) {
  using settings_app::testing::ControlRow;
  using settings_app::testing::Input;
  namespace control = panes::audio::control;
  const auto prefs = [] { return settings_app::load_local_settings().audio; };
  const auto output = [] {
    const auto graph = fresh_graph();
    const auto* sink = graph.default_sink();
    return sink != nullptr ? *sink : media::audio::AudioDevice{};
  };
  const auto stream = [](std::uint32_t id) {
    const auto graph = fresh_graph();
    const auto* found = graph.playback_stream(id);
    return found != nullptr ? *found : media::audio::AudioStream{};
  };
  const auto profile_of = [](std::uint32_t id) {
    const auto graph = fresh_graph();
    const auto* device = graph.device_by_id(id);
    return device != nullptr ? device->active_profile : std::nullopt;
  };
  const std::string headphones = "WH-1000XM4";
  const std::string built_in = "Built-in Audio Analog Stereo";
  // A drag's end at the middle of a slider lands on its middle value whatever the knob's inset;
  // the ends on its ends.
  const ControlRow rows[] = {
      {.control = control::kVolume, .input = Input::drag, .stored = [&] { return near(output().volume, 0.5); },
       .drawn = "50%", .from = 0.9, .to = 0.5},
      {.control = "audio.mute", .stored = [&] { return output().muted; }, .drawn = "on"},
      {.control = "audio.mute", .input = Input::space_with_focus, .stored = [&] { return !output().muted; },
       .drawn = "off"},
      {.control = control::kBalance, .input = Input::drag,
       .stored = [&] { return output().balance == 0.0 && prefs().balance == 0.0; }, .drawn = "0%", .from = 0.5,
       .to = 0.0},
      {.control = control::kMono, .stored = [&] { return prefs().mono_output; }, .drawn = "on"},
      {.control = control::kInputVolume, .input = Input::drag,
       .stored = [&] {
         const auto graph = fresh_graph();
         return graph.default_source() != nullptr && near(graph.default_source()->volume, 0.5);
       },
       .drawn = "50%", .from = 0.9, .to = 0.5},
      {.control = "audio.profile.42", .input = Input::list_by_keys, .value = "Off",
       .stored = [&] { return profile_of(42) == std::optional<std::uint32_t>(0); }, .drawn = "Off"},
      {.control = "audio.stream.103.sink.dd", .input = Input::list_by_click, .value = headphones,
       .stored = [&] { return stream(103).device_id == std::optional<std::uint32_t>(71); }, .drawn = headphones},
      {.control = "audio.stream.103.volume.sl", .input = Input::drag,
       .stored = [&] { return near(stream(103).volume, 0.5); }, .drawn = "50%", .from = 0.9, .to = 0.5},
      {.control = "audio.stream.103.muted.tg", .stored = [&] { return stream(103).muted; }, .drawn = "on"},
      {.control = "audio.stream.117.sink.dd", .input = Input::list_by_keys, .value = "Default",
       .stored = [&] { return stream(117).device_id == std::optional<std::uint32_t>(48); }, .drawn = "Default"},
      {.control = "audio.stream.117.volume.sl", .input = Input::drag,
       .stored = [&] { return near(stream(117).volume, 1.0); }, .drawn = "100%", .from = 0.5, .to = 1.0},
      {.control = "audio.stream.117.muted.tg", .input = Input::enter_with_focus,
       .stored = [&] { return stream(117).muted; }, .drawn = "on"},
      {.control = control::kOutputDevice, .input = Input::list_by_click, .value = headphones,
       .stored = [&] { return output().id == 71U && prefs().output_device == headphones; }, .drawn = headphones},
      {.control = control::kOutputDevice, .input = Input::list_by_keys, .value = built_in,
       .stored = [&] { return output().id == 48U && prefs().output_device == built_in; }, .drawn = built_in},
  };
  // One window for the whole table; each row waits for its request and the next frame, about ten
  // seconds in all under the sanitizers.
  Window window;
  window.app().select_pane(Pane::Sound);
  ASSERT_TRUE(window.until([&] { return zorv_ui::testing::find_by_control_id(window.root(), control::kVolume) != nullptr; }));
  for (const auto& row : rows) {
    settings_app::testing::drive(window, row);
    ASSERT_TRUE(window.until([&] { return !window.app().running(); }));
  }

  // The buttons change nothing stored: what they start is drawn in the pane.
  ASSERT_TRUE(window.click("settings.audio.advanced"));
  EXPECT_TRUE(window.until([&] { return window.shows("Hide speaker test"); }));
  ASSERT_TRUE(window.until([&] { return !window.app().running(); }));
  for (const auto* side : {"left", "right"}) {
    SCOPED_TRACE(side);
    ASSERT_TRUE(window.click(fmt::format("settings.audio.test.{}", side)));
    EXPECT_TRUE(window.until([&] {
      return window.shows(fmt::format("Playing a short {}-channel tone", side)) || window.shows("Speaker test finished.");
    }));
    ASSERT_TRUE(window.until([&] { return !window.app().running(); }));
  }
  ASSERT_TRUE(window.click("settings.audio.mic_test"));
  EXPECT_TRUE(window.until([&] { return window.shows("Input activity:"); }));
  ASSERT_TRUE(window.until([&] { return !window.app().running(); }));
  ASSERT_TRUE(window.click("settings.audio.mic_test"));
  EXPECT_TRUE(window.until([&] { return window.shows("Microphone test records no audio"); }));
}

// The simulated device, whose readings from the pane's graph watcher can be held: the next one
// after `hold_next` is taken, then waits until released, as a slow audio server's would.
class HeldWatch final : public media::audio::AudioEnumerator, public media::audio::GraphControl {
 public:
  media::audio::AudioGraph enumerate() override { return absent ? media::audio::AudioGraph{} : m_device.enumerate(); }
  std::expected<media::audio::AudioGraph, std::string> read() override {
    if (absent) return std::unexpected(std::string("the audio server did not answer"));
    auto graph = m_device.read();
    if (on_watcher_thread()) {
      ++watcher_reads;
      if (hold_next.exchange(false)) {
        held = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (held && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return graph;
  }
  std::expected<void, std::string> set_default_sink(std::uint32_t id) override {
    ++sink_calls;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (hold_sink && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return m_device.set_default_sink(id);
  }
  std::expected<void, std::string> set_default_source(std::uint32_t id) override {
    return m_device.set_default_source(id);
  }
  std::expected<void, std::string> route_stream(std::uint32_t stream, std::uint32_t target) override {
    return m_device.route_stream(stream, target);
  }
  std::expected<void, std::string> unroute_stream(std::uint32_t stream) override { return m_device.unroute_stream(stream); }
  std::expected<void, std::string> set_node_volume(std::uint32_t id, float volume) override {
    return m_device.set_node_volume(id, volume);
  }
  std::expected<void, std::string> set_node_mute(std::uint32_t id, bool muted) override {
    return m_device.set_node_mute(id, muted);
  }
  std::expected<void, std::string> set_device_profile(std::uint32_t device, std::uint32_t index) override {
    return m_device.set_device_profile(device, index);
  }

  std::atomic<bool> absent = false;  // no server answers
  std::atomic<bool> hold_next = false;
  std::atomic<bool> held = false;  // a reading waits; cleared to release it
  std::atomic<int> watcher_reads = 0;
  std::atomic<bool> hold_sink = false;  // an output switch waits until cleared
  std::atomic<int> sink_calls = 0;

 private:
  // The pane's readings of the graph run on a thread of their own name.
  static bool on_watcher_thread() {
    char name[16] = {};
    (void)pthread_getname_np(pthread_self(), name, sizeof(name));
    return std::string_view(name) == panes::audio::kGraphReadThread;
  }
  media::audio::SimulatedAudio m_device;
};

// The audio server not answering when the pane opens, then answering: until then no level is
// drawn and the devices' line offers Refresh; with no input the pane draws the levels within 6 s.
TEST_F(SimulatedDeviceEndToEnd, AServerThatAnswersOnlyAfterThePaneOpenedIsDrawnWithNoInput) {
  auto device = std::make_shared<HeldWatch>();
  device->absent = true;
  media::audio::install(device, device);
  struct Restore {
    ~Restore() { media::audio::install(nullptr, nullptr); }
  } restore;
  constexpr std::string_view kUnread = "The audio devices could not be read: the audio server did not answer";

  Window window;
  window.set_patience(std::chrono::seconds(8));
  window.app().select_pane(Pane::Sound);
  ASSERT_TRUE(window.until([&] { return window.shows(kUnread); }));
  EXPECT_NE(zorv_ui::testing::find_by_control_id(window.root(), std::string(panes::audio::kGraphPart) + ".refresh"), nullptr)
      << "no Refresh beside the line";
  EXPECT_EQ(zorv_ui::testing::find_by_control_id(window.root(), panes::audio::control::kVolume), nullptr)
      << "a level drawn that was never read";

  device->absent = false;
  const auto answered = std::chrono::steady_clock::now();
  ASSERT_TRUE(window.until([&] {
    return zorv_ui::testing::find_by_control_id(window.root(), panes::audio::control::kVolume) != nullptr;
  })) << "the server's answer was never drawn";
  EXPECT_LT(std::chrono::steady_clock::now() - answered, std::chrono::seconds(6));
  EXPECT_FALSE(window.shows(kUnread));
}

// The watcher's reading began before an output switch made in the window ended, and lands after
// it with the output from before: the pane keeps the output the person chose, and reads again.
TEST_F(SimulatedDeviceEndToEnd, AReadingBegunBeforeAnOutputSwitchEndedDoesNotUndoIt) {
  auto device = std::make_shared<HeldWatch>();
  media::audio::install(device, device);
  struct Restore {
    std::shared_ptr<HeldWatch> device;
    ~Restore() {
      device->held = false;
      media::audio::install(nullptr, nullptr);
    }
  } restore{device};
  const auto chosen = [](const media::audio::AudioGraph& graph) {
    const auto* sink = graph.default_sink();
    return sink != nullptr ? sink->label : std::string();
  };
  const std::string before = chosen(fresh_graph());
  const std::string other = before == "WH-1000XM4" ? "Built-in Audio Analog Stereo" : "WH-1000XM4";

  Window window;
  window.set_patience(std::chrono::seconds(8));
  window.app().select_pane(Pane::Sound);
  ASSERT_TRUE(window.until([&] { return zorv_ui::testing::find_by_control_id(window.root(), panes::audio::control::kVolume) != nullptr; }));
  device->hold_next = true;
  ASSERT_TRUE(window.until([&] { return device->held.load(); })) << "the watcher reads";

  ASSERT_TRUE(window.choose(panes::audio::control::kOutputDevice, other));
  std::optional<w::OperationOutcome> out;
  ASSERT_TRUE(window.until([&] { return (out = window.poll()).has_value(); }));
  EXPECT_EQ(out->message, "Audio output device changed.");
  ASSERT_EQ(chosen(fresh_graph()), other);
  const auto* pane = zorv_ui::testing::find_first<panes::audio::AudioPane>(window.root());
  ASSERT_NE(pane, nullptr);
  ASSERT_EQ(pane->default_output(), std::optional<std::string>(other));

  // The watcher's next reading is held in turn, so nothing read after the stale one can put the
  // output right again while the pane is looked at.
  const int reads = device->watcher_reads;
  device->hold_next = true;
  device->held = false;
  EXPECT_TRUE(window.until([&] { return device->watcher_reads > reads && device->held; }))
      << "the stale reading is read again";
  for (int i = 0; i < 40; ++i) {
    window.pass();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pane = zorv_ui::testing::find_first<panes::audio::AudioPane>(window.root());
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(pane->default_output(), std::optional<std::string>(other));
  const auto* shown = zorv_ui::testing::find_by_control_id(window.root(), panes::audio::control::kOutputDevice);
  ASSERT_TRUE(shown != nullptr && shown->accessibility());
  EXPECT_EQ(shown->accessibility()->value, std::optional<std::string>(other));
  EXPECT_EQ(chosen(fresh_graph()), other);
}

// An output switch chosen in the window runs on when the person opens another pane. The Sound
// pane opened again meanwhile starts no second switch, and once the first ended it draws the
// output chosen and the request is told what came of it.
TEST_F(SimulatedDeviceEndToEnd, AnOutputSwitchLeftForAnotherPaneIsDrawnOnceItEnds) {
  auto device = std::make_shared<HeldWatch>();
  media::audio::install(device, device);
  struct Restore {
    std::shared_ptr<HeldWatch> device;
    ~Restore() {
      device->hold_sink = false;
      media::audio::install(nullptr, nullptr);
    }
  } restore{device};
  const auto chosen = [](const media::audio::AudioGraph& graph) {
    const auto* sink = graph.default_sink();
    return sink != nullptr ? sink->label : std::string();
  };
  const auto sound_shown = [](Window& window) {
    return zorv_ui::testing::find_by_control_id(window.root(), panes::audio::control::kVolume) != nullptr;
  };
  const std::string before = chosen(fresh_graph());
  const std::string other = before == "WH-1000XM4" ? "Built-in Audio Analog Stereo" : "WH-1000XM4";

  Window window;
  window.set_patience(std::chrono::seconds(8));
  window.app().select_pane(Pane::Sound);
  ASSERT_TRUE(window.until([&] { return sound_shown(window); }));
  const int calls = device->sink_calls;
  device->hold_sink = true;
  ASSERT_TRUE(window.choose(panes::audio::control::kOutputDevice, other));
  ASSERT_TRUE(window.until([&] { return device->sink_calls == calls + 1; }));

  ASSERT_TRUE(window.click("Bluetooth"));
  ASSERT_TRUE(window.until([&] { return !sound_shown(window); }));
  ASSERT_TRUE(window.click("Sound"));
  ASSERT_TRUE(window.until([&] { return sound_shown(window); }));
  for (int i = 0; i < 20; ++i) window.pass();
  EXPECT_EQ(device->sink_calls, calls + 1) << "the new pane started the switch again";

  device->hold_sink = false;
  std::optional<w::OperationOutcome> out;
  ASSERT_TRUE(window.until([&] { return (out = window.poll()).has_value(); }));
  EXPECT_EQ(out->message, "Audio output device changed.");
  EXPECT_TRUE(window.until([&] {
    const auto* shown = zorv_ui::testing::find_by_control_id(window.root(), panes::audio::control::kOutputDevice);
    return shown != nullptr && shown->accessibility() && shown->accessibility()->value == std::optional<std::string>(other);
  })) << "the switch's end was never drawn";
  EXPECT_EQ(chosen(fresh_graph()), other);
  EXPECT_EQ(device->sink_calls, calls + 1);
}

class PipeWireEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = test_audio::PipeWireServer::start();
    ZORV_REQUIRE_PEER(started, started.error());
    m_server = std::move(*started);
    // As the program installs the server: the window reads the graph last read, which is read
    // again in the background, never the server itself.
    auto pipewire = std::make_shared<media::audio::PipeWireAudio>();
    auto graph = pipewire->read();
    ASSERT_TRUE(graph) << graph.error();
    media::audio::install(std::make_shared<media::audio::CachedEnumerator>(pipewire, std::move(*graph)), pipewire);
    media::audio::install_runtime_control(std::make_shared<media::audio::PipeWireAudioRuntime>());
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


// The pane's progress and outcome line keeps its place at the end of the Output card, so the
// cards below it stay where the pointer found them when a test starts and when it says how it
// went. The pressed button may change its own label; only a move up or down is a move here.
TEST_F(SimulatedDeviceEndToEnd, TheStatusLineMovesNothingBelowIt) {
  Window window(Window::Options{.size = {1280, 1600}});
  window.app().select_pane(Pane::Sound);
  const auto pane = [&] { return zorv_ui::testing::find_first<panes::audio::AudioPane>(window.root()); };
  constexpr std::string_view kMicButton = "settings.audio.mic_test";
  ASSERT_TRUE(window.until([&] {
    return pane() != nullptr && zorv_ui::testing::find_by_control_id(window.root(), kMicButton) != nullptr;
  }));
  const auto tops = [&] {
    std::map<std::string, double> out;
    for (const auto& [id, rect] : window.control_rects()) out.emplace(id, rect[1]);
    return out;
  };
  const auto before = tops();
  ASSERT_FALSE(pane()->status_text().has_value());

  ASSERT_TRUE(window.click(kMicButton));
  ASSERT_TRUE(window.until([&] { return pane() != nullptr && pane()->status_text().has_value(); }));
  EXPECT_EQ(tops(), before) << "a control moved when the line appeared: " << *pane()->status_text();
  ASSERT_TRUE(window.click(kMicButton));
  ASSERT_TRUE(window.until([&] { return window.shows("Microphone test stopped; no audio was saved."); }));
  EXPECT_EQ(tops(), before) << "a control moved when the outcome was drawn";
}

}  // namespace audio_end_to_end_test
