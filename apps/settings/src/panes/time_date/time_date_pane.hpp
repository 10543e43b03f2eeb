#pragma once
// The Time & Date pane: the clock, the time zone and automatic time. It changes nothing itself:
// its three controls and the map are bound to the catalogue's Time & Date actions, the runner
// applies each request and rebuilds the content, and a new pane is read from the new state.
#include <memory>
#include <string_view>

#include "panes/time_date/time_date_state.hpp"
#include "settings_app/pane_widget.hpp"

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
  // Reads the state from the system and builds the pane (the pane factory's entry).
  [[nodiscard]] static std::unique_ptr<TimeDatePane> create();

  std::string_view widget_type_name() const override { return "settings::panes::time_date::TimeDatePane"; }
  std::string_view type_name() const override { return "TimeDatePane"; }
  void sync(zorv_ui::widget::SyncContext& ctx) override;
  bool take_structure_dirty() override { return take_structure_dirty_with_tree(); }
  std::optional<zorv_ui::widget::CommitTarget> commit_target() override;

  [[nodiscard]] const TimeDateState& state() const { return m_state; }

 protected:
  zorv_ui::widget::WidgetBox build_view() override;

 private:
  TimeDateState m_state;
  ClockSource m_clock;
};

// The texts of the "Automatic time source" card.
[[nodiscard]] std::string synchronization_text(const os_actions::time::TimeSyncStatus& status, bool automatic_time);
[[nodiscard]] std::string source_text(const os_actions::time::TimeSyncStatus& status);

}  // namespace panes::time_date
