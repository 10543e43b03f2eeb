#pragma once
// The parts a pane is made of, each the reading of one service or one file, and the one rule by
// which every part of every pane is read. A pane declares its parts when it is built
// (`PaneWidget::add_part`); from then on the pane base, not the pane:
//  - starts each part's reading at once, on a worker of the pane's work place;
//  - asks a part whose last reading failed, or whose service is absent, again 5 s after that
//    attempt ended, for as long as the pane is shown (an instance lives only while shown, and the
//    next one starts every part afresh);
//  - asks it at once at its Refresh, offered in the part's own card (`PaneWidget::part_line`);
//  - reads a part again once a change of the pane has ended since its reading began;
//  - runs one reading of a part at a time;
//  - asks a polling part (`PartSpec::every`) again each interval, counted from the end of its
//    last reading (a slow service is never asked back to back), while the pane is shown and no
//    change of the pane runs, read or not.
// A part whose `take` answers whether what the pane shows changed is quiet: its answer is taken
// between passes and the pane is drawn only when that answer, or what the part's line says,
// changed; the loop's ticks for it draw nothing (`PaneParts::settle`). A pane at rest over an
// unchanging service, or one that keeps failing the same way, draws no frame.
// Until a part has been read, what it would show is not known: the pane draws its controls as
// unknown (taking no press) and its lists as "Not read" (`PartState::read`), and the part's line
// names what could not be read and why.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pane_support/change_ledger.hpp"
#include "pane_support/part_service.hpp"
#include "pane_support/reread.hpp"
#include "zorv_ui/widget/types.hpp"

namespace settings_app {

class PaneWidget;
class WorkPlace;

// What the pane knows of one of its parts.
struct PartState {
  // Read at least once: what the pane draws of the part is a fact.
  bool read = false;
  // A reading runs (or the part's service is being asked).
  bool reading = false;
  // "<what> could not be read: <why>" while the last attempt failed; "<Service> is not available
  // on this device: <reason>" while the service it stands on is absent.
  std::optional<std::string> failure;
  // The why of that failure alone, for a pane that says it in its own words; none for an absent
  // service.
  std::optional<std::string> reason;
};

// How a part is declared.
struct PartSpec {
  // Names the part among the pane's, and its Refresh ("<id>.refresh").
  std::string id;
  // What the part is, to a person: "VPN profiles", "The firmware inventory".
  std::string what;
  // The part of the pane's service choice it stands on (`backend_choice::find_part`), when its
  // service is chosen at start; none for a file or a service read directly. While that service
  // is absent the part is not read, and the service is asked again by the same rule.
  struct Service {
    Pane pane;
    std::string part;
  };
  std::optional<Service> service;
  // Read again this often while the pane is shown, even when read: what another program or the
  // device itself changes at any time (levels, queues, a download's progress). None: read once.
  std::optional<std::chrono::milliseconds> every;
};

inline constexpr std::string_view kNotRead = "Not read";
inline constexpr std::string_view kPartChecking = "Checking\u2026";

// The parts of one pane instance. Only the interface thread touches them.
class PaneParts {
 public:
  using Clock = RereadRule::Clock;
  // Starts one reading of the part on the pane's work place; its finish calls `ended`.
  using Start = std::function<void(PaneWidget& pane, std::uint64_t attempt)>;

  // `quiet`: the part's readings end without asking the loop for a pass (see `settle`).
  void add(PartSpec spec, Start start, bool quiet = false);
  // The clock the pane's passes read (tests move their own); the steady clock by default.
  void set_clock(std::function<Clock::time_point()> clock) { m_clock = std::move(clock); }
  [[nodiscard]] Clock::time_point now() const { return m_clock ? m_clock() : Clock::now(); }
  [[nodiscard]] bool has(std::string_view id) const;
  [[nodiscard]] const PartState& state(std::string_view id) const;
  [[nodiscard]] const PartSpec& spec(std::string_view id) const;
  [[nodiscard]] std::vector<std::string> ids() const;

  // Asks the part again now, unless a reading of it runs.
  void refresh(std::string_view id);
  // Refresh of every part that is not read.
  void refresh_unread();
  // What the part shows was changed elsewhere (another program wrote its file): it is read again
  // now, or once the reading that runs has ended, since that one may have begun before the change.
  void read_again(std::string_view id);
  // What the part shows was read just now by other means (a change read it to judge its own end):
  // the changes ended until now do not ask for another reading of it.
  void read_elsewhere(std::string_view id, ChangeLedger::Mark mark);
  // The part polls every `every` from now on, or no longer with none (a download ended).
  void poll(std::string_view id, std::optional<std::chrono::milliseconds> every);

  // The pane's pass: asks each part whose time has come.
  void run(PaneWidget& pane, ChangeLedger& ledger, Clock::time_point now = Clock::now());
  // A reading of the part ended: `read` with no failure when it was taken, else `failure` (the
  // reason). `attempt` is what `Start` was given; an older attempt's end leaves a newer running.
  void ended(std::string_view id, std::uint64_t attempt, std::expected<void, std::string> outcome,
             ChangeLedger::Mark mark, Clock::time_point now = Clock::now());
  // A reading was judged stale (a change ran or ended meanwhile): asked again once none runs.
  void read_after_changes(std::string_view id, std::uint64_t attempt);

  // At a tick of the loop with no pass due: starts the quiet parts whose time has come. True when
  // the pane has quiet parts, which were looked at: what they bring is drawn only if it changed,
  // so the tick itself need not be drawn (a part that is not quiet keeps its own deadline, which
  // asks for the pass).
  bool settle(PaneWidget& pane, ChangeLedger& ledger, Clock::time_point now = Clock::now());

  // When a part falls due without input; none while nothing waits. While changes run no part
  // polls: their ends wake the loop. A quiet reading's end asks for no pass, so while one runs the
  // loop is to look again one interval on.
  [[nodiscard]] std::optional<zorv_ui::widget::Deadline> deadline(bool changes_run = false,
                                                                  Clock::time_point now = Clock::now()) const;

 private:
  struct Entry {
    PartSpec spec;
    Start start;
    PartState state;
    RereadRule rule{RereadRule::kAfter};
    std::optional<PartService> service;
    std::uint64_t attempt = 0;
    // The ledger's mark when the last reading began.
    ChangeLedger::Mark mark = 0;
    bool quiet = false;
    // When the last reading ended.
    std::optional<Clock::time_point> last_end;
    bool due = true;
    bool after_changes = false;
    // Asked again once the running reading ends.
    bool again = false;
  };
  Entry* find(std::string_view id);
  [[nodiscard]] const Entry* find(std::string_view id) const;
  void begin(Entry& entry, PaneWidget& pane, ChangeLedger& ledger);
  // Whether a polling part's interval has passed since its last reading ended.
  [[nodiscard]] static bool poll_due(const Entry& entry, Clock::time_point now);
  // Whether the part is to be asked now (the failure rule counts the attempt as started).
  [[nodiscard]] static bool falls_due(Entry& entry, const ChangeLedger& ledger, Clock::time_point now);

  std::vector<Entry> m_entries;
  std::function<Clock::time_point()> m_clock;
};

}  // namespace settings_app
