#pragma once
// Stand-ins for the Sound pane's backends: each records what it was asked and can be told to fail.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "panes/audio/audio_pane.hpp"
#include "settings_app/testing/temp_home.hpp"

namespace audio_test {

using media::audio::AudioDevice;
using media::audio::AudioGraph;
using media::audio::AudioProfile;
using media::audio::AudioStream;
using media::audio::ProfileDevice;
using Result = std::expected<void, std::string>;

inline Result fail_or_ok(const std::optional<std::string>& failure) {
  if (failure) return std::unexpected(*failure);
  return {};
}

struct FakeDispatcher final : os_actions::Dispatcher {
  std::vector<float> volumes;
  std::vector<bool> mutes;
  std::optional<std::string> failure;
  // What else a volume command does to the server (wpctl sets every channel alike).
  std::function<void()> on_volume;
  Result set_volume(float percent) override {
    volumes.push_back(percent);
    if (on_volume && !failure) on_volume();
    return fail_or_ok(failure);
  }
  Result set_mute(bool muted) override {
    mutes.push_back(muted);
    return fail_or_ok(failure);
  }
};

struct FakeInputVolume final : panes::audio::InputVolumeControl {
  std::vector<float> percents;
  Result set_input_volume(float percent) override {
    percents.push_back(percent);
    return {};
  }
};

struct FakeDefaultNode final : panes::audio::DefaultNodeControl {
  std::vector<std::uint32_t> ids;
  std::optional<std::string> failure;
  Result set_default(std::uint32_t id) override {
    ids.push_back(id);
    return fail_or_ok(failure);
  }
};

struct FakeGraph final : media::audio::AudioEnumerator, media::audio::GraphControl {
  AudioGraph graph;
  std::vector<std::string> calls;
  std::optional<std::string> failure;
  std::optional<std::string> read_failure;  // the server cannot be read
  AudioGraph enumerate() override { return graph; }
  std::expected<AudioGraph, std::string> read() override {
    if (read_failure) return std::unexpected(*read_failure);
    return graph;
  }
  Result record(std::string call) {
    calls.push_back(std::move(call));
    return fail_or_ok(failure);
  }
  Result set_default_sink(std::uint32_t id) override { return record("default_sink " + std::to_string(id)); }
  Result set_default_source(std::uint32_t id) override { return record("default_source " + std::to_string(id)); }
  Result route_stream(std::uint32_t s, std::uint32_t t) override {
    return record("route " + std::to_string(s) + " " + std::to_string(t));
  }
  Result unroute_stream(std::uint32_t s) override { return record("unroute " + std::to_string(s)); }
  Result set_node_volume(std::uint32_t id, float v) override {
    return record("volume " + std::to_string(id) + " " + std::to_string(v));
  }
  Result set_node_mute(std::uint32_t id, bool m) override {
    return record("mute " + std::to_string(id) + (m ? " on" : " off"));
  }
  Result set_device_profile(std::uint32_t d, std::uint32_t i) override {
    return record("profile " + std::to_string(d) + " " + std::to_string(i));
  }
};

struct FakeHandle final : media::audio::MicrophoneMeter {
  bool* ended_flag;
  float value = 0.0F;
  explicit FakeHandle(bool* e) : ended_flag(e) {}
  bool ended() override { return *ended_flag; }
  float level() override { return value; }
};

struct FakeRuntime final : media::audio::AudioRuntimeControl {
  media::audio::RuntimeCapabilities caps{true, true, true, true};
  std::vector<std::string> started;
  bool ended = false;
  std::vector<std::pair<std::uint32_t, double>> balances;  // (sink, balance) asked
  std::optional<std::string> balance_failure;
  AudioGraph* graph = nullptr;  // where a balance set shows
  media::audio::RuntimeCapabilities capabilities() override { return caps; }
  Result set_balance(const AudioDevice& sink, double balance) override {
    balances.emplace_back(sink.id, balance);
    if (balance_failure) return std::unexpected(*balance_failure);
    if (graph) {
      for (auto& s : graph->sinks) {
        if (s.id == sink.id) s.balance = balance;
      }
    }
    return {};
  }
  std::expected<std::unique_ptr<media::audio::RuntimeHandle>, std::string> start_mono(const AudioDevice&) override {
    return std::make_unique<FakeHandle>(&ended);
  }
  std::expected<std::unique_ptr<media::audio::RuntimeHandle>, std::string> start_channel_test(
      const AudioDevice& sink, media::audio::SpeakerChannel channel) override {
    started.push_back((channel == media::audio::SpeakerChannel::left ? "left " : "right ") + sink.label);
    return std::make_unique<FakeHandle>(&ended);
  }
  std::expected<std::unique_ptr<media::audio::MicrophoneMeter>, std::string> start_microphone_meter(
      const AudioDevice& source, std::chrono::milliseconds) override {
    started.push_back("meter " + source.label);
    return std::make_unique<FakeHandle>(&ended);
  }
};

inline AudioDevice device(std::string label, std::uint32_t id, bool is_default = false, std::uint32_t channels = 2) {
  AudioDevice d;
  d.label = std::move(label);
  d.id = id;
  d.target_id = id + 1000;
  d.is_default = is_default;
  d.channels = channels;
  if (channels == 2) d.balance = 0.5;
  return d;
}

inline AudioStream stream(std::string name, std::uint32_t id, bool playback, std::optional<std::uint32_t> routed = {}) {
  AudioStream s;
  s.name = std::move(name);
  s.id = id;
  s.playback = playback;
  s.device_id = routed;
  s.volume = 0.8F;
  return s;
}

// A desktop: two stereo outputs (the first default), a microphone and a webcam microphone, a
// sound card with two available profiles, a playing and a recording application.
inline AudioGraph desktop_graph() {
  AudioGraph g;
  g.sinks = {device("Speakers", 48, true), device("Headphones", 50)};
  g.sources = {device("Microphone", 60, true, 1), device("Webcam", 62, false, 1)};
  g.devices = {ProfileDevice{.name = "Built-in Audio",
                             .profiles = {{"Analog Stereo Duplex", 1, true}, {"Off", 0, true}, {"HDMI", 2, false}},
                             .active_profile = 1,
                             .device_id = 40}};
  g.playback_streams = {stream("Music", 70, true)};
  g.recording_streams = {stream("Call", 71, false)};
  return g;
}

// Backends and sources for one pane, every piece a fake the test can look into.
struct Rig {
  std::shared_ptr<FakeDispatcher> dispatcher = std::make_shared<FakeDispatcher>();
  std::shared_ptr<FakeInputVolume> input = std::make_shared<FakeInputVolume>();
  std::shared_ptr<FakeDefaultNode> nodes = std::make_shared<FakeDefaultNode>();
  std::shared_ptr<FakeGraph> graph = std::make_shared<FakeGraph>();
  std::shared_ptr<FakeRuntime> runtime = std::make_shared<FakeRuntime>();
  settings_app::LocalSettings settings;
  std::vector<settings_app::LocalSettings> saved;
  std::optional<std::string> save_failure;
  std::expected<os_actions::audio::VolumeState, std::string> volume = os_actions::audio::VolumeState{0.4F, false};
  // None: the input's level could not be read.
  std::optional<float> input_level = 0.6F;
  panes::audio::AudioNodeLists wpctl_lists;
  // Saves asked of the settings store, failed ones included.
  int save_calls = 0;
  // The pane's work place as the root keeps it, one for every pane the rig loads: here its jobs
  // run at once on the calling thread, unless a test starts them its own way (`set_spawner`).
  std::shared_ptr<settings_app::WorkPlace> place = std::make_shared<settings_app::WorkPlace>(
      local_state::new_status(), [](std::optional<std::string>, std::move_only_function<void()> job) {
        job();
        return true;
      });

  Rig() {
    graph->graph = desktop_graph();
    runtime->graph = &graph->graph;
  }

  std::unique_ptr<panes::audio::AudioPane> load() {
    panes::audio::AudioBackends backends{.dispatcher = dispatcher,
                                         .input_volume = input,
                                         .default_node = nodes,
                                         .graph_control = graph,
                                         .enumerator = graph,
                                         .runtime = runtime};
    panes::audio::LoadSources sources;
    sources.volume_state = [this] { return volume; };
    sources.input_volume = [this] { return input_level; };
    sources.wpctl_status = [this] { return wpctl_lists; };
    sources.settings = [this] { return settings; };
    sources.update_settings = [this](const panes::audio::LoadSources::SettingsChange& change)
        -> std::expected<settings_app::LocalSettings, std::string> {
      ++save_calls;
      if (save_failure) return std::unexpected(*save_failure);
      settings_app::LocalSettings s = settings;
      change(s);
      saved.push_back(s);
      settings = s;
      return s;
    };
    const settings_app::WorkPlace::Building building(place);
    return panes::audio::load_state_with(std::move(backends), std::move(sources));
  }
};

// The binders read the process's audio graph and the catalogue the settings document: both go to
// a fresh temporary folder for each test.
class TempHome : public ::testing::Test {
 protected:
  settings_app::testing::TempHome home{"audio-pane"};
};

}  // namespace audio_test
