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
// action. A request is carried out by the registration's performer (`perform`) in the pane's work
// place, shown or not: the change runs on a worker there, judged on a fresh reading, and its end
// answers the request, says its line and has the pane shown read again.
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
#include "collab_doc/document.hpp"
#include "os_actions/battery.hpp"
#include "os_actions/dispatcher.hpp"
#include "os_actions/power.hpp"
#include "os_actions/power_devices.hpp"
#include "records/local_settings.hpp"
#include "records/power_operation.hpp"
#include "pane_support/operation_state.hpp"
#include "pane_support/pane_cells.hpp"
#include "pane_support/pane_widget.hpp"
#include "pane_support/work_place.hpp"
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
  // The battery; a machine without one answers a battery that is not present.
  std::function<std::expected<os_actions::battery::BatteryInfo, std::string>()> battery;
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

  // The runtime's services and the local settings document.
  [[nodiscard]] static PowerSources system();
};

struct Outcome {
  bool succeeded = false;
  std::string message;
};

// The service's profiles as a reading finds them.
struct ProfileReading {
  std::expected<PowerProfile, std::string> active;
  std::expected<std::vector<PowerProfile>, std::string> available;
};
using ProfileResult = std::expected<ProfileReading, std::string>;

// What the battery service answers: the battery, its charge history, the power devices and the
// charge cap.
struct BatteryReading {
  os_actions::battery::BatteryInfo battery;
  std::vector<zorv_power_mgmt::history::BatterySample> history;
  std::vector<os_actions::battery::PowerDevice> devices;
  std::optional<os_actions::battery::ChargeCapability> capability;
};
using BatteryResult = std::expected<BatteryReading, std::string>;
using PrefsResult = std::expected<PowerPrefs, std::string>;

// What a change of the pane came to, judged on a reading taken for it on its worker.
struct ChangeEnded {
  bool succeeded = false;
  // The request's outcome, in its words.
  std::string message;
  // What the control's line says; none leaves the line as it was.
  std::optional<settings_app::StatusLine> line;
  // A profile change: what the service said just before the change was judged, when it answered.
  std::optional<ProfileReading> fresh;
};
using ChangeResult = std::expected<ChangeEnded, std::string>;

// What the pane's work place keeps between the pane's instances: the services the pane was built
// over, which a request carried out while no instance is shown works through too. None until the
// first instance or request; the program's own then.
struct PowerKept {
  std::shared_ptr<const PowerSources> sources;
  std::shared_ptr<os_actions::Dispatcher> dispatcher;
};

// Shown while the profile service is asked.
inline constexpr std::string_view kChecking = "Checking\u2026";
// The parts of the pane, each with its Refresh ("<part>.refresh"): the power-profile service, the
// battery service, and the preference record in the local settings document.
inline constexpr std::string_view kProfilesPart = "power.profiles";
inline constexpr std::string_view kBatteryPart = "power.battery";
inline constexpr std::string_view kPrefsPart = "power.preferences";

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
  // What the charge cap's and the profile card's lines say; none while they say nothing.
  [[nodiscard]] std::optional<std::string> charge_status() const;
  [[nodiscard]] std::optional<std::string> profile_status() const;
  // True while the profile service was never read and is being asked.
  [[nodiscard]] bool profiles_loading() const {
    return !part(kProfilesPart).read && !part(kProfilesPart).failure;
  }
  // The profiles were read: the profile list is a fact.
  [[nodiscard]] bool profiles_read() const { return part(kProfilesPart).read; }
  // The battery service was read: the battery, the devices and the cap are facts.
  [[nodiscard]] bool battery_read() const { return part(kBatteryPart).read; }
  // The preference record was read: the timeouts and actions are facts.
  [[nodiscard]] bool prefs_read() const { return part(kPrefsPart).read; }
  // True while a profile change runs or waits its turn, whoever asked for it.
  [[nodiscard]] bool profile_change_running() const;
  [[nodiscard]] const PowerPrefs& prefs() const { return m_prefs; }
  [[nodiscard]] const PowerPrefs& applied() const { return m_applied; }
  [[nodiscard]] bool intent_attached() const { return m_intent_attached; }
  [[nodiscard]] bool status_attached() const { return m_status_attached; }
  [[nodiscard]] const settings_app::IntentCell& intent_cell() const { return m_intent; }
  [[nodiscard]] const settings_app::StatusCell& status_cell() const { return m_status; }

  // The four handlers of a pane outside the application, whose controls change its own document.
  friend void set_power_profile(PowerPane& pane, collab_doc::Document& doc);
  friend void set_charge_limit(PowerPane& pane, collab_doc::Document& doc);
  friend void handle_timeouts(PowerPane& pane, collab_doc::Document& doc);
  friend void handle_button_actions(PowerPane& pane, collab_doc::Document& doc);
  friend std::expected<void, std::string> save_power_prefs(PowerPane& pane, const PowerSources::PrefsChange& change);
  friend struct ChangeFinish;

 protected:
  zorv_ui::widget::WidgetBox build_view() override;

 private:
  void take_reading(const ProfileReading& reading);
  void take_battery(BatteryReading reading, collab_doc::Document& doc);
  void take_prefs(const PowerPrefs& prefs, collab_doc::Document& doc);
  void run_handlers(collab_doc::Document& doc);
  void revert(collab_doc::Document& doc);
  // Puts the preferences in effect into their controls.
  void show_prefs(collab_doc::Document& doc);
  // A change asked in the pane's own document (outside the application): started in the work place
  // as a request's would be, the record showing it until the reading after it.
  void start_own_change(const records::PowerOperation& operation, const std::function<void(PowerPrefs&)>& shown);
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
  // The card of a part not read yet: its rows named, each "Not read", and the part's line.
  zorv_ui::widget::WidgetBox unread_card(std::string title, std::string_view part_id, std::vector<std::string> rows_named);
  zorv_ui::widget::WidgetBox behaviour_card();

  std::shared_ptr<os_actions::Dispatcher> m_dispatcher;
  PowerSources m_sources;
  collab_doc::Document m_doc;
  os_actions::battery::BatteryInfo m_battery;
  std::vector<os_actions::battery::PowerDevice> m_devices;
  std::vector<zorv_power_mgmt::history::BatterySample> m_history;
  std::vector<PowerProfile> m_available;
  std::optional<os_actions::battery::ChargeCapability> m_capability;
  settings_app::StatusCell m_status;
  settings_app::IntentCell m_intent;
  PowerPrefs m_prefs;
  PowerPrefs m_applied;
  PowerProfile m_active = PowerProfile::balanced;
  bool m_intent_attached = false;
  bool m_status_attached = false;
  std::map<std::string, std::string, std::less<>> m_shown;
};

// Hands what a change came to the instance shown when it ended.
struct ChangeFinish {
  static void tell(PowerPane& pane, collab_doc::Document* doc, const ChangeEnded& ended,
                   const records::PowerOperation& operation);
};

// The lines the pane keeps in its work place: the profile card's, the charge cap's and the two
// preference cards' (drawn on their titles' line).
inline constexpr std::string_view kProfileSlot = "profile";
inline constexpr std::string_view kChargeSlot = "charge";
inline constexpr std::string_view kSavingSlot = "saving";
inline constexpr std::string_view kBehaviourSlot = "behaviour";

// The registration's performer: carries out a power request in the pane's work place, whether or
// not the pane is shown. A request the status cell no longer shows running is dropped.
void perform(const settings_app::PaneIntent& intent, settings_app::WorkPlace& work, const settings_app::PaneCells& cells);
// Starts the change `operation` asks for in the pane's work place, answering the request
// `request_key` when given. A request that meets a change of the pane it cannot be answered with
// is refused at once, naming that change; one asked again while the same change runs waits on it.
// `undo` puts back what the instance that asked showed of a change that failed.
using Undo = std::function<void(PowerPane& pane, collab_doc::Document& doc)>;
void start_change(settings_app::WorkPlace& work, const records::PowerOperation& operation,
                  std::optional<std::string> request_key, Undo undo = {});

void set_power_profile(PowerPane& pane, collab_doc::Document& doc);
void set_charge_limit(PowerPane& pane, collab_doc::Document& doc);
void handle_timeouts(PowerPane& pane, collab_doc::Document& doc);
void handle_button_actions(PowerPane& pane, collab_doc::Document& doc);
// Saves one change of the pane's preference record: the stored power section is read, changed
// and written under the document's lock. On failure logs it and answers "Power preference was
// not saved: " and the error.
std::expected<void, std::string> save_power_prefs(PowerPane& pane, const PowerSources::PrefsChange& change);
// The same on the settings file's writer, in its turn with the program's other changes of the
// file, for a change's worker, which waits for it; judged on the record as stored then: false,
// saving nothing, when it holds the change already.
std::expected<bool, std::string> save_unless_stored(const PowerSources& sources, const PowerSources::PrefsChange& change);

}  // namespace panes::power
