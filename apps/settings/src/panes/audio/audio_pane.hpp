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

#include "base/channel.hpp"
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

namespace panes::audio {

inline constexpr std::chrono::milliseconds kRefreshInterval{1500};
inline constexpr std::chrono::milliseconds kTestTick{100};
// How long a request's change may still take once its pane was dropped.
inline constexpr std::chrono::seconds kHandedLimit{60};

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

// Runs a job of the pane somewhere; false when it could not be started. Empty: on the spot.
using JobRunner = std::function<bool(std::function<void()>)>;

// Everything the pane changes the machine through.
struct AudioBackends {
  std::shared_ptr<os_actions::Dispatcher> dispatcher;
  std::shared_ptr<InputVolumeControl> input_volume;
  std::shared_ptr<DefaultNodeControl> default_node;
  std::shared_ptr<media::audio::GraphControl> graph_control;
  std::shared_ptr<media::audio::AudioEnumerator> enumerator;
  std::shared_ptr<media::audio::AudioRuntimeControl> runtime;
  // Where changes that reach the audio server run: a thread of their own in the program.
  JobRunner jobs;
  // Where the graph is watched between passes, so that the window is woken only when the graph
  // changed; none (tests): the pane wakes itself for each refresh instead.
  JobRunner watch;
  // Where the preference saves run: each waits for the settings document's lock, which another
  // program may hold. A thread of their own in the program; empty: on the spot.
  JobRunner saves;

  // The process's backends: the OS dispatcher and the installed audio graph and runtime, with
  // the default-device and input-level controls over that graph, changes run on worker threads.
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
  // gives the record as saved.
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

class AudioPane final : public settings_app::PaneWidget {
 public:
  AudioPane(AudioBackends backends, LoadSources sources);
  ~AudioPane() override;

  // ---- Widget ----
  std::string_view widget_type_name() const override { return "settings::panes::audio::AudioPane"; }
  std::string_view type_name() const override { return "AudioPane"; }
  void sync(zorv_ui::widget::SyncContext& ctx) override;
  bool take_structure_dirty() override { return take_structure_dirty_own_first(); }
  std::optional<std::chrono::milliseconds> hand_over(std::string_view running_key,
                                                     const settings_app::StatusCell& status) override;
  void continue_handed() override;
  // A short tick while a test runs, so that the meter moves and a finished test is noticed
  // without waiting for input; and, when nothing watches the graph, the next graph refresh.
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
  [[nodiscard]] const std::optional<std::string>& status_text() const { return m_status_text; }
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
  [[nodiscard]] bool change_in_flight() const { return m_in_flight.has_value(); }
  // True while a worker starts the speaker test or the microphone meter.
  [[nodiscard]] bool test_starting() const { return m_test_starting.has_value(); }
  // The interval `sync` re-reads the graph at; zero re-reads on every pass, the largest never.
  void set_refresh_interval(std::chrono::nanoseconds interval) { m_refresh_interval = interval; }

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
  // Without a watcher: reads the graph on the spot once the refresh interval has passed (at once
  // when forced).
  void refresh_graph(collab_doc::Document& doc, bool force);
  // Starts watching the graph on a worker: it reads the graph every refresh interval and hands
  // the pane a reading, waking the window, only when it differs from what the pane shows, so a
  // pane that shows an unchanging graph draws nothing.
  void start_watch();
  // Ends the watcher at its next wait (a reading under way finishes first).
  void stop_watch();
  // Takes the watcher's latest reading, and has it read again when the ledger asks.
  void receive_watched(collab_doc::Document& doc);
  // A reading of the graph begun at `began`: shown when no change of the pane ran or ended since,
  // else read again (now, or once the running changes have ended).
  void take_reading(collab_doc::Document& doc, media::audio::AudioGraph fresh, settings_app::ChangeLedger::Mark began);
  void read_again(collab_doc::Document& doc);
  // Shows a reading the ledger let through: the lists, and the default devices and their levels
  // where they differ from the pane's last reading (another program changed them), unless the
  // control holds a value asked in the window that is still to be carried out.
  void follow_graph(collab_doc::Document& doc, media::audio::AudioGraph fresh);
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
  // Hands a backend change to a worker (or performs it on the spot without one); its outcome
  // comes back through finish_change.
  void start_change(collab_doc::Document& doc, const records::AudioOperation& operation, bool publish,
                    bool restore = false);
  void drain_changes(collab_doc::Document& doc);
  // Hands the start of a speaker test or the microphone meter to a worker (on the spot without
  // one); it ends in finish_test.
  void start_test(const records::AudioOperation& operation, std::function<TestStarted()> job);
  void drain_tests();
  void finish_test(TestStarted started);
  void finish_change(collab_doc::Document& doc, Performed done);
  // The balance control (and what the pane remembers) back to the balance in effect.
  void show_balance_in_effect(collab_doc::Document& doc);
  // Volume, mute and balance as the default output's reading gives them.
  void show_output_in_effect(collab_doc::Document& doc);
  void adopt_graph(media::audio::AudioGraph fresh);
  // Tells the watcher the graph the pane shows, which its readings are compared with, and the
  // ledger's mark its next reading begins under.
  void tell_watch_shown();
  // Mono asked by a request: saved in the preferences, whatever the pane remembers.
  void perform_preference(collab_doc::Document& doc, const records::AudioOperation& operation);
  // Writes the control value an audio request asks for; false when its device, profile or stream
  // is unknown (nothing is written).
  bool write_intent(collab_doc::Document& doc, const records::AudioOperation& operation);
  void run_handlers(collab_doc::Document& doc);
  void handle_volume(collab_doc::Document& doc);
  void handle_balance_mono(collab_doc::Document& doc);
  void handle_diagnostics(collab_doc::Document& doc);
  void handle_device_switch(collab_doc::Document& doc);
  void handle_device_side(collab_doc::Document& doc, bool output);
  void handle_stream_routes(collab_doc::Document& doc);
  // Saves the audio preferences where `m_backends.saves` runs them and hands the outcome to
  // `then` on the interface thread, at once when saved on the spot, else in a later pass.
  using SavedThen = std::function<void(collab_doc::Document&, const std::expected<void, std::string>&)>;
  void save_prefs(collab_doc::Document& doc, const std::function<void(settings_app::AudioPrefs&)>& change,
                  SavedThen then);
  void drain_saves(collab_doc::Document& doc);
  // Saves the mono choice; the request ends, and the switch settles, once the save has.
  void save_mono(collab_doc::Document& doc, const records::AudioOperation& operation, bool enabled);
  void set_status_text(std::string text);
  // The card's line as the outcome of `operation`: a later outcome of the same control replaces it,
  // and its success takes the line away (`outcome_holds_no_longer`).
  void set_status_text_of(const records::AudioOperation& operation, std::string text);
  void outcome_holds_no_longer(const records::AudioOperation& operation);

  zorv_ui::widget::WidgetBox output_card();
  zorv_ui::widget::WidgetBox input_card();
  zorv_ui::widget::WidgetBox capabilities_card();
  zorv_ui::widget::WidgetBox stream_routes_section(std::string title, bool playback, std::string empty_text);

  AudioBackends m_backends;
  LoadSources m_sources;
  collab_doc::Document m_doc;
  AudioNodeLists m_nodes;
  media::audio::AudioGraph m_graph;
  std::optional<std::string> m_status_text;
  // The control whose outcome the line says, when it says one.
  std::optional<std::string> m_status_subject;
  settings_app::LocalSettings m_settings;
  struct PrefSave {
    base::Receiver<std::expected<settings_app::LocalSettings, std::string>> saved;
    SavedThen then;
  };
  std::vector<PrefSave> m_pref_saves;
  std::optional<std::string> m_default_output;
  std::optional<std::string> m_default_input;
  std::chrono::nanoseconds m_refresh_interval = kRefreshInterval;
  std::optional<std::chrono::steady_clock::time_point> m_last_refresh;
  struct GraphWatch;
  std::shared_ptr<GraphWatch> m_watch;  // while a worker watches the graph
  // The pane's changes, against which every reading of the graph is judged; shared with a pane
  // built anew while a handed-over change still runs.
  std::shared_ptr<settings_app::ChangeLedger> m_ledger = settings_app::ChangeLedger::of_pane("sound");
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
  // Mono saves asked and not yet answered, and the value the last one asked: a pass that finds
  // the switch on that value while it is saved asks for no second save of it.
  int m_mono_saves = 0;
  bool m_mono_asked = false;
  bool m_diagnostics_shown = false;
  bool m_muted = false;
  bool m_intent_attached = false;
  bool m_status_attached = false;
  bool m_seed_pending = true;
  std::optional<base::Sender<Performed>> m_done_tx;
  std::optional<base::Receiver<Performed>> m_done_rx;
  std::optional<base::Sender<TestStarted>> m_test_tx;
  std::optional<base::Receiver<TestStarted>> m_test_rx;
  // The speaker test or microphone meter a worker is starting; no other starts meanwhile.
  std::optional<records::AudioOperation> m_test_starting;
  // The change a worker is carrying out; no other starts meanwhile.
  std::optional<records::AudioOperation> m_in_flight;
  bool m_in_flight_publishes = false;
  // Saved devices to make the default again, found at loading.
  std::deque<records::AudioOperation> m_restores;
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
