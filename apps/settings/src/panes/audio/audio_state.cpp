// Loading the Sound pane: levels, device lists, the graph, the audio runtime's capabilities and the
// saved device choices, and the hand-over of the application's cells.
#include <algorithm>
#include <cmath>
#include <limits>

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
                       .runtime = media::audio::runtime_control(),
                       .jobs = [](std::function<void()> job) {
                         return settings_app::workers::spawn(std::string("settings-audio"), std::move(job));
                       },
                       .watch = [](std::function<void()> job) {
                         return settings_app::workers::spawn(std::string("settings-audio-watch"), std::move(job));
                       },
                       // One at a time and in the order asked, with every other change of settings.json.
                       .saves = [](std::function<void()> job) {
                         return settings_app::file_writers::queue(settings_app::file_writers::SharedFile::settings,
                                                                  std::move(job));
                       }};
}

namespace {

std::expected<settings_app::LocalSettings, std::string> update_on_disk(const LoadSources::SettingsChange& change) {
  auto saved = settings_app::update_local_settings([&](settings_app::LocalSettings& s) -> std::expected<void, std::string> {
    change(s);
    return {};
  });
  if (!saved) return std::unexpected(saved.error().text());
  return std::move(*saved);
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
  // A change the Sound pane dropped before this one handed over may still run: what was just read
  // may be from before it, so the graph is read again once that change has ended.
  if (!m_ledger->idle()) (void)m_ledger->judge(m_ledger->mark());
  // The balance shown is the one the default output has; the preference only records what was
  // last asked, and another program may have moved the sink since.
  if (const auto* sink = m_graph.default_sink()) m_balance = balance_of(*sink);
  if (m_backends.runtime) m_caps = m_backends.runtime->capabilities();

  // wpctl's own listing only stands in for a graph without devices.
  m_nodes = (!m_graph.sinks.empty() || !m_graph.sources.empty()) ? AudioNodeLists::from_graph(m_graph)
                                                                   : std::move(status_lists);
  m_default_output = m_nodes.default_sink_name();
  m_default_input = m_nodes.default_source_name();
  m_last_refresh = std::chrono::steady_clock::now();

  auto [tx, rx] = base::channel<Performed>();
  m_done_tx.emplace(std::move(tx));
  m_done_rx.emplace(std::move(rx));
  auto [test_tx, test_rx] = base::channel<TestStarted>();
  m_test_tx.emplace(std::move(test_tx));
  m_test_rx.emplace(std::move(test_rx));

  // The saved devices become the default again; like every change that reaches the server this
  // runs off the UI thread (on the spot where the pane has no worker).
  if (m_backends.graph_control) {
    if (auto id = saved_device(m_settings.audio.output_device, m_graph.sinks))
      m_restores.push_back(AudioOperation{AudioOperation::SelectOutput{*id}});
    if (auto id = saved_device(m_settings.audio.input_device, m_graph.sources))
      m_restores.push_back(AudioOperation{AudioOperation::SelectInput{*id}});
    if (!m_restores.empty()) {
      const AudioOperation first = m_restores.front();
      m_restores.pop_front();
      start_change(m_doc, first, false, true);
    }
  }
}

// A request whose change runs was handed over before the pane was dropped.
AudioPane::~AudioPane() {
  stop_watch();
  // A change still running when the pane goes (past its hand-over's limit) no longer holds
  // back the readings of the pane built after it.
  m_ledger->release(this);
}

std::optional<std::chrono::milliseconds> AudioPane::hand_over(std::string_view running_key,
                                                              const settings_app::StatusCell& status) {
  const bool change = m_in_flight && m_in_flight_publishes && actions::audio_operation_key(*m_in_flight) == running_key;
  const bool test = m_test_starting && actions::audio_operation_key(*m_test_starting) == running_key;
  // A change whose preference is still being saved ends with that save (its outcome waits on it).
  const bool saving = !m_pref_saves.empty();
  if (!change && !test && !saving) return std::nullopt;
  m_status = status;
  m_status_attached = true;
  m_intent = local_state::new_intent();
  m_intent_attached = false;
  return kHandedLimit;
}

void AudioPane::continue_handed() {
  drain_changes(m_doc);
  drain_saves(m_doc);
  drain_tests();
}

void AudioPane::attach_intent_cell(settings_app::IntentCell cell) {
  m_intent = std::move(cell);
  m_intent_attached = true;
}

void AudioPane::attach_status_cell(settings_app::StatusCell cell) {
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
