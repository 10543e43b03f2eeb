#pragma once
// The Displays pane: the outputs with their per-output settings, the staged layout and its trial
// transaction, the backlight, automatic brightness and Night Light. Its parts, each read on a worker
// and failing on its own: the displays of the device (outputs, layout and transaction), the
// backlight with the light sensor, and the display preferences. State and loading are in
// display_state.cpp, the controller (`sync`) in display_controller.cpp, layout staging and the
// apply / keep / revert transaction in display_layout.cpp, the view in display_view.cpp.
//
// Every control writes its value into the pane's control document under its control id; a display
// request from the runner is turned into the same writes, and the handlers carry out what differs
// from the committed state and publish the outcome under the key of the request that asked.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collab_doc/document.hpp"
#include "os_actions/dispatcher.hpp"
#include "records/display_operation.hpp"
#include "records/local_settings.hpp"
#include "pane_support/operation_state.hpp"
#include "pane_support/pane_widget.hpp"
#include "pane_support/work_place.hpp"
#include "pane_support/workers.hpp"
#include "settings_store/hardware/display_config.hpp"
#include "settings_store/hardware/display_snapshot.hpp"
#include "settings_store/hardware/display_transaction.hpp"

namespace panes::display {

using settings_store::hardware::DisplayConfig;
using settings_store::hardware::DisplayTransaction;
using settings_store::hardware::OutputConfig;
using settings_store::hardware::OutputDescriptor;
using settings_store::hardware::TransactionState;

// Control ids of the pane's document.
namespace control {
inline constexpr std::string_view kBrightness = "display.brightness";
inline constexpr std::string_view kAutoBrightness = "display.auto_brightness";
inline constexpr std::string_view kNightLight = "display.night_light";
inline constexpr std::string_view kNightLightTemperature = "display.night_light_temperature";
inline constexpr std::string_view kScale = "display.scale";
inline constexpr std::string_view kApply = "display.apply";
inline constexpr std::string_view kKeep = "display.keep";
inline constexpr std::string_view kRevert = "display.revert";
}  // namespace control

// The per-output control fields ("display.output.<connector>.<field>").
namespace field {
inline constexpr std::string_view kEnabled = "enabled";
inline constexpr std::string_view kPrimary = "primary";
inline constexpr std::string_view kScale = "scale";
inline constexpr std::string_view kPosition = "position";
inline constexpr std::string_view kMirror = "mirror";
inline constexpr std::string_view kMode = "mode";
inline constexpr std::string_view kTransform = "transform";
inline constexpr std::string_view kHdr = "hdr";
inline constexpr std::string_view kVrr = "vrr";
inline constexpr std::string_view kColorProfile = "color_profile";
}  // namespace field

// The pane's parts.
inline constexpr std::string_view kDisplaysPart = "display.displays";
inline constexpr std::string_view kBacklightPart = "display.backlight";
inline constexpr std::string_view kPreferencesPart = "display.preferences";
// The work place's watch of the device's file.
inline constexpr std::string_view kSnapshotWatch = "display.snapshot";

inline constexpr float kUnknownBrightness = 0.5F;
inline constexpr double kBrightnessEpsilon = 0.001;
// How often a transaction between two steps (or past a deadline the store has not acted on yet) is
// looked at again.
inline constexpr std::chrono::seconds kTransactionLook{1};
// How long a step of the transaction waits for the compositor to take it up before it ends saying
// the compositor did not, and how often it looks meanwhile.
inline constexpr std::chrono::seconds kStepAnswerLimit{10};
inline constexpr std::chrono::milliseconds kStepAnswerLook{50};
// An output without a current mode counts as this large when placing its neighbours.
inline constexpr std::int32_t kFallbackWidth = 1920;
inline constexpr std::int32_t kFallbackHeight = 1080;

// One output as the pane shows it.
struct DisplayOutput {
  std::string display_name;  // "Built-in display" for a panel, else the output's name; "· card" when needed
  OutputDescriptor hw;       // connector, modes, profiles, HDR / VRR

  [[nodiscard]] const std::string& connector() const { return hw.connector; }
  bool operator==(const DisplayOutput&) const = default;
};

// The outputs of a snapshot in display order: leading outputs first, then by display name.
[[nodiscard]] std::vector<DisplayOutput> outputs_from(const std::optional<settings_store::hardware::DisplayHardwareSnapshot>& snapshot);
// The configuration an output without one in the layout is shown with: enabled, primary for the
// first, side by side from the left.
[[nodiscard]] OutputConfig default_output_config(std::size_t index);
// `layout` with every output it lacks at the default configuration for its place.
[[nodiscard]] DisplayConfig with_every_output(DisplayConfig layout, const std::vector<DisplayOutput>& outputs);

// What one reading of the device's displays brings back.
struct DisplayReading {
  std::vector<DisplayOutput> outputs;
  DisplayConfig layout;
  // The current transaction as the device holds it, not moved on.
  std::optional<DisplayTransaction> transaction;
};
// The displays of the simulated device: none without one; an error when its file cannot be read.
[[nodiscard]] std::expected<DisplayReading, std::string> read_displays();

// What the pane reads and changes besides the control document; tests give stand-ins.
struct DisplaySources {
  std::shared_ptr<os_actions::Dispatcher> dispatcher;  // the OS dispatcher when none
  std::function<std::expected<DisplayReading, std::string>()> displays = &read_displays;
  // The file the displays are read from, watched for another program's change (a monitor plugged in).
  std::function<std::optional<std::filesystem::path>()> snapshot_path =
      [] { return settings_store::hardware::display_snapshot_path(); };
  std::function<settings_app::LocalSettings()> settings = &settings_app::load_local_settings;
  // Saves what `change` changes of the display preferences, and nothing else, into the local
  // settings document as it is then (by default through its locked update).
  using PrefsChange = std::function<void(settings_app::DisplayPrefs&)>;
  std::function<std::expected<void, std::string>(const PrefsChange&)> update_prefs;
  // Where the saves run: each waits for the settings document's lock, which another program may
  // hold. By default the document's writer.
  std::function<bool(std::function<void()>)> saves;
  // The backlight level (fraction) and whether there is an ambient-light sensor, read on a worker
  // of the pane's work place; an error when the backlight cannot be read.
  std::function<std::expected<std::pair<float, bool>, std::string>()> probe;
  // Why there is no backlight to show (none: there is one); by default the backend choice's.
  std::function<std::optional<std::string>()> no_backlight;
};

// A step of the display transaction: a request of the pane's, or the compositor's part moving it
// on. Each changes the device, whose lock another program may hold for as long as it likes, so the
// steps are changes of the pane's work place, one at a time and in the order asked.
struct TransactionStep {
  enum class Kind : std::uint8_t { apply, keep, revert, move_on };
  Kind kind = Kind::move_on;
  std::optional<DisplayConfig> layout;  // what Apply asks to try
  // Until when the step may wait for the device's lock, counted from when it was asked for: the
  // step waits once in all, however many changes it makes and whatever step ran before it.
  std::chrono::steady_clock::time_point wait_until{};
};
// Carries out `step` on the device; runs on a worker.
[[nodiscard]] std::expected<void, std::string> carry_out(const TransactionStep& step);
// Where a step left the device: the transaction and the layout then.
struct StepEnd {
  std::optional<DisplayTransaction> transaction;
  DisplayConfig layout;
};
// Carries out `step` and waits (up to `kStepAnswerLimit`) for the compositor to take it up: the
// transaction and layout then, or why the step was refused. Runs on a worker.
[[nodiscard]] std::expected<StepEnd, std::string> take_step(const TransactionStep& step);

// The four preferences the pane saves, each on its own.
enum class PrefField : std::uint8_t { auto_brightness, night_light, night_light_temperature, scale };

// What the pane keeps in its work place between its instances: a layout answered "staged", which
// the next instance offers to apply until Apply, a trial's end or another edit replaces it, and the
// trial step last seen with it, so that a trial ending while no instance is shown drops it as it
// would have in the instance shown; the backlight's level, and what the changes still running or
// waiting their turn asked, which every instance draws meanwhile.
struct DisplayKept {
  std::optional<DisplayConfig> staged;
  std::uint64_t transaction_id = 0;
  std::uint8_t transaction_state = 255;
  // The backlight's level as last read or set.
  std::optional<float> brightness;
  // The level the brightness change asked last is setting or waits to set.
  std::optional<float> brightness_asked;
  // The value asked last of each preference whose save runs or waits its turn.
  std::vector<std::pair<PrefField, DisplaySources::PrefsChange>> prefs_asked;
  // Preferences whose last save failed, for the shown instance to put back on the stored value.
  std::vector<PrefField> unsaved;
};

class DisplayPane final : public settings_app::PaneWidget {
 public:
  explicit DisplayPane(DisplaySources sources);
  ~DisplayPane() override;

  // ---- Widget ----
  std::string_view widget_type_name() const override { return "settings::panes::display::DisplayPane"; }
  std::string_view type_name() const override { return "DisplayPane"; }
  void sync(zorv_ui::widget::SyncContext& ctx) override;
  bool take_structure_dirty() override { return take_structure_dirty_own_first(); }
  // While a trial runs: when the seconds it shows change, and its deadline.
  [[nodiscard]] std::optional<zorv_ui::widget::Deadline> next_wake_deadline() const override;

  // ---- application cells ----
  void attach_app_wake_slot(settings_app::IntentCell cell);
  void attach_app_operation_slot(settings_app::StatusCell cell);
  [[nodiscard]] bool intent_attached() const { return m_intent_attached; }
  [[nodiscard]] bool status_attached() const { return m_status_attached; }
  [[nodiscard]] const settings_app::StatusCell& status_cell() const { return m_status; }
  [[nodiscard]] const settings_app::IntentCell& intent_cell() const { return m_intent; }

  // ---- what the view and tests look at ----
  [[nodiscard]] collab_doc::Document& document() { return m_doc; }
  [[nodiscard]] const std::vector<DisplayOutput>& outputs() const { return m_outputs; }
  [[nodiscard]] const DisplayConfig& working_layout() const { return m_working; }
  [[nodiscard]] const std::optional<DisplayConfig>& staged_layout() const { return m_staged; }
  // Why the last edit was refused, until the next edit is staged or a transaction step is taken.
  [[nodiscard]] const std::optional<std::string>& refusal() const { return m_refusal; }
  [[nodiscard]] const settings_app::DisplayPrefs& preferences() const { return m_prefs; }
  [[nodiscard]] const settings_app::DisplayPrefs& committed_preferences() const { return m_committed; }
  // The backlight's level as last read or set.
  [[nodiscard]] float current_brightness() const { return m_kept.brightness.value_or(kUnknownBrightness); }
  // The level the slider shows: the one asked last while its change runs or waits, else the current one.
  [[nodiscard]] float shown_brightness() const { return m_kept.brightness_asked.value_or(current_brightness()); }
  [[nodiscard]] float probed_brightness() const { return m_probed_brightness; }
  [[nodiscard]] bool has_ambient_light_sensor() const { return m_sensor; }
  // "Brightness is not available on this device: <reason>" on a machine without a backlight.
  [[nodiscard]] const std::optional<std::string>& no_backlight() const { return m_no_backlight; }
  // The backlight is being read.
  [[nodiscard]] bool probe_pending() const { return part(kBacklightPart).reading; }
  // A part of the pane is being read.
  [[nodiscard]] bool reading() const;
  // A brightness change runs or waits its turn.
  [[nodiscard]] bool brightness_pending() const;
  // A step of the display transaction runs or waits for the one before it.
  [[nodiscard]] bool transaction_step_pending() const;
  // The configuration an output is shown with: the working layout's, else the default for its index.
  [[nodiscard]] OutputConfig output_config(std::size_t index) const;

  // Resets the controls of committed state, then writes the control the operation names.
  void control_operation(collab_doc::Document& doc, const records::DisplayOperation& operation);

 protected:
  zorv_ui::widget::WidgetBox build_view() override;

 private:
  using Doc = collab_doc::Document;

  void take_probe(std::pair<float, bool> answer, Doc& doc);
  void take_displays(DisplayReading reading, Doc& doc);
  void take_preferences(const settings_app::DisplayPrefs& prefs);
  // A display request waits in the intent cell, or runs under the status cell's key.
  [[nodiscard]] bool request_waiting() const;
  // A part the request needs was never read: the request ends saying so (true).
  bool refuse_unread(const records::DisplayOperation& operation);
  void refresh_all_controls(Doc& doc);
  void reset_committed_controls(Doc& doc);
  void write_output_controls(Doc& doc, const DisplayConfig& layout);
  // "mirror" from the layout for every output, and "position" = "Automatic" when `positions`.
  void write_arrangement_controls(Doc& doc, const DisplayConfig& layout, bool positions);

  void handle_brightness(Doc& doc);
  // Starts the change that sets the backlight to `level`; while one runs it waits its turn, in
  // place of a level asked before it that still waits.
  void start_brightness(Doc& doc, float level);
  void handle_preferences(Doc& doc, bool apply_all);
  void handle_layout_edits(Doc& doc);
  void handle_transaction(Doc& doc);
  // Takes the transaction as read or left by a step: a step the store or the compositor took since
  // the last one seen ends a trial, puts the working layout on `layout` and drops what is staged.
  void follow_transaction(Doc& doc, std::optional<DisplayTransaction> transaction, const DisplayConfig& layout);
  // Asks the work place for the compositor's step when the transaction last seen has one due.
  // Runs on every pass, so that a trial is followed to its end with nobody asking.
  void move_transaction_on();
  // Starts `step` as a change of the work place, after the steps asked before it; the request this
  // pass acts for waits on it.
  void start_step(TransactionStep step);
  // Asks for a new view when the seconds a running trial has left are not the ones drawn.
  void count_down();
  // Ends a request that no handler answered: with its usual success text when it changed nothing.
  void finish_unanswered(const records::DisplayOperation& operation);
  // Has the request this pass acts for wait on the change of `key` when one runs or waits.
  bool wait_on(std::string_view key);

  // Starts the save of one preference (the control and `m_committed` already show it); the
  // request this pass acts for waits on it. Never waits: the save runs on the settings document's
  // writer, and the work place takes its end, with or without an instance.
  void save_display_prefs(PrefField field, DisplaySources::PrefsChange change, std::string done);
  // Puts the preferences whose last save failed back on their stored values.
  void take_unsaved(Doc& doc);
  void show_stored(Doc& doc, PrefField field);
  // Publishes under the key of the request this pass acts for; dropped when it acts for none (a
  // press) or that request no longer runs.
  void publish(bool succeeded, std::string message);
  [[nodiscard]] bool display_operation_running() const;

  DisplaySources m_sources;
  DisplayKept& m_kept = work().kept<DisplayKept>();
  std::optional<DisplayConfig>& m_staged = m_kept.staged;
  std::optional<std::string> m_refusal;
  Doc m_doc;
  std::vector<DisplayOutput> m_outputs;
  settings_app::DisplayPrefs m_prefs;
  settings_app::DisplayPrefs m_committed;
  std::uint64_t& m_last_transaction_id = m_kept.transaction_id;
  std::uint8_t& m_last_transaction_state = m_kept.transaction_state;
  // The transaction as last loaded, which the view draws, and the seconds left it drew.
  std::optional<DisplayTransaction> m_transaction;
  std::optional<std::uint64_t> m_drawn_seconds;
  settings_app::StatusCell m_status;
  settings_app::IntentCell m_intent;
  DisplayConfig m_working;
  std::optional<std::string> m_no_backlight;
  float m_probed_brightness = kUnknownBrightness;
  bool m_sensor = false;
  bool m_intent_attached = false;
  bool m_status_attached = false;
  bool m_controls_dirty = true;
  // The request whose controls this pass carries out, while it does; the changes it starts answer
  // it, through the work place.
  std::optional<std::string> m_acting_for;
};

// `DisplayPane::control_operation` on the pane's own control document.
void control_operation(DisplayPane& pane, const records::DisplayOperation& operation);

// Seconds left before an applied layout is restored, rounded up; 0 without a deadline or after it.
[[nodiscard]] std::uint64_t remaining_seconds(const DisplayTransaction& transaction, std::uint64_t now_ms);
// How long until the pane looks at a transaction that has not ended again: under test, when the
// seconds it shows change, the last time at its deadline; in a step between, a second. None once
// it has ended.
[[nodiscard]] std::optional<std::chrono::milliseconds> next_look(const DisplayTransaction& transaction,
                                                                 std::uint64_t now_ms);

// The card of the staged layout and its transaction: what to apply, the trial under way with the
// seconds it has left at `now_ms`, or why the compositor refused it; with `refusal`, why the last
// edit was refused, on the card's title line.
[[nodiscard]] zorv_ui::widget::WidgetBox transaction_card(const std::optional<DisplayTransaction>& transaction,
                                                          bool staged, std::uint64_t now_ms,
                                                          const std::optional<std::string>& refusal = std::nullopt);

[[nodiscard]] std::unique_ptr<DisplayPane> load_state();
[[nodiscard]] std::unique_ptr<DisplayPane> load_state_with(DisplaySources sources);
std::unique_ptr<DisplayPane> attach_app_wake_slot(std::unique_ptr<DisplayPane> pane, settings_app::IntentCell intent);
std::unique_ptr<DisplayPane> attach_app_operation_slot(std::unique_ptr<DisplayPane> pane, settings_app::StatusCell status);
// What the pane factory builds: the loaded pane attached to the application's two cells.
[[nodiscard]] std::unique_ptr<DisplayPane> load_attached(settings_app::IntentCell intent,
                                                         settings_app::StatusCell status);

}  // namespace panes::display
