// What the Printers pane shows: the queues with their state and supplies, the driverless printers
// found nearby, the jobs and the scanners. Every button is a control button on the pane's
// document: its press sets its control and `sync` acts on it. What work under way or a failure
// has to say is drawn on lines kept for it (a row's own, a card's), so that nothing a person
// points at moves when it appears; a list whose reading failed keeps its last rows with why.
#include <algorithm>

#include <fmt/format.h>

#include "base/outside_text.hpp"
#include "base/text.hpp"
#include "lib/control_button.hpp"
#include "lib/ui_builders.hpp"
#include "panes/printers/printers_pane.hpp"
#include "pane_support/readings.hpp"
#include "pane_support/status_slot.hpp"
#include "zorv_ui/format/bytes.hpp"
#include "zorv_ui/widget/button.hpp"
#include "zorv_ui/widget/stack.hpp"

namespace panes::printers {

namespace w = zorv_ui::widget;

namespace {

namespace text {
constexpr std::string_view kPrinters = "Printers";
constexpr std::string_view kNearby = "Nearby";
constexpr std::string_view kActivity = "Current activity";
constexpr std::string_view kScanners = "Scanners";
constexpr std::string_view kRefresh = "Refresh";
constexpr std::string_view kRefreshing = "Refreshing\u2026";
constexpr std::string_view kFind = "Find printers";
constexpr std::string_view kSearching = "Searching\u2026";
constexpr std::string_view kChecking = "Checking\u2026";
constexpr std::string_view kNoQueues =
    "No configured printers. Use Find printers to discover secure driverless IPP devices on this network.";
constexpr std::string_view kLooking = "Looking for AirPrint/Mopria-compatible IPP printers\u2026";
constexpr std::string_view kOnlyDriverless =
    "Only driverless IPP printers are offered automatically; legacy drivers are never downloaded silently.";
constexpr std::string_view kNoJobs = "No active print jobs.";
constexpr std::string_view kNoScanners =
    "No SANE-compatible scanners found. Network eSCL/WSD scanners appear here through sane-airscan.";
constexpr std::string_view kJobs = "Jobs";
constexpr std::string_view kNearbyPrinters = "Nearby printers";
constexpr std::string_view kMakeDefault = "Make default";
constexpr std::string_view kPause = "Pause";
constexpr std::string_view kResume = "Resume";
constexpr std::string_view kRemove = "Remove\u2026";
constexpr std::string_view kRemoveConfirm = "Remove printer";
constexpr std::string_view kAdd = "Add";
constexpr std::string_view kAdded = "Added";
constexpr std::string_view kDriverless = "Driverless IPP";
constexpr std::string_view kCancel = "Cancel";
constexpr std::string_view kRetry = "Retry";
}  // namespace text

constexpr float kRowTitle = 13.0F;
constexpr float kRowLine = 11.0F;
// Wide enough for "Refreshing…" and "Find printers" alike.
constexpr float kHeaderButtonWidth = 120.0F;
constexpr float kHeaderButtonHeight = 32.0F;
// Pause and Resume take one width: the row is drawn at the value last asked as soon as it is
// pressed, and nothing beside the button moves under the pointer.
constexpr float kToggleButtonWidth = 96.0F;

// Ids of the lines kept for a card's or a row's news.
constexpr std::string_view kQueuesLineId = "settings.printers.queues.status";
constexpr std::string_view kNearbyLineId = "settings.printers.discover.status";
constexpr std::string_view kItemLineId = "settings.printers.outcome.{}.{}";

struct Badge {
  std::string_view label;
  std::uint8_t kind;
};

Badge queue_badge(printing::QueueState state) {
  switch (state) {
    case printing::QueueState::ready: return {"Ready", 0};
    case printing::QueueState::printing: return {"Printing", 0};
    case printing::QueueState::paused: return {"Paused", 2};
    case printing::QueueState::offline: return {"Offline", 2};
  }
  return {"Ready", 0};
}

std::string_view job_state_label(std::optional<printing::JobState> state) {
  if (!state) return "State not reported";
  constexpr std::array<std::string_view, 8> kLabels = {"Waiting",  "Held",   "Printing",  "Stopped",
                                                       "Canceled", "Failed", "Completed", "Unknown state"};
  return kLabels[std::min<std::size_t>(static_cast<std::size_t>(*state), kLabels.size() - 1)];
}

w::WidgetBox line(std::string content, float size) {
  return ui::styled_text(std::move(content), size, size >= kRowTitle ? ui::TextStyle::label : ui::TextStyle::body);
}


std::unique_ptr<w::Row> title_row(std::string title) {
  auto row = std::make_unique<w::Row>();
  row->gap_horizontal = ui::kStackGap;
  row->fill_width = true;
  row->push(line(std::move(title), kRowTitle));
  row->push(std::make_unique<w::Spacer>());
  return row;
}

w::WidgetBox item_column(ui::WidgetList parts) {
  auto col = ui::stack_column();
  col->gap_vertical = ui::kRowGap;
  for (auto& p : parts) col->push(std::move(p));
  return col;
}

// After a list's rows: why its last reading failed, else the empty list's text once it was read
// empty, else (never read yet) that it is being read.
template <class T>
void unread_or_empty(ui::WidgetList& rows, const settings_app::ReadState<std::vector<T>>& state,
                     const std::optional<std::string>& failure, std::string_view what, std::string_view empty) {
  if (failure) {
    rows.push_back(settings_app::unreadable_row(what, *failure));
  } else if (!state.known()) {
    rows.push_back(ui::text(std::string(text::kChecking)));
  } else if (state.last->empty()) {
    rows.push_back(ui::text(std::string(empty)));
  }
}

}  // namespace

std::vector<std::string> supply_texts(const std::vector<printing::Supply>& supplies) {
  std::vector<std::string> out;
  for (const auto& s : supplies) {
    out.push_back(s.level ? fmt::format("{} {}%", s.name, *s.level) : fmt::format("{} \u2014 level not reported", s.name));
  }
  return out;
}

namespace {

// The first of a service's state keywords that has words a person reads; empty when none has.
std::string first_state_words(const std::vector<std::string>& keywords) {
  for (const auto& keyword : keywords) {
    if (auto words = base::outside_text::readable(keyword, base::outside_text::Kind::keyword); !words.empty()) {
      return words;
    }
  }
  return {};
}

}  // namespace

std::string queue_status_line(const printing::PrintQueue& queue) {
  const std::string message = queue.message ? base::outside_text::readable(*queue.message) : std::string();
  const std::string state = message.empty() ? first_state_words(queue.state_texts) : message;
  if (state.empty()) {
    if (!queue.accepting_jobs) return "Not accepting new jobs";
    return queue.is_default ? "Default \u00b7 accepting jobs" : "Accepting jobs";
  }
  return fmt::format("{} \u00b7 {}", queue.is_default ? "Default" : "Configured", state);
}

std::string supplies_line(const printing::PrintQueue& queue) {
  if (queue.supplies) {
    if (queue.supplies->empty()) return "Supplies: none installed";
    return fmt::format("Supplies: {}", fmt::join(supply_texts(*queue.supplies), " \u00b7 "));
  }
  return queue.live_details ? "Supply levels not reported by this printer" : "Live IPP details unavailable";
}

std::string job_size_line(const printing::PrintJob& job) {
  // A part the service left empty is left out with its separator, not shown as a dangling "·".
  std::vector<std::string> parts;
  if (!job.leading.empty()) parts.push_back(job.leading);
  parts.push_back(zorv_ui::format::bytes_si(job.size_bytes));
  if (!job.trailing.empty()) parts.push_back(job.trailing);
  return fmt::format("{}", fmt::join(parts, " \u00b7 "));
}

std::string job_state_line(const printing::PrintJob& job) {
  std::string progress;
  if (!job.completed_impressions) {
    progress = "Page progress not reported";
  } else if (job.total_impressions && *job.total_impressions != 0) {
    progress = fmt::format("{} of {} impressions \u00b7 {}%", *job.completed_impressions, *job.total_impressions,
                           job.progress_percent().value_or(0));
  } else {
    progress = fmt::format("{} impressions completed", *job.completed_impressions);
  }
  const std::string_view label = job_state_label(job.state);
  const std::string words = first_state_words(job.state_texts);
  // A state word that only repeats the label says nothing more.
  const bool repeats = base::text::ascii_lower(words) == base::text::ascii_lower(label);
  std::string suffix = words.empty() || repeats ? "" : fmt::format(" \u00b7 {}", words);
  return fmt::format("{} \u00b7 {}{}", label, progress, suffix);
}

zorv_ui::widget::WidgetBox PrintersPane::control_button(std::string control_id, std::string_view label,
                                                        bool header) {
  // The widget id is the control id; a press sets that control in the pane's document, where
  // `sync` finds it as it finds a request's.
  auto button = std::make_unique<w::Button>(control_id, std::string(label));
  if (header) button->with_fixed_size(kHeaderButtonWidth, kHeaderButtonHeight);
  return ui::bind_control_button(std::move(button), [this, control_id] { press_control(control_id); });
}

zorv_ui::widget::WidgetBox PrintersPane::item_slot(const Item& item, std::string id) const {
  std::optional<settings_app::StatusLine> shown;
  if (item_asked(item)) {
    shown = settings_app::StatusLine::info(std::string(text::kChecking));
  } else if (auto failure = item_failure(item)) {
    shown = settings_app::StatusLine::error(std::move(*failure));
  }
  return settings_app::status_slot(shown, std::move(id));
}

zorv_ui::widget::WidgetBox PrintersPane::build_view() {
  ui::WidgetList cards;
  const auto item_line_id = [](std::string_view kind, std::string_view key) {
    return fmt::format(fmt::runtime(kItemLineId), kind, key);
  };

  // Printers
  ui::WidgetList queue_rows;
  // Kept whether it says something or not: the rows below never move for it.
  std::optional<settings_app::StatusLine> queues_line;
  if (const auto failure = queues_failure()) {
    queues_line = settings_app::StatusLine::error(settings_app::unreadable_text(text::kPrinters, *failure));
  } else if (!m_queues.known()) {
    queues_line = settings_app::StatusLine::info(std::string(text::kChecking));
  }
  queue_rows.push_back(settings_app::status_slot(queues_line, std::string(kQueuesLineId)));
  const auto& listed_queues = queues();
  const auto keys = queue_keys();
  for (std::size_t i = 0; i < listed_queues.size(); ++i) {
    const auto& q = listed_queues[i];
    auto row = title_row(q.name);
    const Badge badge = queue_badge(q.state);
    row->push(ui::badge_with_kind(std::string(badge.label), badge.kind));
    if (!q.is_default) row->push(control_button(queue_control_id(control::kDefault, keys[i]), text::kMakeDefault));
    // The button offers the opposite of the last value asked: a pause still running or waiting
    // its turn is drawn as asked.
    const bool paused = !asked_enabled(q.name).value_or(q.state != printing::QueueState::paused);
    auto toggle = std::make_unique<w::Button>(queue_control_id(control::kEnabled, keys[i]),
                                              std::string(paused ? text::kResume : text::kPause));
    toggle->with_fixed_size(kToggleButtonWidth, kHeaderButtonHeight);
    row->push(ui::bind_control_button(std::move(toggle), [this, id = queue_control_id(control::kEnabled, keys[i])] {
      press_control(id);
    }));
    if (m_pending_removal == q.name) {
      // The question's first stop removes nothing; like the removal, it takes no press the person
      // made before the question was shown.
      row->push(w::press_guarded(control_button(queue_control_id(control::kCancelRemove, keys[i]), text::kCancel)));
      row->push(w::press_guarded(control_button(confirm_remove_control_id(keys[i]), text::kRemoveConfirm)));
    } else {
      row->push(control_button(queue_control_id(control::kRemove, keys[i]), text::kRemove));
    }
    ui::WidgetList parts;
    parts.push_back(std::move(row));
    parts.push_back(line(queue_status_line(q), kRowLine));
    parts.push_back(line(supplies_line(q), kRowLine));
    parts.push_back(item_slot({Item::Kind::queue, q.name}, item_line_id("queue", keys[i])));
    queue_rows.push_back(item_column(std::move(parts)));
  }
  // Only a list that was read is empty; one that never was says so on its line above.
  if (m_queues.known() && !queues_failure() && listed_queues.empty()) {
    queue_rows.push_back(ui::text(std::string(text::kNoQueues)));
  }
  m_drawn_refreshing = refreshing();
  cards.push_back(ui::card(std::string(text::kPrinters),
                           control_button(std::string(control::kRefresh), m_drawn_refreshing ? text::kRefreshing : text::kRefresh, true),
                           ui::stack(std::move(queue_rows))));

  // Nearby
  ui::WidgetList add_rows;
  std::optional<settings_app::StatusLine> nearby_line;
  if (discovery_failure()) {
    nearby_line = settings_app::StatusLine::error(settings_app::unreadable_text(text::kNearbyPrinters, *discovery_failure()));
  }
  add_rows.push_back(settings_app::status_slot(nearby_line, std::string(kNearbyLineId)));
  const auto found_keys = discovered_keys();
  for (std::size_t i = 0; i < discovered().size(); ++i) {
    const auto& d = discovered()[i];
    auto row = title_row(d.name);
    // A printer a queue already prints to is added; a second press could only be refused.
    const bool added = std::ranges::any_of(listed_queues, [&](const printing::PrintQueue& q) {
      return !q.device_uri.empty() && q.device_uri == d.identifier;
    });
    if (added) {
      row->push(ui::badge_with_kind(std::string(text::kAdded), 0));
    } else {
      row->push(control_button(add_control_id(found_keys[i]), text::kAdd));
    }
    ui::WidgetList parts;
    parts.push_back(std::move(row));
    parts.push_back(line(d.model ? *d.model : std::string(text::kDriverless), kRowLine));
    parts.push_back(item_slot({Item::Kind::found, d.identifier}, item_line_id("found", found_keys[i])));
    add_rows.push_back(item_column(std::move(parts)));
  }
  if (discovered().empty()) {
    add_rows.push_back(ui::text(std::string(discovering() ? text::kLooking : text::kOnlyDriverless)));
  }
  cards.push_back(ui::card(std::string(text::kNearby),
                           control_button(std::string(control::kDiscover), discovering() ? text::kSearching : text::kFind, true),
                           ui::stack(std::move(add_rows))));

  // Current activity
  ui::WidgetList job_rows;
  const auto& listed_jobs = jobs();
  const auto jkeys = job_keys();
  for (std::size_t i = 0; i < listed_jobs.size(); ++i) {
    const auto& j = listed_jobs[i];
    auto row = title_row(fmt::format("{} \u2192 {}", j.id, j.queue));
    const auto state = j.state;
    const bool cancel = !state || *state == printing::JobState::waiting || *state == printing::JobState::held ||
                        *state == printing::JobState::printing || *state == printing::JobState::stopped;
    const bool retry = state && (*state == printing::JobState::stopped || *state == printing::JobState::canceled ||
                                 *state == printing::JobState::failed);
    if (retry) row->push(control_button(job_control_id(control::kRetry, jkeys[i]), text::kRetry));
    if (cancel) row->push(control_button(job_control_id(control::kCancel, jkeys[i]), text::kCancel));
    ui::WidgetList parts;
    parts.push_back(std::move(row));
    parts.push_back(line(job_size_line(j), kRowLine));
    parts.push_back(line(job_state_line(j), kRowLine));
    parts.push_back(item_slot({Item::Kind::job, j.id}, item_line_id("job", jkeys[i])));
    job_rows.push_back(item_column(std::move(parts)));
  }
  // A failed listing is not "no jobs": the last ones listed stay, with why they may be stale, on
  // the line the empty list's text takes. Only the Scanners card lies below, with no control.
  unread_or_empty(job_rows, m_jobs, jobs_failure(), text::kJobs, text::kNoJobs);
  cards.push_back(ui::card_plain(std::string(text::kActivity), ui::stack(std::move(job_rows))));

  // Scanners
  ui::WidgetList scanner_rows;
  for (const auto& s : scanners()) {
    ui::WidgetList parts;
    parts.push_back(line(s.title, kRowTitle));
    parts.push_back(line(s.detail, kRowLine));
    scanner_rows.push_back(item_column(std::move(parts)));
  }
  if (part(kScannersPart).failure) {
    // Why they could not be read, with the Refresh that asks again.
    scanner_rows.push_back(part_line(kScannersPart));
  } else {
    unread_or_empty(scanner_rows, m_scanners, scanners_failure(), text::kScanners, text::kNoScanners);
  }
  cards.push_back(ui::card_plain(std::string(text::kScanners), ui::stack(std::move(scanner_rows))));

  return ui::section_stack(std::move(cards));
}

}  // namespace panes::printers
