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
// The parts of the pane: the time service (the zone, the zones offered, automatic time and
// synchronization) and the clock format, which is the locale file's and stands without it.
inline constexpr std::string_view kTimePart = "settings.time_date.reading";
inline constexpr std::string_view kClockPart = "settings.time_date.clock_format";
// Reads the time service again at once after a reading that failed, or asks an absent one again.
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
  // After the runner's change: the parts are read again; meanwhile the view stays, its controls
  // disabled. False for a pane made from a given state, which cannot read one.
  bool reload_in_place() override;

  [[nodiscard]] const TimeDateState& state() const { return m_state; }
  // True until each part has been read once or has failed.
  [[nodiscard]] bool is_loading() const;
  // True while a time change of the runner is under way in the pane's work place.
  [[nodiscard]] bool is_applying() const { return m_applying; }
  // True while a part that was read is read again (after a change); a failed part asked again
  // does not count.
  [[nodiscard]] bool is_reloading() const;
  // What the time service and the clock format show is a fact (always, for a pane made from a
  // given state).
  [[nodiscard]] bool time_read() const { return !m_sources || part(kTimePart).read; }
  [[nodiscard]] bool clock_read() const { return !m_sources || part(kClockPart).read; }

 protected:
  zorv_ui::widget::WidgetBox build_view() override;

 private:
  // Declares the parts over `m_sources`.
  void add_parts();
  // Puts what the time service answered in place and its values into the controls' cells.
  void take_time(TimeDateState state);
  void take_clock(bool h24);
  [[nodiscard]] zorv_ui::widget::WidgetBox checking_view() const;

  TimeDateState m_state;
  ClockSource m_clock;
  // Where the state is read from; none for a pane made from a given state.
  std::optional<LoadSources> m_sources;
  // The controls' values live in the pane, so that a view built again shows what they hold.
  zorv_ui::local_state::LocalStateHandle<bool> m_automatic_cell;
  zorv_ui::local_state::LocalStateHandle<bool> m_h24_cell;
  zorv_ui::local_state::LocalStateHandle<std::string> m_zone_cell;
  // The parts are read again at the runner's word: the controls are disabled until they are.
  bool m_reloading = false;
  // A change of the runner runs in the pane's work place: the time is being changed.
  bool m_applying = false;
};

// The texts of the "Automatic time source" card.
[[nodiscard]] std::string synchronization_text(const os_actions::time::TimeSyncStatus& status,
                                               std::optional<bool> automatic_time);
[[nodiscard]] std::string source_text(const os_actions::time::TimeSyncStatus& status);

}  // namespace panes::time_date
