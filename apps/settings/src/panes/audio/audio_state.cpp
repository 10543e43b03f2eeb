// Loading the Sound pane: levels, device lists, the graph, the audio runtime's capabilities and the
// saved device choices, and the hand-over of the application's cells.
#include <algorithm>
#include <cmath>
#include <limits>

#include <pthread.h>

#include <fmt/format.h>

#include "actions/operation_keys.hpp"
#include "lib/control_doc.hpp"
#include "pane_support/file_writers.hpp"
#include "pane_support/workers.hpp"
#include "panes/audio/audio_pane.hpp"

namespace panes::audio {

using records::AudioOperation;

std::string profile_control_id(std::uint32_t device_id) { return fmt::format("audio.device.{}.profile", device_id); }
std::string stream_sink_control_id(std::uint32_t stream_id) { return fmt::format("audio.stream.{}.sink", stream_id); }
std::string stream_volume_control_id(std::uint32_t stream_id) {
  return fmt::format("audio.stream.{}.volume", stream_id);
}
std::string stream_muted_control_id(std::uint32_t stream_id) { return fmt::format("audio.stream.{}.muted", stream_id); }

std::string percent_text(double level) {
  const double rounded = std::round(level * 100.0);
  if (!std::isfinite(rounded)) return "0";
  const double held = std::clamp(rounded, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
  return fmt::format("{}", static_cast<std::uint64_t>(held));
}

std::expected<void, std::string> WpctlInputVolume::set_input_volume(float percent) {
  return panes::audio::set_input_volume(percent);
}

std::expected<void, std::string> WpctlDefaultNode::set_default(std::uint32_t node_id) {
  return set_default_node(node_id);
}

std::expected<void, std::string> GraphInputVolume::set_input_volume(float percent) {
  if (!m_enumerator || !m_control) return std::unexpected(std::string("no audio backend"));
  auto graph = m_enumerator->read();
  if (!graph) return std::unexpected(graph.error());
  const auto* source = graph->default_source();
  if (!source) return std::unexpected(std::string("no default audio input"));
  const float level = std::clamp(std::clamp(percent, 0.0F, 100.0F) / 100.0F, 0.0F, 1.0F);
  return m_control->set_node_volume(source->id, level);
}

std::expected<void, std::string> GraphDefaultNode::set_default(std::uint32_t node_id) {
  if (!m_enumerator || !m_control) return std::unexpected(std::string("no audio backend"));
  auto graph = m_enumerator->read();
  if (!graph) return std::unexpected(graph.error());
  if (graph->sink_by_id(node_id)) return m_control->set_default_sink(node_id);
  if (graph->source_by_id(node_id)) return m_control->set_default_source(node_id);
  return std::unexpected(std::string(media::audio::kUnknownDevice));
}

AudioBackends AudioBackends::real() {
  auto enumerator = media::audio::enumerator();
  auto control = media::audio::graph_control();
  return AudioBackends{.dispatcher = std::make_shared<os_actions::RealDispatcher>(),
                       .input_volume = std::make_shared<GraphInputVolume>(enumerator, control),
                       .default_node = std::make_shared<GraphDefaultNode>(enumerator, control),
                       .graph_control = control,
                       .enumerator = enumerator,
                       .runtime = media::audio::runtime_control()};
}

namespace {

// One at a time and in the order asked, with every other change of settings.json: the worker
// waits for its turn on the file's writer.
std::expected<settings_app::LocalSettings, std::string> update_on_disk(const LoadSources::SettingsChange& change) {
  return settings_app::file_writers::through(
      settings_app::file_writers::SharedFile::settings, [&]() -> std::expected<settings_app::LocalSettings, std::string> {
        auto saved = settings_app::update_local_settings([&](settings_app::LocalSettings& s) -> std::expected<void, std::string> {
          change(s);
          return {};
        });
        if (!saved) return std::unexpected(saved.error().text());
        return std::move(*saved);
      });
}

// The id of the first device with the saved label, when there is one.
std::optional<std::uint32_t> saved_device(const std::optional<std::string>& saved,
                                          const std::vector<media::audio::AudioDevice>& devices) {
  if (!saved) return std::nullopt;
  auto it = std::find_if(devices.begin(), devices.end(),
                         [&](const media::audio::AudioDevice& d) { return d.label == *saved; });
  if (it == devices.end()) return std::nullopt;
  return it->id;
}

}  // namespace

AudioPane::AudioPane(AudioBackends backends, LoadSources sources)
    : m_backends(std::move(backends)),
      m_sources(std::move(sources)),
      m_doc(control_doc::new_document()),
      m_status(local_state::new_status()),
      m_intent(local_state::new_intent()) {
  if (!m_sources.update_settings) m_sources.update_settings = &update_on_disk;
  // The changes this instance starts, and those a request starts with no instance shown, run with
  // these backends.
  kept().backends = std::make_shared<const AudioBackends>(m_backends);
  kept().update_settings = m_sources.update_settings;

  // Levels: the output's from the OS service, the input's from wpctl; a level that could not be
  // read is drawn as not read until a reading of the graph has it.
  std::expected<os_actions::audio::VolumeState, std::string> state = std::unexpected(std::string());
  if (m_sources.volume_state) state = m_sources.volume_state();
  if (state && std::isfinite(state->volume)) {
    m_applied_output = std::clamp(static_cast<double>(state->volume), 0.0, 1.0);
    m_muted = state->muted;
    m_output_read = true;
  }
  const std::optional<float> input = m_sources.input_volume ? m_sources.input_volume() : std::nullopt;
  if (input && std::isfinite(*input)) {
    m_applied_input = std::clamp(static_cast<double>(*input), 0.0, 1.0);
    m_input_read = true;
  }

  if (m_sources.settings) m_settings = m_sources.settings();
  m_mono = m_settings.audio.mono_output;

  AudioNodeLists status_lists = m_sources.wpctl_status ? m_sources.wpctl_status() : AudioNodeLists{};
  if (m_backends.enumerator) m_graph = m_backends.enumerator->enumerate();
  // The balance shown is the one the default output has; the preference only records what was
  // last asked, and another program may have moved the sink since.
  if (const auto* sink = m_graph.default_sink()) m_balance = balance_of(*sink);
  if (m_backends.runtime) m_caps = m_backends.runtime->capabilities();

  // wpctl's own listing only stands in for a graph without devices.
  m_nodes = (!m_graph.sinks.empty() || !m_graph.sources.empty()) ? AudioNodeLists::from_graph(m_graph)
                                                                   : std::move(status_lists);
  m_default_output = m_nodes.default_sink_name();
  m_default_input = m_nodes.default_source_name();
  // The pane opened on the graph the program held, which may be older: the graph is read at once,
  // and again every interval while the pane is shown. Only a reading that differs from what the
  // pane shows is drawn; one begun before a change of this pane ended is read again after it.
  if (m_backends.enumerator) {
    using Read = std::expected<media::audio::AudioGraph, std::string>;
    add_part<AudioPane>(
        settings_app::PartSpec{.id = std::string(kGraphPart), .what = std::string(kGraphWhat), .every = kRefreshInterval},
        [enumerator = m_backends.enumerator]() -> Read {
          // Named while it reads, so that a stand-in server tells the pane's readings from those
          // of its changes.
          char was[16] = {};
          (void)pthread_getname_np(pthread_self(), was, sizeof(was));
          (void)pthread_setname_np(pthread_self(), kGraphReadThread.data());
          Read read = enumerator->read();
          (void)pthread_setname_np(pthread_self(), was);
          return read;
        },
        [](media::audio::AudioGraph fresh, AudioPane& pane, collab_doc::Document* doc) {
          return pane.take_graph(std::move(fresh), doc);
        });
  }

  // The saved devices become the default again, in the work place like every change that reaches
  // the server; a device a change of the window runs or waits for is left to it.
  if (m_backends.graph_control) {
    const auto restore = [&](std::optional<std::uint32_t> id, bool output) {
      if (!id) return;
      const AudioOperation operation = output ? AudioOperation{AudioOperation::SelectOutput{*id}}
                                              : AudioOperation{AudioOperation::SelectInput{*id}};
      const std::string_view control = output ? control::kOutputDevice : control::kInputDevice;
      if (work().running(control) || work().queued(control)) return;
      start_change(operation, std::nullopt, true);
    };
    restore(saved_device(m_settings.audio.output_device, m_graph.sinks), true);
    restore(saved_device(m_settings.audio.input_device, m_graph.sources), false);
  }
}

AudioPane::~AudioPane() = default;

void AudioPane::attach_intent_cell(settings_app::IntentCell cell) {
  m_intent = std::move(cell);
  m_intent_attached = true;
}

void AudioPane::attach_status_cell(settings_app::StatusCell cell) {
  // The pane's changes answer the requests the runner marked in the application's cell.
  work().publish_into(cell);
  m_status = std::move(cell);
  m_status_attached = true;
}

std::unique_ptr<AudioPane> load_state_with(AudioBackends backends, LoadSources sources) {
  return std::make_unique<AudioPane>(std::move(backends), std::move(sources));
}

std::unique_ptr<AudioPane> load_state() {
  AudioBackends backends = AudioBackends::real();
  // The levels come from the graph the program already holds, so opening the pane never waits
  // for the audio server; the levels the pane shows are the backend's own.
  const media::audio::AudioGraph graph = backends.enumerator->enumerate();
  LoadSources sources;
  sources.volume_state = [graph]() -> std::expected<os_actions::audio::VolumeState, std::string> {
    const auto* sink = graph.default_sink();
    if (!sink) return std::unexpected(std::string(os_actions::audio::kNoDefaultOutput));
    return os_actions::audio::VolumeState{.volume = sink->volume, .muted = sink->muted};
  };
  sources.input_volume = [graph]() -> std::optional<float> {
    const auto* source = graph.default_source();
    if (!source) return std::nullopt;
    return source->volume;
  };
  // wpctl's listing would name nodes of a server the program may not be using; the graph is the
  // backend's whole picture.
  sources.wpctl_status = [] { return AudioNodeLists{}; };
  return load_state_with(std::move(backends), std::move(sources));
}

std::unique_ptr<AudioPane> attach_app_wake_slot(std::unique_ptr<AudioPane> pane, settings_app::IntentCell intent) {
  if (pane) pane->attach_intent_cell(std::move(intent));
  return pane;
}

std::unique_ptr<AudioPane> attach_app_operation_slot(std::unique_ptr<AudioPane> pane,
                                                     settings_app::StatusCell status) {
  if (pane) pane->attach_status_cell(std::move(status));
  return pane;
}

std::unique_ptr<AudioPane> load_attached(settings_app::IntentCell intent, settings_app::StatusCell status) {
  return attach_app_operation_slot(attach_app_wake_slot(load_state(), std::move(intent)), std::move(status));
}

}  // namespace panes::audio
