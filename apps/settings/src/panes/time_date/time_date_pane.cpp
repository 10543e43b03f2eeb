// What the Time & Date pane shows: four cards built from its parts as they were read. Every
// control is bound to the Time & Date action it stands for.
#include "lib/bound_action.hpp"
#include "panes/time_date/time_date_pane.hpp"


#include <utility>

#include <fmt/format.h>

#include "panes/time_date/time_date_section.hpp"
#include "base/log.hpp"
#include "lib/control_button.hpp"
#include "lib/ui_builders.hpp"
#include "os_actions/clock.hpp"
#include "panes/time_date/timezone_map.hpp"
#include "records/time_date_operation.hpp"
#include "pane_support/readings.hpp"
#include "pane_support/status_slot.hpp"
#include "pane_support/work_place.hpp"
#include "zorv_ui/dropdown/dropdown.hpp"
#include "zorv_ui/local_state/local_state.hpp"
#include "zorv_ui/widget/button.hpp"
#include "zorv_ui/widget/stack.hpp"
#include "zorv_ui/widget/toggle.hpp"

namespace panes::time_date {

namespace w = zorv_ui::widget;

namespace {

constexpr float kRefreshWidth = 96.0F;
constexpr float kRefreshHeight = 32.0F;

namespace text {
constexpr std::string_view kClock = "Clock";
constexpr std::string_view kAutomaticTime = "Set time automatically";
constexpr std::string_view kHourCycle = "24-hour clock";
constexpr std::string_view kTimeZone = "Time zone";
constexpr std::string_view kCurrentTime = "Current time";
constexpr std::string_view kCurrentDate = "Current date";
constexpr std::string_view kUnreadable = "\u2014";
constexpr std::string_view kRefresh = "Refresh";
constexpr std::string_view kDisplay = "Display";
constexpr std::string_view kClockFormat = "Clock format";
constexpr std::string_view k24Hour = "24-hour";
constexpr std::string_view k12Hour = "12-hour";
constexpr std::string_view kFormatsNote =
    "Date and number formats are set system-wide in Region & Formats; this pane shows the clock surface.";
constexpr std::string_view kMap = "Time-zone map";
constexpr std::string_view kMapNote =
    "Showing {} installed zones with coordinates published by tzdata. This chooses a zone; it does not detect your "
    "location. Aliases remain in the selector.";
constexpr std::string_view kNoCoordinates =
    "This tzdata installation does not publish map coordinates. The searchable selector remains complete; Zorv does "
    "not guess your location.";
constexpr std::string_view kSource = "Automatic time source";
constexpr std::string_view kSynchronization = "Synchronization";
constexpr std::string_view kSourceRow = "Source";
constexpr std::string_view kNotReported = "Not reported by the time service";
constexpr std::string_view kSynchronized = "Synchronized";
constexpr std::string_view kWaiting = "Waiting for synchronization";
constexpr std::string_view kDisabled = "Automatic time is disabled";
constexpr std::string_view kNoSource = "Not reported by the active NTP provider";
constexpr std::string_view kZonesNote =
    "Time zones come from the installed IANA tzdata database. Both pickers submit only identifiers from timedated's "
    "accepted list.";
constexpr std::string_view kMissingAction = "Time & Date action must be published";
// What a failed reading of the time service leaves unknown.
constexpr std::string_view kTimeSettings = "Time settings";
}  // namespace text

// The section always publishes these actions.
template <class Binding>
std::optional<w::BoundAction> bound(const std::optional<Binding>& binding) {
  return ui::bound_or_report(binding, text::kMissingAction);
}

w::WidgetBox toggle(std::string_view id, const zorv_ui::local_state::LocalStateHandle<bool>& cell,
                    std::string_view action_id, bool enabled) {
  auto t = w::Toggle::from_state(cell);
  t->with_id(std::string(id));
  if (auto action = bound(actions::bind_time_date_action(action_id))) t->on_action(std::move(*action));
  t->set_enabled(enabled);
  return t;
}

// Never read, the switch claims neither state and takes no flip.
w::WidgetBox unknown_toggle(std::string_view id) {
  auto t = w::Toggle::unknown();
  t->with_id(std::string(id));
  return t;
}

w::WidgetBox zone_selector(const TimeDateState& state, const zorv_ui::local_state::LocalStateHandle<std::string>& cell,
                           bool enabled) {
  auto d = w::Dropdown::from_state(state.zones, cell);
  d->with_id(std::string(control::kTimezone));
  d->with_placeholder(state.placeholder_zone);
  if (auto action = bound(actions::bind_timezone_action(actions::kTimezoneAction))) d->on_action(std::move(*action));
  d->set_enabled(enabled);
  return d;
}

w::WidgetBox card(std::string_view title, ui::WidgetList rows) {
  return ui::card_plain(std::string(title), ui::stack(std::move(rows)));
}

}  // namespace

ClockSource ClockSource::system() {
  return ClockSource{.clock = [](std::string_view zone, bool h24) { return os_actions::time::now_clock(zone, h24); },
                     .date = [](std::string_view zone) { return os_actions::time::now_date(zone); }};
}

std::string synchronization_text(const os_actions::time::TimeSyncStatus& status, std::optional<bool> automatic_time) {
  if (!status.synchronized) return std::string(text::kNotReported);
  if (*status.synchronized) return std::string(text::kSynchronized);
  if (!automatic_time) return std::string(text::kNotReported);
  return std::string(*automatic_time ? text::kWaiting : text::kDisabled);
}

std::string source_text(const os_actions::time::TimeSyncStatus& status) {
  return status.source ? *status.source : std::string(text::kNoSource);
}

TimeDatePane::TimeDatePane(TimeDateState state, ClockSource clock)
    : m_state(std::move(state)),
      m_clock(std::move(clock)),
      m_automatic_cell(zorv_ui::local_state::new_flag(m_state.toggle_automatic_time ? 1 : 0)),
      m_h24_cell(zorv_ui::local_state::new_flag(m_state.toggle_clock_24h ? 1 : 0)),
      m_zone_cell(zorv_ui::local_state::LocalStateHandle<std::string>::create(m_state.current_zone)) {
  set_commits_on_handled(true);
}

std::unique_ptr<TimeDatePane> TimeDatePane::create() { return loading(LoadSources{}); }

std::unique_ptr<TimeDatePane> TimeDatePane::loading(LoadSources sources, ClockSource clock) {
  auto pane = std::make_unique<TimeDatePane>(TimeDateState{}, std::move(clock));
  pane->m_sources = std::move(sources);
  pane->add_parts();
  return pane;
}

void TimeDatePane::add_parts() {
  // The time service: the zone, automatic time and synchronization, and the zones it accepts with
  // those of them tzdata places on the map. A reading it did not answer is a failure of the part:
  // what was read before stays drawn, with the line saying why.
  LoadSources time = *m_sources;
  time.locale = {};
  add_part<TimeDatePane>(
      settings_app::PartSpec{.id = std::string(kTimePart),
                             .what = std::string(text::kTimeSettings),
                             .service = settings_app::PartSpec::Service{settings_app::Pane::TimeDate, "time"}},
      [time]() -> std::expected<TimeDateState, std::string> {
        TimeDateState state = load_state(time);
        if (state.read_failure) return std::unexpected(std::move(*state.read_failure));
        return state;
      },
      [](TimeDateState state, TimeDatePane& pane, collab_doc::Document&) { pane.take_time(std::move(state)); });
  // The clock format, the locale file's: it needs no service.
  add_part<TimeDatePane>(
      settings_app::PartSpec{.id = std::string(kClockPart), .what = "The clock format", .service = {}},
      [locale = m_sources->locale]() -> std::expected<bool, std::string> {
        if (!locale) return std::unexpected(std::string("no locale settings"));
        return locale().time_format == settings_app::TimeFormat::H24;
      },
      [](bool h24, TimeDatePane& pane, collab_doc::Document&) { pane.take_clock(h24); });
}

bool TimeDatePane::reload_in_place() {
  if (!m_sources) return false;
  // A reading under way may have begun before the runner's change: each part is read once more
  // after it, and the controls wait for that.
  m_reloading = true;
  for (const std::string_view id : {kTimePart, kClockPart}) parts().read_again(id);
  request_rebuild();  // the controls are disabled until it arrives
  return true;
}

void TimeDatePane::take_time(TimeDateState state) {
  const bool h24 = m_state.clock_24h;
  m_state = std::move(state);
  // The clock format is its own part's.
  m_state.clock_24h = h24;
  m_state.toggle_clock_24h = h24;
  (void)m_automatic_cell.set(m_state.toggle_automatic_time);
  (void)m_zone_cell.set(m_state.current_zone);
  request_rebuild();
}

void TimeDatePane::take_clock(bool h24) {
  m_state.clock_24h = h24;
  m_state.toggle_clock_24h = h24;
  (void)m_h24_cell.set(h24);
  request_rebuild();
}

bool TimeDatePane::is_loading() const {
  if (!m_sources) return false;
  for (const std::string_view id : {kTimePart, kClockPart}) {
    if (!part(id).read && !part(id).failure) return true;
  }
  return false;
}

bool TimeDatePane::is_reloading() const {
  if (!m_sources) return false;
  if (m_reloading) return true;
  for (const std::string_view id : {kTimePart, kClockPart}) {
    const settings_app::PartState& state = part(id);
    if (state.read && state.reading && !state.failure) return true;
  }
  return false;
}

void TimeDatePane::sync(w::SyncContext& ctx) {
  // The runner changes the time in the pane's work place: the pane says it is checking rather
  // than show what is being replaced.
  if (const bool applying = work().changing(); applying != m_applying) {
    m_applying = applying;
    request_rebuild();
  }
  const bool reloading = is_reloading();
  sync_view(ctx);
  // The readings the runner's word asked for have begun by now; once none runs they have ended.
  if (m_reloading && !part(kTimePart).reading && !part(kClockPart).reading) m_reloading = false;
  if (reloading != is_reloading()) request_rebuild();
}

std::optional<w::CommitTarget> TimeDatePane::commit_target() {
  return commit_preference(kPreferenceKey, kPreferenceTitle, kPreferenceDescription, true);
}

// Until the time service has first answered or failed: the cards that depend on it say that it
// is being asked, and nothing can be changed yet.
w::WidgetBox TimeDatePane::checking_view() const {
  ui::WidgetList clock_rows;
  clock_rows.push_back(ui::info_row(std::string(text::kTimeZone), std::string(kChecking)));
  ui::WidgetList source_rows;
  source_rows.push_back(ui::info_row(std::string(text::kSynchronization), std::string(kChecking)));
  source_rows.push_back(ui::text(std::string(text::kZonesNote)));
  ui::WidgetList cards;
  cards.push_back(card(text::kClock, std::move(clock_rows)));
  cards.push_back(card(text::kSource, std::move(source_rows)));
  return ui::section_stack(std::move(cards));
}

w::WidgetBox TimeDatePane::build_view() {
  const settings_app::PartState* time_part = m_sources ? &part(kTimePart) : nullptr;
  // The time service first asked: nothing of it is known yet.
  if (time_part != nullptr && !time_part->read && !time_part->failure) return checking_view();
  const bool time = time_read();
  const bool clock_known = clock_read();
  // While a change is made or its result read, the view keeps its place and its controls show
  // what they hold, disabled: a second change would only be refused.
  const bool busy = m_applying || is_reloading();
  const auto& s = m_state;
  const std::string not_read(settings_app::kNotRead);
  auto clock = m_clock.clock ? m_clock.clock(s.current_zone, s.clock_24h) : std::unexpected(std::string("no clock"));
  auto date = m_clock.date ? m_clock.date(s.current_zone) : std::unexpected(std::string("no calendar"));

  // At the top of the card, on a line kept whether it says something or not, so no control moves
  // when a reading fails, reads again or is first taken: why the time service could not be read,
  // or is absent.
  ui::WidgetList clock_rows;
  const std::optional<std::string> failure = time_part != nullptr ? time_part->failure : std::nullopt;
  clock_rows.push_back(settings_app::status_slot(
      failure ? std::optional(settings_app::StatusLine::error(*failure)) : std::nullopt, "time_date.reading"));
  // A failed part is asked again by itself; Refresh, under its line, asks at once. Its
  // place is kept whether it is offered or not, so nothing moves when it comes or goes.
  auto again = std::make_unique<w::Row>();
  again->push(std::make_unique<w::Spacer>());
  if (failure) {
    auto refresh = std::make_unique<w::Button>(std::string(kReadAgainId), std::string(text::kRefresh));
    refresh->with_fixed_size(kRefreshWidth, kRefreshHeight);
    refresh->set_enabled(!time_part->reading && !m_applying);
    again->push(ui::bind_control_button(std::move(refresh), [this] {
      parts().refresh(kTimePart);
      request_rebuild();
    }));
  } else {
    auto place = std::make_unique<w::Spacer>();
    place->width = kRefreshWidth;
    place->height = kRefreshHeight;
    place->grow = 0.0F;
    again->push(std::move(place));
  }
  clock_rows.push_back(std::move(again));
  // A control whose part is not read claims no value and takes no press.
  clock_rows.push_back(ui::labelled_row(std::string(text::kAutomaticTime),
                                        time && s.automatic_time ? toggle(control::kAutomaticTime, m_automatic_cell,
                                                                          actions::kAutomaticTimeAction, !busy)
                                                                 : unknown_toggle(control::kAutomaticTime)));
  clock_rows.push_back(ui::labelled_row(std::string(text::kHourCycle),
                                        clock_known ? toggle(control::kHourCycle, m_h24_cell, actions::kHourCycleAction, !busy)
                                                    : unknown_toggle(control::kHourCycle)));
  if (time) {
    clock_rows.push_back(ui::setting_row(std::string(text::kTimeZone), zone_selector(s, m_zone_cell, !busy)));
  } else {
    clock_rows.push_back(ui::info_row(std::string(text::kTimeZone), not_read));
  }
  const bool shows_clock = time && clock_known;
  clock_rows.push_back(ui::info_row(std::string(text::kCurrentTime),
                                    !shows_clock ? not_read : clock ? *clock : std::string(text::kUnreadable)));
  clock_rows.push_back(ui::info_row(std::string(text::kCurrentDate),
                                    !time ? not_read : date ? *date : std::string(text::kUnreadable)));


  ui::WidgetList display_rows;
  display_rows.push_back(ui::info_row(std::string(text::kClockFormat),
                                      !clock_known ? not_read : std::string(s.clock_24h ? text::k24Hour : text::k12Hour)));
  display_rows.push_back(ui::text(std::string(text::kFormatsNote)));
  if (m_sources) display_rows.push_back(part_line(kClockPart));

  ui::WidgetList cards;
  cards.push_back(card(text::kClock, std::move(clock_rows)));
  cards.push_back(card(text::kDisplay, std::move(display_rows)));

  ui::WidgetList map_rows;
  if (time) {
    auto binding = bound(actions::bind_timezone_action(actions::kTimezoneAction));
    auto map = std::make_unique<TimeZoneMap>(s.zone_table, m_zone_cell.get(),
                                             ActionEmitter(std::string(kMapWidgetId), std::move(binding)));
    map->set_enabled(!busy);
    map_rows.push_back(std::move(map));
    map_rows.push_back(ui::text(s.zone_table.empty() ? std::string(text::kNoCoordinates)
                                                     : fmt::format(fmt::runtime(text::kMapNote), s.zone_table.size())));
  } else {
    map_rows.push_back(ui::info_row(std::string(text::kMap), not_read));
  }
  cards.push_back(card(text::kMap, std::move(map_rows)));

  ui::WidgetList source_rows;
  source_rows.push_back(ui::info_row(
      std::string(text::kSynchronization),
      !time ? not_read : busy ? std::string(kChecking) : synchronization_text(s.status, s.automatic_time)));
  source_rows.push_back(ui::info_row(std::string(text::kSourceRow), time ? source_text(s.status) : not_read));
  source_rows.push_back(ui::text(std::string(text::kZonesNote)));
  cards.push_back(card(text::kSource, std::move(source_rows)));
  return ui::section_stack(std::move(cards));
}

}  // namespace panes::time_date
