#pragma once
// The Time & Date pane: the clock, the time zone and automatic time. It changes nothing itself:
// its three controls and the map are bound to the catalogue's Time & Date actions, the runner
// applies each request (one that waits on the time service as a change of the pane's work place),
// and the pane then reads the state anew in place: its controls keep the values they hold until
// the new state sets them.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "panes/time_date/time_date_state.hpp"
#include "pane_support/change_ledger.hpp"
#include "pane_support/operation_state.hpp"
#include "pane_support/pane_widget.hpp"
#include "pane_support/part_service.hpp"
#include "zorv_ui/local_state/local_state.hpp"

namespace panes::time_date {

// Widget ids of the controls.
namespace control {
inline constexpr std::string_view kAutomaticTime = "time.auto";
inline constexpr std::string_view kHourCycle = "time.h24";
inline constexpr std::string_view kTimezone = "time.timezone";
}  // namespace control

inline constexpr std::string_view kPreferenceKey = "time-date";
inline constexpr std::string_view kPreferenceTitle = "Time & date";
inline constexpr std::string_view kPreferenceDescription = "Change time and date preferences";
// Shown while the time service is asked.
inline constexpr std::string_view kChecking = "Checking\u2026";
// Asks an absent time service again.
inline constexpr std::string_view kRefreshId = "settings.time_date.refresh";
// Reads the time service again at once after a reading that failed.
inline constexpr std::string_view kReadAgainId = "settings.time_date.reading.refresh";

// The clock and date texts in the device's zone, read at each build of the view; tests give
// fixed ones.
struct ClockSource {
  std::function<std::expected<std::string, std::string>(std::string_view zone, bool h24)> clock;
  std::function<std::expected<std::string, std::string>(std::string_view zone)> date;
  [[nodiscard]] static ClockSource system();
};

class TimeDatePane final : public settings_app::PaneWidget {
 public:
  explicit TimeDatePane(TimeDateState state, ClockSource clock = ClockSource::system());
  // The pane factory's entry: the state is read on a worker of the pane's work place, and until
  // it arrives the pane says it is checking.
  [[nodiscard]] static std::unique_ptr<TimeDatePane> create();
  // The same over given sources.
  [[nodiscard]] static std::unique_ptr<TimeDatePane> loading(LoadSources sources,
                                                             ClockSource clock = ClockSource::system());

  std::string_view widget_type_name() const override { return "settings::panes::time_date::TimeDatePane"; }
  std::string_view type_name() const override { return "TimeDatePane"; }
  void sync(zorv_ui::widget::SyncContext& ctx) override;
  bool take_structure_dirty() override { return take_structure_dirty_with_tree(); }
  std::optional<zorv_ui::widget::CommitTarget> commit_target() override;
  // While the time service is absent, or its last reading failed, the loop comes back when it
  // is due to be asked again.
  [[nodiscard]] std::optional<zorv_ui::widget::Deadline> next_wake_deadline() const override;
  // After the runner's change: the state is read again on a worker; meanwhile the view stays,
  // its controls disabled. False for a pane made from a given state, which cannot read one.
  bool reload_in_place() override;

  [[nodiscard]] const TimeDateState& state() const { return m_state; }
  // True until the state read on the worker has arrived (and been taken).
  [[nodiscard]] bool is_loading() const { return m_loading; }
  // True while a time change of the runner is under way in the pane's work place.
  [[nodiscard]] bool is_applying() const { return m_applying; }
  // True while the state is read again after a change.
  [[nodiscard]] bool is_reloading() const { return m_reloading; }

 protected:
  zorv_ui::widget::WidgetBox build_view() override;

 private:
  // Starts reading the state on a worker of the work place, judged against the pane's changes
  // when it lands.
  void start_reading();
  void take_reading(std::expected<TimeDateState, std::string> result, settings_app::ChangeLedger::Mark began);
  // Whether a reading that failed may be asked again now: the service is usable and no reading
  // runs.
  [[nodiscard]] bool may_read_again() const;
  // Refresh under a failed reading: the time service is asked again now, quietly (the values and
  // the line stay until the answer lands).
  void read_now();
  // Puts a state read in place and its values into the controls' cells.
  void take_state(TimeDateState state);
  [[nodiscard]] zorv_ui::widget::WidgetBox checking_view() const;
  // The pane while the time service is absent: why, its Refresh, and the clock format.
  [[nodiscard]] zorv_ui::widget::WidgetBox without_time_service_view();

  TimeDateState m_state;
  ClockSource m_clock;
  // Where the state is read from; none for a pane made from a given state.
  std::optional<LoadSources> m_sources;
  // The controls' values live in the pane, so that a view built again shows what they hold.
  zorv_ui::local_state::LocalStateHandle<bool> m_automatic_cell;
  zorv_ui::local_state::LocalStateHandle<bool> m_h24_cell;
  zorv_ui::local_state::LocalStateHandle<std::string> m_zone_cell;
  // The first reading is awaited (the pane says it is checking), or a later one (the controls are
  // disabled meanwhile); a reading's worker runs; a change ended while it ran, so what it brings
  // may predate it.
  bool m_loading = false;
  bool m_reloading = false;
  bool m_reading = false;
  bool m_read_again = false;
  // The ledger's mark when the last reading began: a change that ended since is read again.
  settings_app::ChangeLedger::Mark m_read_mark = 0;
  // A change of the runner runs in the pane's work place: the time is being changed.
  bool m_applying = false;
  // True once a reading has been put in place: later failed readings keep what it showed.
  bool m_read = false;
  // The time service the zone, automatic time and synchronization stand on; the clock format is
  // the settings file's and stands without it.
  settings_app::PartService m_time_service{settings_app::Pane::TimeDate, "time"};
  // A reading the usable service did not answer (it timed out) is asked again while the pane is
  // shown, so the failure line goes once the service answers.
  settings_app::RereadRule m_reading_rule;
  // The reading in `m_reloading` is the rule's own: the controls stay as they are meanwhile.
  bool m_quiet_reading = false;
};

// The texts of the "Automatic time source" card.
[[nodiscard]] std::string synchronization_text(const os_actions::time::TimeSyncStatus& status,
                                               std::optional<bool> automatic_time);
[[nodiscard]] std::string source_text(const os_actions::time::TimeSyncStatus& status);

}  // namespace panes::time_date
