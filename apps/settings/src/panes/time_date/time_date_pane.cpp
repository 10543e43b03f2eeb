// What the Time & Date pane shows: four cards built from the state read at construction. Every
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
  pane->m_loading = true;
  pane->start_reading();
  return pane;
}

void TimeDatePane::start_reading() {
  m_reading = true;
  m_read_again = false;
  m_read_mark = work().ledger().mark();
  m_reading_rule.started();
  // An absent time service is not asked: its part says so, and the clock format is read alone.
  const LoadSources sources = m_time_service.usable() ? *m_sources : without_service(*m_sources);
  work().reading<TimeDatePane>(
      [sources]() -> std::expected<TimeDateState, std::string> { return load_state(sources); },
      [](std::expected<TimeDateState, std::string> result, settings_app::ChangeLedger::Mark began, TimeDatePane& pane,
         collab_doc::Document&) { pane.take_reading(std::move(result), began); });
}

void TimeDatePane::take_reading(std::expected<TimeDateState, std::string> result,
                                settings_app::ChangeLedger::Mark began) {
  m_reading = false;
  if (!result) {
    // Without a worker the time service is not asked, so nothing can hang; the files still count.
    // A reading that failed otherwise gives the state of a service that answered nothing.
    result = result.error() == settings_app::kNoWorkerStarted ? load_state(without_service(*m_sources))
                                                               : unanswered_state();
  }
  // A runner's change made meanwhile on the spot may have come after the reading began.
  if (std::exchange(m_read_again, false)) {
    start_reading();
    return;
  }
  switch (work().ledger().judge(began)) {
    case settings_app::ChangeLedger::Verdict::apply:
      m_loading = false;
      m_reloading = false;
      take_state(std::move(*result));
      break;
    case settings_app::ChangeLedger::Verdict::read_again:
      // It may show the time as it was before a change that ended meanwhile.
      start_reading();
      break;
    case settings_app::ChangeLedger::Verdict::after_changes:
      // The pane goes on saying it reads; the ledger says when to read again.
      break;
  }
}

void TimeDatePane::read_now() {
  if (!may_read_again()) return;
  m_quiet_reading = true;
  m_reloading = true;
  start_reading();
  request_rebuild();
}

bool TimeDatePane::reload_in_place() {
  if (!m_sources) return false;
  // A reading under way may have begun before the runner's change: it is read again on arrival.
  // The controls wait for it as for a reading of their own.
  if (m_reading) {
    m_read_again = true;
    if (std::exchange(m_quiet_reading, false)) request_rebuild();
    return true;
  }
  if (!m_loading) m_reloading = true;
  start_reading();
  request_rebuild();  // the controls are disabled until it arrives
  return true;
}

void TimeDatePane::take_state(TimeDateState state) {
  // A reading of an absent service asks the files only; its part has a rule of its own.
  m_reading_rule.ended(!state.read_failure || !m_time_service.usable());
  m_quiet_reading = false;
  m_state = m_read ? keep_last_when_unread(m_state, std::move(state)) : std::move(state);
  m_read = true;
  (void)m_automatic_cell.set(m_state.toggle_automatic_time);
  (void)m_h24_cell.set(m_state.toggle_clock_24h);
  (void)m_zone_cell.set(m_state.current_zone);
  request_rebuild();
}

void TimeDatePane::sync(w::SyncContext& ctx) {
  // The time service has answered since the pane was drawn without it: its part is read now.
  if (m_time_service.poll()) {
    if (m_time_service.usable() && m_sources && !m_reading) {
      if (!m_loading) m_reloading = true;
      start_reading();
    }
    request_rebuild();
  }
  // A reading the service did not answer is asked again, quietly: the values and the line stay
  // until it lands.
  if (may_read_again() && m_reading_rule.start_if_due()) {
    m_quiet_reading = true;
    m_reloading = true;
    start_reading();
  }
  // The runner changes the time in the pane's work place: the pane says it is checking rather
  // than show what is being replaced.
  if (const bool applying = work().changing(); applying != m_applying) {
    m_applying = applying;
    request_rebuild();
  }
  // A change that ended, or a reading held back while one ran, is read now that none runs.
  settings_app::ChangeLedger& ledger = work().ledger();
  if (m_sources && !m_reading && ledger.idle() && (ledger.take_due_reading() || ledger.ended_since(m_read_mark))) {
    if (!m_loading) m_reloading = true;
    start_reading();
    request_rebuild();
  }
  sync_view(ctx);
}

std::optional<w::CommitTarget> TimeDatePane::commit_target() {
  return commit_preference(kPreferenceKey, kPreferenceTitle, kPreferenceDescription, true);
}

bool TimeDatePane::may_read_again() const {
  return m_sources && m_time_service.usable() && !m_loading && !m_reloading && !m_applying;
}

std::optional<w::Deadline> TimeDatePane::next_wake_deadline() const {
  auto next = settings_app::earlier(PaneWidget::next_wake_deadline(), m_time_service.deadline());
  // Only when the pass could start it; a deadline it cannot act on would spin the loop.
  if (may_read_again()) next = settings_app::earlier(next, m_reading_rule.deadline());
  return next;
}

// Until the time service has answered: the cards that depend on it say that it is being asked,
// and nothing can be changed yet.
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

w::WidgetBox TimeDatePane::without_time_service_view() {
  ui::WidgetList clock_rows;
  clock_rows.push_back(settings_app::absent_part_rows(m_time_service, kRefreshId, [this] {
    m_time_service.ask_now();
    request_rebuild();
  }));
  clock_rows.push_back(ui::labelled_row(std::string(text::kHourCycle),
                                        toggle(control::kHourCycle, m_h24_cell, actions::kHourCycleAction,
                                               !m_applying && !m_reloading)));
  ui::WidgetList display_rows;
  display_rows.push_back(ui::info_row(std::string(text::kClockFormat),
                                      std::string(m_state.clock_24h ? text::k24Hour : text::k12Hour)));
  display_rows.push_back(ui::text(std::string(text::kFormatsNote)));
  ui::WidgetList cards;
  cards.push_back(card(text::kClock, std::move(clock_rows)));
  cards.push_back(card(text::kDisplay, std::move(display_rows)));
  return ui::section_stack(std::move(cards));
}

w::WidgetBox TimeDatePane::build_view() {
  if (m_loading) return checking_view();
  if (!m_time_service.usable()) return without_time_service_view();
  // While a change is made or its result read, the view keeps its place and its controls show
  // what they hold, disabled: a second change would only be refused.
  const bool busy = m_applying || (m_reloading && !m_quiet_reading);
  const auto& s = m_state;
  auto clock = m_clock.clock ? m_clock.clock(s.current_zone, s.clock_24h) : std::unexpected(std::string("no clock"));
  auto date = m_clock.date ? m_clock.date(s.current_zone) : std::unexpected(std::string("no calendar"));

  ui::WidgetList clock_rows;
  clock_rows.push_back(ui::labelled_row(std::string(text::kAutomaticTime),
                                        s.automatic_time ? toggle(control::kAutomaticTime, m_automatic_cell,
                                                                  actions::kAutomaticTimeAction, !busy)
                                                         : unknown_toggle(control::kAutomaticTime)));
  clock_rows.push_back(ui::labelled_row(std::string(text::kHourCycle),
                                        toggle(control::kHourCycle, m_h24_cell, actions::kHourCycleAction, !busy)));
  clock_rows.push_back(ui::setting_row(std::string(text::kTimeZone), zone_selector(s, m_zone_cell, !busy)));
  clock_rows.push_back(ui::info_row(std::string(text::kCurrentTime), clock ? *clock : std::string(text::kUnreadable)));
  clock_rows.push_back(ui::info_row(std::string(text::kCurrentDate), date ? *date : std::string(text::kUnreadable)));
  // Under the values it qualifies, on a line kept whether it says something or not, so neither
  // the cards below nor the map move when a reading fails or reads again.
  clock_rows.push_back(settings_app::status_slot(
      s.read_failure ? std::optional(settings_app::StatusLine::error(
                           settings_app::unreadable_text(text::kTimeSettings, *s.read_failure)))
                     : std::nullopt,
      "time_date.reading"));
  // A failed reading is asked again by itself; Refresh, at the end of the card, asks at once. Its
  // place is kept whether it is offered or not, so nothing moves when it comes or goes.
  auto again = std::make_unique<w::Row>();
  again->push(std::make_unique<w::Spacer>());
  if (s.read_failure) {
    auto refresh = std::make_unique<w::Button>(std::string(kReadAgainId), std::string(text::kRefresh));
    refresh->with_fixed_size(kRefreshWidth, kRefreshHeight);
    refresh->set_enabled(may_read_again());
    again->push(ui::bind_control_button(std::move(refresh), [this] { read_now(); }));
  } else {
    auto place = std::make_unique<w::Spacer>();
    place->width = kRefreshWidth;
    place->height = kRefreshHeight;
    place->grow = 0.0F;
    again->push(std::move(place));
  }
  clock_rows.push_back(std::move(again));

  ui::WidgetList display_rows;
  display_rows.push_back(
      ui::info_row(std::string(text::kClockFormat), std::string(s.clock_24h ? text::k24Hour : text::k12Hour)));
  display_rows.push_back(ui::text(std::string(text::kFormatsNote)));

  ui::WidgetList map_rows;
  auto binding = bound(actions::bind_timezone_action(actions::kTimezoneAction));
  auto map = std::make_unique<TimeZoneMap>(s.zone_table, m_zone_cell.get(),
                                           ActionEmitter(std::string(kMapWidgetId), std::move(binding)));
  map->set_enabled(!busy);
  map_rows.push_back(std::move(map));
  map_rows.push_back(ui::text(s.zone_table.empty() ? std::string(text::kNoCoordinates)
                                                   : fmt::format(fmt::runtime(text::kMapNote), s.zone_table.size())));

  ui::WidgetList source_rows;
  source_rows.push_back(ui::info_row(std::string(text::kSynchronization),
                                     busy ? std::string(kChecking) : synchronization_text(s.status, s.automatic_time)));
  source_rows.push_back(ui::info_row(std::string(text::kSourceRow), source_text(s.status)));
  source_rows.push_back(ui::text(std::string(text::kZonesNote)));

  ui::WidgetList cards;
  cards.push_back(card(text::kClock, std::move(clock_rows)));
  cards.push_back(card(text::kDisplay, std::move(display_rows)));
  cards.push_back(card(text::kMap, std::move(map_rows)));
  cards.push_back(card(text::kSource, std::move(source_rows)));
  return ui::section_stack(std::move(cards));
}

}  // namespace panes::time_date
