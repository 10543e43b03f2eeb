#pragma once
// The Sound pane: output and input devices and levels, balance and mono, the speaker and
// microphone tests, device profiles and the applications' streams. Its state is loaded here
// (audio_state.cpp), its view is `build_view` (audio_view.cpp) and its controller is `sync`
// (audio_controller.cpp, audio_streams.cpp). Every control is bound to the catalogue's Sound
// action; a request comes back through the operation-intent cell and the pane performs it and
// publishes the outcome in the operation-status cell under the request's key.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <deque>

#include "collab_doc/document.hpp"
#include "media/audio.hpp"
#include "media/audio_runtime.hpp"
#include "os_actions/audio.hpp"
#include "os_actions/dispatcher.hpp"
#include "panes/audio/audio_perform.hpp"
#include "panes/audio/wpctl.hpp"
#include "records/audio_operation.hpp"
#include "records/local_settings.hpp"
#include "pane_support/change_ledger.hpp"
#include "pane_support/operation_state.hpp"
#include "pane_support/pane_widget.hpp"
#include "pane_support/work_place.hpp"

namespace panes::audio {

inline constexpr std::chrono::milliseconds kRefreshInterval{1500};
inline constexpr std::chrono::milliseconds kTestTick{100};
// The name of the worker thread a reading of the graph runs on (at most 15 characters).
inline constexpr std::string_view kGraphReadThread = "audio-graph";
// The audio graph, a part of the pane read again every `kRefreshInterval` while it is shown.
inline constexpr std::string_view kGraphPart = "audio.graph";
inline constexpr std::string_view kGraphWhat = "The audio devices";
// The line under the Output card, kept in the pane's work place so the next instance draws it.
inline constexpr std::string_view kOutputLine = "audio.line";

// Control ids of the pane's document.
namespace control {
inline constexpr std::string_view kOutputDevice = "audio.output_device";
inline constexpr std::string_view kVolume = "audio.volume";
inline constexpr std::string_view kMuted = "audio.muted";
inline constexpr std::string_view kBalance = "audio.balance";
inline constexpr std::string_view kMono = "audio.mono";
inline constexpr std::string_view kAdvanced = "audio.advanced";
inline constexpr std::string_view kTestLeft = "audio.test.left";
inline constexpr std::string_view kTestRight = "audio.test.right";
inline constexpr std::string_view kInputDevice = "audio.input_device";
inline constexpr std::string_view kInputVolume = "audio.input_volume";
inline constexpr std::string_view kMicTest = "audio.mic_test";
}  // namespace control

[[nodiscard]] std::string profile_control_id(std::uint32_t device_id);  // "audio.device.<id>.profile"
[[nodiscard]] std::string stream_sink_control_id(std::uint32_t stream_id);
[[nodiscard]] std::string stream_volume_control_id(std::uint32_t stream_id);
[[nodiscard]] std::string stream_muted_control_id(std::uint32_t stream_id);

// Sets the default input's level (percent 0 to 100).
class InputVolumeControl {
 public:
  virtual ~InputVolumeControl() = default;
  virtual std::expected<void, std::string> set_input_volume(float percent) = 0;
};

// Makes a node the default output or input.
class DefaultNodeControl {
 public:
  virtual ~DefaultNodeControl() = default;
  virtual std::expected<void, std::string> set_default(std::uint32_t node_id) = 0;
};

// The wpctl controls of the pane.
class WpctlInputVolume final : public InputVolumeControl {
 public:
  std::expected<void, std::string> set_input_volume(float percent) override;
};
class WpctlDefaultNode final : public DefaultNodeControl {
 public:
  std::expected<void, std::string> set_default(std::uint32_t node_id) override;
};

// The same two controls over the audio graph of the backend the program runs on, so that they
// act on the server the graph was read from (or the simulated device) and nothing else.
class GraphInputVolume final : public InputVolumeControl {
 public:
  GraphInputVolume(std::shared_ptr<media::audio::AudioEnumerator> enumerator,
                   std::shared_ptr<media::audio::GraphControl> control)
      : m_enumerator(std::move(enumerator)), m_control(std::move(control)) {}
  std::expected<void, std::string> set_input_volume(float percent) override;

 private:
  std::shared_ptr<media::audio::AudioEnumerator> m_enumerator;
  std::shared_ptr<media::audio::GraphControl> m_control;
};
class GraphDefaultNode final : public DefaultNodeControl {
 public:
  GraphDefaultNode(std::shared_ptr<media::audio::AudioEnumerator> enumerator,
                   std::shared_ptr<media::audio::GraphControl> control)
      : m_enumerator(std::move(enumerator)), m_control(std::move(control)) {}
  std::expected<void, std::string> set_default(std::uint32_t node_id) override;

 private:
  std::shared_ptr<media::audio::AudioEnumerator> m_enumerator;
  std::shared_ptr<media::audio::GraphControl> m_control;
};

// Everything the pane changes the machine through.
struct AudioBackends {
  std::shared_ptr<os_actions::Dispatcher> dispatcher;
  std::shared_ptr<InputVolumeControl> input_volume;
  std::shared_ptr<DefaultNodeControl> default_node;
  std::shared_ptr<media::audio::GraphControl> graph_control;
  std::shared_ptr<media::audio::AudioEnumerator> enumerator;
  std::shared_ptr<media::audio::AudioRuntimeControl> runtime;

  // The process's backends: the OS dispatcher and the installed audio graph and runtime, with
  // the default-device and input-level controls over that graph.
  [[nodiscard]] static AudioBackends real();
};

// What loading reads besides the backends; tests give stand-ins.
struct LoadSources {
  std::function<std::expected<os_actions::audio::VolumeState, std::string>()> volume_state =
      [] { return os_actions::audio::get_volume_state(); };
  // None when the level could not be read.
  std::function<std::optional<float>()> input_volume = &read_default_input_volume;
  std::function<AudioNodeLists()> wpctl_status = &read_wpctl_status;
  std::function<settings_app::LocalSettings()> settings = &settings_app::load_local_settings;
  // Changes the local settings (balance, mono, the chosen devices) as stored, in one locked step;
  // gives the record as saved. Called on a worker of the pane's work place; the program's own goes
  // through the settings file's writer, behind every change of that file asked before it.
  using SettingsChange = std::function<void(settings_app::LocalSettings&)>;
  std::function<std::expected<settings_app::LocalSettings, std::string>(const SettingsChange&)> update_settings;
};

// What a worker that started the speaker test or the microphone meter hands back: the request
// it answers and the running test, or why none started. Starting one reads the audio server.
struct TestStarted {
  records::AudioOperation operation;
  std::expected<std::unique_ptr<media::audio::RuntimeHandle>, std::string> tone =
      std::unexpected(std::string("not started"));
  std::expected<std::unique_ptr<media::audio::MicrophoneMeter>, std::string> meter =
      std::unexpected(std::string("not started"));
};

// How a handled operation ended.
struct Outcome {
  bool succeeded = false;
  std::string message;
};

// What the pane keeps in its work place between its instances: the backends and the settings
// saver its changes run with (so a request is carried out with no instance shown), whose change
// the Output card's line tells, and the requests only a shown instance can carry out.
struct SoundWork {
  using Saver =
      std::function<std::expected<settings_app::LocalSettings, std::string>(const LoadSources::SettingsChange&)>;
  std::shared_ptr<const AudioBackends> backends;
  Saver update_settings;
  // The control whose outcome the line says, when it says one.
  std::optional<std::string> line_subject;
  // The change whose value the line says the control came to ("Output balance set to 30%; …"),
  // while it says so: a reading that shows another value takes the line away.
  std::optional<records::AudioOperation> line_claim;
  // The mono value the last save asked for, while a save of it runs or waits.
  std::optional<bool> mono_asked;
  std::deque<records::AudioOperation> for_instance;
};

// The lanes of the work place the pane's changes run in: the audio server's changes one at a
// time, in the order asked; the start of a speaker or microphone test.
inline constexpr std::string_view kServerLane = "audio.server";
inline constexpr std::string_view kTestLane = "audio.test";

// Starts a change of the audio server (a saved device made the default again: `restore`) or a
// save of the mono choice in the place; the request `request_key`, when given, waits on it.
void start_backend_change(settings_app::WorkPlace& place, const records::AudioOperation& operation,
                          std::optional<std::string> request_key, bool restore);
void start_mono_save(settings_app::WorkPlace& place, const records::AudioOperation& operation,
                     std::optional<std::string> request_key, bool enabled);

// Carries out the Sound request `operation`, marked running in `status`, in the pane's work place,
// whether or not the pane is shown.
void perform_operation(const records::AudioOperation& operation, settings_app::WorkPlace& work,
                       const settings_app::StatusCell& status);

class AudioPane final : public settings_app::PaneWidget {
 public:
  AudioPane(AudioBackends backends, LoadSources sources);
  ~AudioPane() override;

  // ---- Widget ----
  std::string_view widget_type_name() const override { return "settings::panes::audio::AudioPane"; }
  std::string_view type_name() const override { return "AudioPane"; }
  void sync(zorv_ui::widget::SyncContext& ctx) override;
  bool take_structure_dirty() override { return take_structure_dirty_own_first(); }
  // A short tick while a test runs, so that the meter moves and a finished test is noticed
  // without waiting for input; and the next reading of the graph (the pane base's).
  [[nodiscard]] std::optional<zorv_ui::widget::Deadline> next_wake_deadline() const override;

  // ---- application cells ----
  void attach_intent_cell(settings_app::IntentCell cell);
  void attach_status_cell(settings_app::StatusCell cell);
  [[nodiscard]] const settings_app::IntentCell& intent_cell() const { return m_intent; }
  [[nodiscard]] const settings_app::StatusCell& status_cell() const { return m_status; }
  [[nodiscard]] bool intent_attached() const { return m_intent_attached; }
  [[nodiscard]] bool status_attached() const { return m_status_attached; }

  // ---- state tests and the view look at ----
  [[nodiscard]] const collab_doc::Document& document() const { return m_doc; }
  [[nodiscard]] collab_doc::Document& document() { return m_doc; }
  [[nodiscard]] const AudioNodeLists& nodes() const { return m_nodes; }
  [[nodiscard]] const media::audio::AudioGraph& graph() const { return m_graph; }
  // The Output card's line, as the work place keeps it.
  [[nodiscard]] std::optional<std::string> status_text() const;
  [[nodiscard]] const settings_app::LocalSettings& settings() const { return m_settings; }
  [[nodiscard]] const std::optional<std::string>& default_output() const { return m_default_output; }
  [[nodiscard]] const std::optional<std::string>& default_input() const { return m_default_input; }
  [[nodiscard]] const media::audio::RuntimeCapabilities& capabilities() const { return m_caps; }
  [[nodiscard]] double applied_output_volume() const { return m_applied_output; }
  [[nodiscard]] double applied_input_volume() const { return m_applied_input; }
  [[nodiscard]] double balance() const { return m_balance; }
  [[nodiscard]] bool muted() const { return m_muted; }
  [[nodiscard]] bool mono() const { return m_mono; }
  [[nodiscard]] bool diagnostics_shown() const { return m_diagnostics_shown; }
  [[nodiscard]] bool speaker_test_running() const { return m_speaker_test != nullptr; }
  [[nodiscard]] bool meter_running() const { return m_meter != nullptr; }
  [[nodiscard]] float meter_level() const { return m_meter_level; }
  // True while a change of the audio server runs or waits its turn.
  [[nodiscard]] bool change_in_flight() const;
  // True while a worker starts the speaker test or the microphone meter.
  [[nodiscard]] bool test_starting() const;
  // The interval the graph is read again at; zero re-reads on every pass, the largest never.
  void set_refresh_interval(std::chrono::nanoseconds interval);

  // True when the operation may be performed: the status cell is the pane's own, or it shows a
  // running request under exactly this operation's key.
  [[nodiscard]] bool can_queue_operation(const records::AudioOperation& operation) const;
  // Publishes the outcome under the operation's key, only while that key runs.
  void post_operation(const records::AudioOperation& operation, const Outcome& outcome);
  // The route name a stream's dropdown shows: the device's label, or "Default".
  [[nodiscard]] std::string current_stream_route(const media::audio::AudioStream& stream) const;

 protected:
  zorv_ui::widget::WidgetBox build_view() override;

 private:
  friend struct ChangeTaken;
  friend void start_backend_change(settings_app::WorkPlace& place, const records::AudioOperation& operation,
                                   std::optional<std::string> request_key, bool restore);
  friend void start_mono_save(settings_app::WorkPlace& place, const records::AudioOperation& operation,
                              std::optional<std::string> request_key, bool enabled);
  // A reading of the graph the ledger let through: true when it differs from what the pane shows.
  // Taken between passes (`doc` null), it is shown at the next pass, unless a change ended first.
  bool take_graph(media::audio::AudioGraph fresh, collab_doc::Document* doc);
  // Shows a reading, with the controls of what it shows for the first time.
  void show_reading(collab_doc::Document& doc, media::audio::AudioGraph fresh);
  // Shows a reading the ledger let through: the lists, and the default devices and their levels
  // where they differ from the pane's last reading (another program changed them), unless the
  // control holds a value asked in the window that is still to be carried out.
  void follow_graph(collab_doc::Document& doc, media::audio::AudioGraph fresh);
  // Takes the output card's line away when the graph just read shows the control it speaks of at
  // another value than the line says it came to.
  void drop_line_the_graph_belies();
  bool follow_default_device(collab_doc::Document& doc, const media::audio::AudioDevice* was,
                             const media::audio::AudioDevice* now, const std::optional<std::string>& name,
                             std::string_view control, std::optional<std::string>& shown_default);
  void seed(collab_doc::Document& doc);
  // Writes the controls of streams not seen before and remembers their values.
  void see_new_streams(collab_doc::Document& doc);
  // Shows each device's active profile where the reading has one the pane has not shown: a device
  // first seen after the pane opened (its first reading came later, or it was plugged in since),
  // or a profile another program chose; a choice made in the window and not carried out yet stays.
  void follow_device_profiles(collab_doc::Document& doc);
  // Starts a backend change in the work place; it ends in `took_change` when an instance is
  // shown then, and answers the request `request_key` (when given) either way.
  void start_change(const records::AudioOperation& operation, std::optional<std::string> request_key,
                    bool restore = false);
  // What a backend change that ended leaves in the shown instance: the value in effect.
  void took_change(collab_doc::Document& doc, const Performed& done);
  // Hands the start of a speaker test or the microphone meter to a worker of the work place.
  void start_test(const records::AudioOperation& operation, std::function<TestStarted()> job);
  // What a test that started leaves in the instance shown then (none: it stops at once).
  static settings_app::ChangeOutcome took_test(AudioPane* pane, TestStarted started);
  // The balance control (and what the pane remembers) back to the balance in effect.
  void show_balance_in_effect(collab_doc::Document& doc);
  // Volume, mute and balance as the default output's reading gives them.
  void show_output_in_effect(collab_doc::Document& doc);
  void adopt_graph(media::audio::AudioGraph fresh);
  // Writes the control value an audio request asks for; false when its device, profile or stream
  // is unknown (nothing is written).
  bool write_intent(collab_doc::Document& doc, const records::AudioOperation& operation);
  // A press of the pane that waits its turn in the root draws the value it asks.
  void show_waiting_presses(collab_doc::Document& doc);
  // The requests left for a shown instance (the diagnostics and the tests).
  void take_instance_requests(collab_doc::Document& doc);
  void run_handlers(collab_doc::Document& doc);
  void handle_volume(collab_doc::Document& doc);
  void handle_balance_mono(collab_doc::Document& doc);
  void handle_diagnostics(collab_doc::Document& doc);
  void handle_device_switch(collab_doc::Document& doc);
  void handle_device_side(collab_doc::Document& doc, bool output);
  void handle_stream_routes(collab_doc::Document& doc);
  // True when the change of `operation`'s control runs or waits with the value it asks.
  [[nodiscard]] bool asked_already(const records::AudioOperation& operation) const;
  // A control changed outside the application: its change is started, unless already asked.
  void ask(const records::AudioOperation& operation);
  // Saves the mono choice; the request ends, and the switch settles, once the save has.
  void save_mono(const records::AudioOperation& operation, std::optional<std::string> request_key, bool enabled);
  void set_status_text(std::string text);
  [[nodiscard]] SoundWork& kept() const { return work().kept<SoundWork>(); }

  zorv_ui::widget::WidgetBox output_card();
  zorv_ui::widget::WidgetBox input_card();
  zorv_ui::widget::WidgetBox capabilities_card();
  zorv_ui::widget::WidgetBox stream_routes_section(std::string title, bool playback, std::string empty_text);

  AudioBackends m_backends;
  LoadSources m_sources;
  collab_doc::Document m_doc;
  AudioNodeLists m_nodes;
  media::audio::AudioGraph m_graph;
  settings_app::LocalSettings m_settings;
  std::optional<std::string> m_default_output;
  std::optional<std::string> m_default_input;
  // A reading taken between passes, shown at the next pass, with the ledger's mark when taken.
  std::optional<std::pair<media::audio::AudioGraph, settings_app::ChangeLedger::Mark>> m_fresh;
  std::set<std::uint32_t> m_seen_streams;
  std::map<std::uint32_t, std::string> m_stream_routes;
  std::map<std::uint32_t, double> m_stream_volumes;
  std::map<std::uint32_t, bool> m_stream_mutes;
  std::map<std::uint32_t, std::string> m_device_profiles;
  settings_app::StatusCell m_status;
  settings_app::IntentCell m_intent;
  std::unique_ptr<media::audio::RuntimeHandle> m_speaker_test;
  std::unique_ptr<media::audio::MicrophoneMeter> m_meter;
  media::audio::RuntimeCapabilities m_caps;
  double m_balance = 0.5;
  float m_meter_level = 0.0F;
  double m_applied_output = kFallbackOutputVolume;
  double m_applied_input = kFallbackInputVolume;
  // Whether the levels above (and the output's mute) were read; until then they are drawn as
  // not read, never as the fallback they hold.
  bool m_output_read = false;
  bool m_input_read = false;
  bool m_mono = false;
  bool m_diagnostics_shown = false;
  bool m_muted = false;
  bool m_intent_attached = false;
  bool m_status_attached = false;
  bool m_seed_pending = true;
};

// The pane as the pane factory builds it, from the process's backends and the live system.
[[nodiscard]] std::unique_ptr<AudioPane> load_state();
// The same from given backends and sources.
[[nodiscard]] std::unique_ptr<AudioPane> load_state_with(AudioBackends backends, LoadSources sources);

// Hand the pane the application's operation-intent and operation-status cells.
std::unique_ptr<AudioPane> attach_app_wake_slot(std::unique_ptr<AudioPane> pane, settings_app::IntentCell intent);
std::unique_ptr<AudioPane> attach_app_operation_slot(std::unique_ptr<AudioPane> pane, settings_app::StatusCell status);
// What the pane factory builds: the loaded pane attached to the application's two cells.
[[nodiscard]] std::unique_ptr<AudioPane> load_attached(settings_app::IntentCell intent, settings_app::StatusCell status);

// "<n>": the level as a whole percentage, halves away from zero.
[[nodiscard]] std::string percent_text(double level);

}  // namespace panes::audio
