#pragma once
// The Power pane: the battery (charge, status, cycles, health, a 30-day charge history), the
// charge cap where the hardware offers one, the power profile, the idle timeouts for suspend,
// blank and lock (a general one and one per profile), the lid, power-key and critical-battery
// actions, and the power devices when there are several. The profile changes through the
// operating-system dispatcher, the cap through the battery service, everything else by saving
// `PowerPrefs`; the compositor applies the saved timeouts and actions itself.
//
// State and loading: power_state.cpp; option tables: power_tables.cpp; controller (`sync`):
// power_controller.cpp; view: power_view.cpp. Every control is bound to the catalogue's Power
// action; a request comes back through the operation-intent cell and the pane performs it and
// publishes the outcome in the operation-status cell under the request's key.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "panes/power/power_labels.hpp"
#include "base/channel.hpp"
#include "collab_doc/document.hpp"
#include "os_actions/battery.hpp"
#include "os_actions/dispatcher.hpp"
#include "os_actions/power.hpp"
#include "os_actions/power_devices.hpp"
#include "records/local_settings.hpp"
#include "records/power_operation.hpp"
#include "pane_support/operation_state.hpp"
#include "pane_support/pane_widget.hpp"
#include "zorv_power_mgmt/history.hpp"

namespace panes::power {

using os_actions::power::PowerProfile;
using settings_app::PowerAction;
using settings_app::PowerPrefs;

// Control ids of the pane's document.
namespace control {
inline constexpr std::string_view kProfile = "power.profile";
inline constexpr std::string_view kChargeLimit = "power.charge_limit";
inline constexpr std::string_view kAutoSuspend = "power.auto_suspend";
inline constexpr std::string_view kSuspend = "power.suspend";
inline constexpr std::string_view kBlank = "power.blank";
inline constexpr std::string_view kLock = "power.lock";
inline constexpr std::string_view kSaverSuspend = "power.profile_idle.saver";
inline constexpr std::string_view kBalancedSuspend = "power.profile_idle.balanced";
inline constexpr std::string_view kPerformanceSuspend = "power.profile_idle.performance";
inline constexpr std::string_view kLid = "power.lid";
inline constexpr std::string_view kPowerKey = "power.power_key";
inline constexpr std::string_view kCritical = "power.critical";
}  // namespace control

// What each preference control is called beside it; a save of it that failed names it so.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kPreferenceTitles = {{
    {control::kAutoSuspend, "Suspend when idle"},
    {control::kSuspend, "Suspend after"},
    {control::kBlank, "Blank screen when idle"},
    {control::kLock, "Lock after"},
    {control::kSaverSuspend, "Power Saver suspend"},
    {control::kBalancedSuspend, "Balanced suspend"},
    {control::kPerformanceSuspend, "Performance suspend"},
    {control::kLid, "When the lid is closed"},
    {control::kPowerKey, "When the power key is pressed"},
    {control::kCritical, "When the battery is critically low"},
}};
[[nodiscard]] std::string_view preference_title(std::string_view control);
// A failed save of a preference as its control's line says it: "“Lock after” was not saved: …".
[[nodiscard]] std::string preference_not_saved(std::string_view control, std::string_view error);

// ---- option tables (power_tables.cpp) ------------------------------------------------------

[[nodiscard]] std::span<const TimeoutEntry> blank_lock_timeouts();  // six entries, "Never" = 0
[[nodiscard]] std::span<const TimeoutEntry> suspend_timeouts();     // seven entries, "Never" = 0

// Minutes to label: the first entry with those minutes, else the fallback ("10 minutes" blank,
// "5 minutes" lock, "15 minutes" suspend).
[[nodiscard]] std::string_view blank_label(std::uint32_t minutes);
[[nodiscard]] std::string_view lock_label(std::uint32_t minutes);
[[nodiscard]] std::string_view suspend_label(std::uint32_t minutes);
// Label to minutes: the whole label, exactly as the table writes it.
[[nodiscard]] std::optional<std::uint32_t> parse_blank_lock(std::string_view label);
[[nodiscard]] std::optional<std::uint32_t> parse_suspend(std::string_view label);

// "Power Saver", "Balanced", "Performance".
[[nodiscard]] std::string_view profile_label(PowerProfile profile);
[[nodiscard]] std::optional<PowerProfile> parse_profile(std::string_view label);
// "Suspend", "Lock screen", "Do nothing".
[[nodiscard]] std::string_view action_label(PowerAction action);
[[nodiscard]] std::optional<PowerAction> parse_action(std::string_view label);
[[nodiscard]] std::span<const std::string_view> action_labels();
// "<n>%" with n an unsigned decimal and nothing else; none otherwise.
[[nodiscard]] std::optional<std::uint32_t> parse_charge_text(std::string_view text);

// ---- what the pane reads and changes -------------------------------------------------------

struct PowerSources {
  std::function<std::expected<PowerProfile, std::string>()> active_profile;
  std::function<std::expected<std::vector<PowerProfile>, std::string>()> available_profiles;
  std::function<os_actions::battery::BatteryInfo()> battery;
  std::function<std::vector<zorv_power_mgmt::history::BatterySample>()> history;
  std::function<std::vector<os_actions::battery::PowerDevice>()> devices;
  std::function<std::optional<os_actions::battery::ChargeCapability>()> charge_capability;
  // Sets the cap; the capability in force afterwards.
  std::function<std::expected<os_actions::battery::ChargeCapability, std::string>(std::uint32_t)> set_charge_limit;
  std::function<settings_app::LocalSettings()> load_settings;
  // Under the document's lock: the power section as stored now gets the change and is saved, so
  // a change another program made to any other setting meanwhile stays.
  using PrefsChange = std::function<void(PowerPrefs&)>;
  std::function<std::expected<void, std::string>(const PrefsChange&)> update_prefs;
  // Where the profile service's calls run (each may take up to its time limit): a thread of their
  // own in the program; false when none could be started. Empty: on the spot.
  std::function<bool(std::function<void()>)> jobs;
  // Where the preference saves run: each waits for the settings document's lock, which another
  // program may hold. A thread of their own in the program; empty: on the spot.
  std::function<bool(std::function<void()>)> saves;

  // The runtime's services and the local settings document.
  [[nodiscard]] static PowerSources system();
};

struct Outcome {
  bool succeeded = false;
  std::string message;
};

// What a profile worker sends back: the service's profiles as loading reads them, or the end of
// a profile change.
struct ProfileReading {
  std::expected<PowerProfile, std::string> active;
  std::expected<std::vector<PowerProfile>, std::string> available;
};
struct ProfileChanged {
  PowerProfile profile = PowerProfile::balanced;
  std::expected<void, std::string> result;
  // What the service said just before the change was judged, when it answered.
  std::optional<ProfileReading> fresh;
  // The fresh reading answered without the profile: nothing was asked of the service.
  bool unsupported = false;
};
using ProfileMessage = std::variant<ProfileReading, ProfileChanged>;

// Shown while the profile service is asked.
inline constexpr std::string_view kChecking = "Checking\u2026";

class PowerPane final : public settings_app::PaneWidget {
 public:
  PowerPane(std::shared_ptr<os_actions::Dispatcher> dispatcher, PowerSources sources);

  // The pane factory's loader: the runtime's services, the real dispatcher when none is given.
  [[nodiscard]] static std::unique_ptr<PowerPane> load(std::shared_ptr<os_actions::Dispatcher> dispatcher = nullptr,
                                                      PowerSources sources = PowerSources::system());
  // The pane factory's attach steps: the application's cells replace the pane's own.
  [[nodiscard]] static std::unique_ptr<PowerPane> with_operation_intent_cell(std::unique_ptr<PowerPane> pane,
                                                                             settings_app::IntentCell cell);
  [[nodiscard]] static std::unique_ptr<PowerPane> with_operation_status_cell(std::unique_ptr<PowerPane> pane,
                                                                             settings_app::StatusCell cell);

  // ---- Widget ----
  std::string_view widget_type_name() const override { return "settings::panes::power::PowerPane"; }
  std::string_view type_name() const override { return "PowerPane"; }
  void sync(zorv_ui::widget::SyncContext& ctx) override;
  std::optional<std::chrono::milliseconds> hand_over(std::string_view running_key,
                                                     const settings_app::StatusCell& status) override;
  void continue_handed() override;
  bool take_structure_dirty() override { return take_structure_dirty_own_first(); }
  std::optional<zorv_ui::widget::CommitTarget> commit_target() override;

  // ---- state tests and the view look at ----
  [[nodiscard]] const collab_doc::Document& document() const { return m_doc; }
  [[nodiscard]] collab_doc::Document& document() { return m_doc; }
  [[nodiscard]] const os_actions::battery::BatteryInfo& battery() const { return m_battery; }
  [[nodiscard]] const std::vector<os_actions::battery::PowerDevice>& devices() const { return m_devices; }
  [[nodiscard]] const std::vector<zorv_power_mgmt::history::BatterySample>& history() const { return m_history; }
  [[nodiscard]] const std::vector<PowerProfile>& available_profiles() const { return m_available; }
  [[nodiscard]] PowerProfile active_profile() const { return m_active; }
  [[nodiscard]] const std::optional<os_actions::battery::ChargeCapability>& charge_capability() const {
    return m_capability;
  }
  [[nodiscard]] const std::optional<std::string>& charge_status() const { return m_charge_status; }
  [[nodiscard]] const std::optional<std::string>& profile_status() const { return m_profile_status; }
  // True while loading reads the profile service, and while a profile change runs.
  [[nodiscard]] bool profiles_loading() const { return m_profiles_loading; }
  [[nodiscard]] bool profile_change_running() const { return m_profile_change.has_value(); }
  [[nodiscard]] const PowerPrefs& prefs() const { return m_prefs; }
  [[nodiscard]] const PowerPrefs& applied() const { return m_applied; }
  [[nodiscard]] bool intent_attached() const { return m_intent_attached; }
  [[nodiscard]] bool status_attached() const { return m_status_attached; }
  [[nodiscard]] const settings_app::IntentCell& intent_cell() const { return m_intent; }
  [[nodiscard]] const settings_app::StatusCell& status_cell() const { return m_status; }

  // The four handlers, the permission check and the publication of an outcome.
  friend void set_power_profile(PowerPane& pane, collab_doc::Document& doc);
  friend void set_charge_limit(PowerPane& pane, collab_doc::Document& doc);
  friend void handle_timeouts(PowerPane& pane, collab_doc::Document& doc);
  friend void handle_button_actions(PowerPane& pane, collab_doc::Document& doc);
  friend bool check_operation_status(const PowerPane& pane, const records::PowerOperation& operation);
  friend void publish_operation_status(const PowerPane& pane, const records::PowerOperation& operation,
                                       const Outcome& outcome);
  friend std::expected<void, std::string> save_power_prefs(PowerPane& pane, const PowerSources::PrefsChange& change);

 protected:
  zorv_ui::widget::WidgetBox build_view() override;

 private:
  void seed(collab_doc::Document& doc);
  // Runs a profile-service call on a worker (on the spot without one); its message arrives in
  // `receive_profiles`.
  void run_profile_job(std::function<ProfileMessage()> job, std::function<ProfileMessage(const std::string&)> failed);
  void receive_profiles(collab_doc::Document& doc);
  // Sets the battery's charge cap on a worker (on the spot without one); `receive_charge_change`
  // takes its answer.
  void start_charge_change(const records::PowerOperation& operation, std::uint32_t percent);
  void receive_charge_change();
  void take_reading(const ProfileReading& reading);
  // Ends a profile change: the active profile, the status line, the control and the outcome.
  void finish_profile_change(collab_doc::Document& doc, const ProfileChanged& changed);
  // The profile card's line: until the person's next press, or, `kept`, until another takes its
  // place (work under way, a reading that failed).
  void say_of_profile(settings_app::StatusLine line, bool kept = false);
  static constexpr std::string_view kProfileSlot = "profile";
  // Starts a profile request on the worker: it reads the service afresh, and only then judges
  // the profile already in effect, not offered, or to be set.
  void start_profile_change(collab_doc::Document& doc, const records::PowerOperation& operation, PowerProfile wanted);
  void run_handlers(collab_doc::Document& doc);
  void revert(collab_doc::Document& doc);
  // Writes the control a power request names.
  void write_intent(collab_doc::Document& doc, const records::PowerOperation& operation);
  // A request the handlers left running: it changed nothing, or it no longer applies.
  void finish_unanswered(const records::PowerOperation& operation);
  // Applies one preference step: both records, the save, the outcome. A failed save puts both
  // records back and shows the stored value in the control again.
  void apply_pref(collab_doc::Document& doc, std::string_view control, const records::PowerOperation& operation,
                  const std::function<void(PowerPrefs&)>& change, std::string_view success);
  // Saves on a worker (on the spot without one); the outcome arrives through `tx`.
  void start_pref_save(const PowerSources::PrefsChange& change, base::Sender<std::expected<void, std::string>> tx);
  // Takes in the preference saves that ended: the outcome, and the old value back after a failure.
  void receive_pref_saves(collab_doc::Document& doc);
  // Puts a stored value's label in a timeout control and remembers it as the pane's own text.
  void show(collab_doc::Document& doc, std::string_view control, std::string_view label);
  // The label of the applied value a timeout or button-action control shows.
  [[nodiscard]] std::string_view applied_label(std::string_view control) const;
  // True while the control still holds the text the pane put there itself: that is no edit,
  // though the label may stand for another value than the stored one (an untabled 7 minutes
  // shows as "10 minutes"). A control found holding anything else loses the mark.
  [[nodiscard]] bool holds_own_text(std::string_view control, const std::string& text);

  zorv_ui::widget::WidgetBox battery_card();
  zorv_ui::widget::WidgetBox source_card();
  zorv_ui::widget::WidgetBox devices_card();
  zorv_ui::widget::WidgetBox profile_card();
  zorv_ui::widget::WidgetBox saving_card();
  zorv_ui::widget::WidgetBox behaviour_card();

  std::shared_ptr<os_actions::Dispatcher> m_dispatcher;
  PowerSources m_sources;
  collab_doc::Document m_doc;
  os_actions::battery::BatteryInfo m_battery;
  std::vector<os_actions::battery::PowerDevice> m_devices;
  std::vector<zorv_power_mgmt::history::BatterySample> m_history;
  std::vector<PowerProfile> m_available;
  std::optional<os_actions::battery::ChargeCapability> m_capability;
  std::optional<std::string> m_charge_status;
  std::optional<std::string> m_profile_status;
  settings_app::StatusCell m_status;
  settings_app::IntentCell m_intent;
  PowerPrefs m_prefs;
  PowerPrefs m_applied;
  PowerProfile m_active = PowerProfile::balanced;
  bool m_intent_attached = false;
  bool m_status_attached = false;
  bool m_seed_pending = true;
  bool m_profiles_loading = false;
  // The profile change a worker carries out, with the request it answers.
  std::optional<records::PowerOperation> m_profile_change;
  std::map<std::string, std::string, std::less<>> m_shown;
  std::optional<base::Sender<ProfileMessage>> m_profile_tx;
  std::optional<base::Receiver<ProfileMessage>> m_profile_rx;
  // The charge cap a worker sets, with the request it answers.
  using ChargeSet = std::expected<os_actions::battery::ChargeCapability, std::string>;
  struct ChargeChange {
    records::PowerOperation operation;
    std::uint32_t percent = 0;
    base::Receiver<ChargeSet> done;
  };
  std::optional<ChargeChange> m_charge_change;
  // A preference save under way: the records show the change until it ends.
  struct PrefSave {
    records::PowerOperation operation;
    std::string control;
    std::string success;
    PowerPrefs applied_before;
    PowerPrefs prefs_before;
    base::Receiver<std::expected<void, std::string>> saved;
  };
  std::vector<PrefSave> m_pref_saves;
};

void set_power_profile(PowerPane& pane, collab_doc::Document& doc);
void set_charge_limit(PowerPane& pane, collab_doc::Document& doc);
void handle_timeouts(PowerPane& pane, collab_doc::Document& doc);
void handle_button_actions(PowerPane& pane, collab_doc::Document& doc);
// True when the pane may apply the operation: its status cell is its own, or the application's
// cell shows this very operation running.
[[nodiscard]] bool check_operation_status(const PowerPane& pane, const records::PowerOperation& operation);
// Publishes the outcome under the operation's key, only while that key runs.
void publish_operation_status(const PowerPane& pane, const records::PowerOperation& operation,
                              const Outcome& outcome);
// Saves one change of the pane's preference record: the stored power section is read, changed
// and written under the document's lock. On failure logs it and answers "Power preference was
// not saved: " and the error.
std::expected<void, std::string> save_power_prefs(PowerPane& pane, const PowerSources::PrefsChange& change);

}  // namespace panes::power
