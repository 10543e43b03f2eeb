/*
 * Decides when each part of a pane is read and records how the reading ended. Requests such as
 * `refresh` and `read_again` mostly just set flags on an entry; `run` and `settle` later pick the
 * entries that are due and hand them to `begin`, which calls the part's `Start` with a new attempt
 * number. The end comes back through `ended` or `read_after_changes`, where that number tells the
 * current reading from an overtaken one.
 */
#include "pane_support/pane_parts.hpp"

#include <algorithm>

#include "pane_support/readings.hpp"

namespace settings_app {

// A new entry is due from the outset, so the first pass reads it. Ids should be unique, since
// `find` returns the first match. Adding can move the entries, so references from `state` or
// `spec` must not be held across it.
void PaneParts::add(PartSpec spec, Start start, bool quiet) {
  Entry entry{.spec = std::move(spec), .start = std::move(start), .quiet = quiet};
  if (entry.spec.service) entry.service.emplace(entry.spec.service->pane, entry.spec.service->part);
  m_entries.push_back(std::move(entry));
}

PaneParts::Entry* PaneParts::find(std::string_view id) {
  const auto it = std::ranges::find_if(m_entries, [&](const Entry& e) { return e.spec.id == id; });
  return it == m_entries.end() ? nullptr : &*it;
}

const PaneParts::Entry* PaneParts::find(std::string_view id) const {
  const auto it = std::ranges::find_if(m_entries, [&](const Entry& e) { return e.spec.id == id; });
  return it == m_entries.end() ? nullptr : &*it;
}

bool PaneParts::has(std::string_view id) const { return find(id) != nullptr; }

// An undeclared id gets a shared default state: not read, not reading, no failure.
const PartState& PaneParts::state(std::string_view id) const {
  static const PartState kUnknown;
  const Entry* entry = find(id);
  return entry != nullptr ? entry->state : kUnknown;
}

// Precondition: the part was declared; `has` tells.
const PartSpec& PaneParts::spec(std::string_view id) const { return find(id)->spec; }

std::vector<std::string> PaneParts::ids() const {
  std::vector<std::string> ids;
  ids.reserve(m_entries.size());
  for (const Entry& entry : m_entries) ids.push_back(entry.spec.id);
  return ids;
}

// With its service absent, the service is asked instead, and `run` makes the part due once it
// answers. A request during a reading is dropped; `read_again` is the call that remembers it.
void PaneParts::refresh(std::string_view id) {
  Entry* entry = find(id);
  if (entry == nullptr) return;
  if (entry->service && !entry->service->usable()) {
    entry->service->ask_now();
    return;
  }
  if (!entry->state.reading) entry->due = true;
}

void PaneParts::refresh_unread() {
  for (Entry& entry : m_entries) {
    if (!entry.state.read || entry.state.failure) refresh(entry.spec.id);
  }
}

void PaneParts::read_again(std::string_view id) {
  Entry* entry = find(id);
  if (entry == nullptr) return;
  if (entry->state.reading) {
    entry->again = true;
  } else {
    refresh(id);
  }
}

void PaneParts::read_elsewhere(std::string_view id, ChangeLedger::Mark mark) {
  Entry* entry = find(id);
  if (entry == nullptr || entry->state.reading) return;
  // The mark only moves forward: at 7, a late report of 5 changes nothing.
  entry->mark = std::max(entry->mark, mark);
}

void PaneParts::poll(std::string_view id, std::optional<std::chrono::milliseconds> every) {
  if (Entry* entry = find(id)) entry->spec.every = every;
}

// Flags are cleared and the mark taken before the reading starts, so a request or a change ending
// meanwhile still counts afterwards. The first attempt is number 1.
void PaneParts::begin(Entry& entry, PaneWidget& pane, ChangeLedger& ledger) {
  entry.due = false;
  entry.again = false;
  entry.after_changes = false;
  entry.state.reading = true;
  entry.mark = ledger.mark();
  entry.rule.started();
  entry.start(pane, ++entry.attempt);
}

void PaneParts::run(PaneWidget& pane, ChangeLedger& ledger, Clock::time_point now) {
  for (Entry& entry : m_entries) {
    if (entry.service) {
      // Taken before polling the service, so that the step from absent to usable can be noticed
      // below.
      const bool was_usable = entry.service->usable();
      (void)entry.service->poll(now);
      if (!entry.service->usable()) {
        // The service is asked again by its own rule; the part says why it is not read.
        entry.state.reading = entry.service->asking();
        entry.state.failure = entry.service->unavailable();
        entry.state.reason.reset();
        continue;
      }
      // The service answers now: the part is read at once.
      if (!was_usable) {
        // While the service was absent this flag mirrored its asking. Left set, it would make the
        // check below skip the part.
        entry.state.reading = false;
        entry.state.failure.reset();
        entry.state.reason.reset();
        entry.due = true;
      }
    }
    if (entry.state.reading) continue;
    // A reading judged stale while changes ran is owed once none runs; a part read before a
    // change ended is read again after it.
    if (ledger.idle() && (entry.after_changes || (entry.state.read && ledger.ended_since(entry.mark)))) entry.due = true;
    // Skipped when the part is already due, because `falls_due` can count an attempt as started.
    if (!entry.due && falls_due(entry, ledger, now)) entry.due = true;
    if (entry.due && (entry.after_changes ? ledger.idle() : true)) begin(entry, pane, ledger);
  }
}

bool PaneParts::poll_due(const Entry& entry, Clock::time_point now) {
  // With a 2 s interval and a reading that ended at 10 s, the next is due from 12 s. Without a
  // finished reading there is nothing to count from.
  return entry.spec.every && entry.last_end && !entry.state.reading && now >= *entry.last_end + *entry.spec.every;
}

bool PaneParts::falls_due(Entry& entry, const ChangeLedger& ledger, Clock::time_point now) {
  // While a change runs a reading would only be judged stale: polling waits for its end.
  if (ledger.idle() && poll_due(entry, now)) return true;
  return entry.rule.start_if_due(now);
}

bool PaneParts::settle(PaneWidget& pane, ChangeLedger& ledger, Clock::time_point now) {
  bool any = false;
  for (Entry& entry : m_entries) {
    // Parts standing on a service are left to `run`, which polls the service first.
    if (!entry.quiet || entry.service) continue;
    any = true;
    if (entry.state.reading || (entry.after_changes && !ledger.idle())) continue;
    if (entry.due || falls_due(entry, ledger, now)) begin(entry, pane, ledger);
  }
  return any;
}

// A late success from an older attempt still marks the part as read, but a late failure is
// ignored. Only the current attempt clears `reading` and feeds the retry rule: if 2 ends while 3
// runs, 3 stays running.
void PaneParts::ended(std::string_view id, std::uint64_t attempt, std::expected<void, std::string> outcome,
                      ChangeLedger::Mark /*mark*/, Clock::time_point now) {
  Entry* entry = find(id);
  if (entry == nullptr) return;
  const bool current = attempt == entry->attempt;
  if (outcome) {
    entry->state.read = true;
    entry->state.failure.reset();
    entry->state.reason.reset();
  } else if (current) {
    entry->state.failure = unreadable_text(entry->spec.what, outcome.error());
    entry->state.reason = outcome.error();
  }
  if (!current) return;
  entry->state.reading = false;
  entry->last_end = now;
  entry->rule.ended(outcome.has_value(), now);
  if (entry->again) entry->due = true;
}

// `read` and any earlier failure stay as they were; the part is owed a reading that `run` starts
// once the ledger is idle.
void PaneParts::read_after_changes(std::string_view id, std::uint64_t attempt) {
  Entry* entry = find(id);
  if (entry == nullptr || attempt != entry->attempt) return;
  entry->state.reading = false;
  entry->last_end = now();
  // Not a failure: the rule neither waits nor counts it.
  entry->rule.ended(true);
  entry->after_changes = true;
}

// Folds the retry, polling and service deadlines of all parts into the earliest one, or none when
// nothing waits.
std::optional<zorv_ui::widget::Deadline> PaneParts::deadline(bool changes_run, Clock::time_point now) const {
  using zorv_ui::widget::Deadline;
  std::optional<Deadline> first;
  for (const Entry& entry : m_entries) {
    first = earlier(first, entry.rule.deadline());
    if (entry.quiet && entry.state.reading && !entry.service) {
      first = earlier(first, Deadline::from(now + entry.spec.every.value_or(RereadRule::kAfter)));
    } else if (entry.spec.every && entry.last_end && !entry.state.reading && !changes_run) {
      first = earlier(first, Deadline::from(*entry.last_end + *entry.spec.every));
    }
    if (entry.service) first = earlier(first, entry.service->deadline());
  }
  return first;
}

}  // namespace settings_app
