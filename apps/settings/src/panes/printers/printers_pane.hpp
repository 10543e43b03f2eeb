#pragma once
// The Printers pane: print queues with their state and supplies, the jobs in them, scanners, and
// the driverless printers found on the network. Its state is loaded here (printers_state.cpp),
// its view is `build_view` (printers_view.cpp) and its controller is `sync`
// (printers_controller.cpp). Every button sets its control in the pane's document; a printer
// request of another program arrives through the operation-intent cell and is carried out by the
// queue name or job id it carries. Everything that talks to the print service runs in the pane's
// work place: a change ends, answers its request and leaves its line there whether or not the pane
// is still shown, and the next instance reads again.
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
#include <tuple>
#include <vector>

#include "collab_doc/document.hpp"
#include "os_actions/printing.hpp"
#include "records/printer_operation.hpp"
#include "panes/printers/printer_listing.hpp"
#include "pane_support/change_ledger.hpp"
#include "pane_support/operation_state.hpp"
#include "pane_support/pane_widget.hpp"
#include "pane_support/readings.hpp"
#include "pane_support/work_place.hpp"
#include "zorv_ui/wake/wake.hpp"

namespace panes::printers {

namespace printing = os_actions::printing;

inline constexpr std::chrono::seconds kRefreshInterval{3};
// The pane's parts, each read again every `kRefreshInterval` while the pane is shown: the queues
// with their jobs, and the scanners, whose search may take many seconds more.
inline constexpr std::string_view kListsPart = "printers.lists";
inline constexpr std::string_view kScannersPart = "printers.scanners";
// The pane's changes of the print service run one at a time, in the order asked: each is keyed by
// what it changes (a second press on the same thing replaces one still waiting), all in one lane.
inline constexpr std::string_view kChangeLane = "printers.change";

// Control ids of the pane's document.
namespace control {
inline constexpr std::string_view kRefresh = "settings.printers.refresh";
inline constexpr std::string_view kDiscover = "settings.printers.discover";
inline constexpr std::string_view kDefault = "default";
inline constexpr std::string_view kEnabled = "enabled";
inline constexpr std::string_view kRemove = "remove";
// Withdraws the question a queue's "Remove…" asked.
inline constexpr std::string_view kCancelRemove = "cancel_remove";
inline constexpr std::string_view kCancel = "cancel";
inline constexpr std::string_view kRetry = "retry";
}  // namespace control

// Texts a printer request ends with.
namespace outcome_text {
inline constexpr std::string_view kCompleted = "Printer operation completed.";
inline constexpr std::string_view kRefreshed = "Printer list refreshed.";
inline constexpr std::string_view kDiscovered = "Printer discovery finished.";
inline constexpr std::string_view kQueueGone = "printer queue is no longer available";
inline constexpr std::string_view kJobGone = "print job is no longer available";
// Added to a change the print service did not answer in time: it may act on it once it answers.
inline constexpr std::string_view kMayStillApply = "; the change may still be applied";
}  // namespace outcome_text

// ---- control ids ----

// ASCII letters lower-cased, digits kept, every other byte "_".
[[nodiscard]] char item_key_char(char c);
[[nodiscard]] std::string item_key(std::string_view text);
// The key of each text of a list, made unique: the first text with a key keeps it, later ones
// with the same key get "~2", "~3", … (no key has a "~"), so every item has controls of its own.
[[nodiscard]] std::vector<std::string> unique_item_keys(const std::vector<std::string>& texts);
// "settings.printers.<action>.<key>", "settings.printers.confirm_remove.<key>",
// "settings.printers.add.<key>" and "settings.printers.job.<action>.<key>" for an item's key as
// `unique_item_keys` gives it.
[[nodiscard]] std::string queue_control_id(std::string_view action, std::string_view key);
[[nodiscard]] std::string confirm_remove_control_id(std::string_view key);
[[nodiscard]] std::string add_control_id(std::string_view key);
[[nodiscard]] std::string job_control_id(std::string_view action, std::string_view key);

// ---- the printing backend ----

// The print service as the pane and its workers use it; shared with the worker threads.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::expected<std::vector<printing::PrintQueue>, std::string> queues() const = 0;
  virtual std::expected<std::vector<printing::PrintJob>, std::string> jobs() const = 0;
  virtual std::expected<std::vector<printing::DiscoveredPrinter>, std::string> discover_driverless() const = 0;
  virtual std::expected<std::vector<printing::Scanner>, std::string> scanners() const = 0;
  virtual std::expected<void, std::string> add_driverless(std::string_view identifier, std::string_view name) const = 0;
  virtual std::expected<void, std::string> set_default(std::string_view queue) const = 0;
  virtual std::expected<void, std::string> set_enabled(std::string_view queue, bool enabled) const = 0;
  virtual std::expected<void, std::string> remove_queue(std::string_view queue) const = 0;
  virtual std::expected<void, std::string> cancel_job(std::string_view id) const = 0;
  virtual std::expected<void, std::string> retry_job(std::string_view id) const = 0;
};

// Forwards to the process's printing service (`os_actions::printing`).
class PlatformBackend final : public Backend {
 public:
  std::expected<std::vector<printing::PrintQueue>, std::string> queues() const override;
  std::expected<std::vector<printing::PrintJob>, std::string> jobs() const override;
  std::expected<std::vector<printing::DiscoveredPrinter>, std::string> discover_driverless() const override;
  std::expected<std::vector<printing::Scanner>, std::string> scanners() const override;
  std::expected<void, std::string> add_driverless(std::string_view identifier, std::string_view name) const override;
  std::expected<void, std::string> set_default(std::string_view queue) const override;
  std::expected<void, std::string> set_enabled(std::string_view queue, bool enabled) const override;
  std::expected<void, std::string> remove_queue(std::string_view queue) const override;
  std::expected<void, std::string> cancel_job(std::string_view id) const override;
  std::expected<void, std::string> retry_job(std::string_view id) const override;
};

using QueuesResult = std::expected<std::vector<printing::PrintQueue>, std::string>;
using JobsResult = std::expected<std::vector<printing::PrintJob>, std::string>;
using ScannersResult = std::expected<std::vector<printing::Scanner>, std::string>;
// The lists as the pane shows them, each list's failure in place of it.
using StatusMessage = std::tuple<QueuesResult, JobsResult, ScannersResult>;
using DiscoveryMessage = std::expected<std::vector<printing::DiscoveredPrinter>, std::string>;
using OperationMessage = std::expected<void, std::string>;
// A change's outcome with the queues and jobs read right after it: the next request is judged on
// the state the change left, not on a listing from before it.
using ChangeMessage = std::tuple<OperationMessage, QueuesResult, JobsResult>;
// The queues and jobs alone: what a Refresh waits for, and what a request whose item the pane
// does not list is checked on. Scanners are slow to list and no request needs them.
using ListsMessage = std::tuple<QueuesResult, JobsResult>;

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// What the pane works through; tests hand in fakes and a clock of their own (the workers are the
// work place's: tests build the pane under a place with their own spawner).
struct Services {
  std::shared_ptr<const Backend> backend;
  // The pane's clock: its parts are read again an interval after their results arrived.
  Clock now;
  // Told the queues and jobs each status reading found, when both were read; the program's
  // catalogue and runner serve from what it is told.
  std::function<void(const std::vector<printing::PrintQueue>&, const std::vector<printing::PrintJob>&)> listed;
  // The queues and jobs the program read last, which a new pane draws until its own reading
  // ends; none when nothing was read yet (the pane then draws its lists as not read).
  std::function<std::optional<settings_app::printer_listing::Listing>()> cached;

  // The platform backend and the steady clock.
  [[nodiscard]] static Services real();
};

// One operation that changes the print service, as a press or a request asks for it.
struct Change {
  enum class Kind : std::uint8_t { add, set_default, set_enabled, remove_queue, cancel_job, retry_job };
  Kind kind = Kind::set_default;
  std::string target;  // identifier, queue name or job id
  std::string name;    // add: the advertised name
  bool enabled = false;
};

// The row a change acts on, and where its outcome is drawn.
struct Item {
  enum class Kind : std::uint8_t { queue, job, found };
  Kind kind = Kind::queue;
  std::string name;  // queue name, job id or found printer's identifier
  friend auto operator<=>(const Item&, const Item&) = default;
};
[[nodiscard]] Item item_of(const Change& change);
// "Could not pause: <error>" and the like, drawn in the row the change acted on.
[[nodiscard]] std::string failure_line(const Change& change, std::string_view error);
// The key a change runs under in the work place: a second press on the same thing replaces one
// still waiting its turn. A printer is made the default under one key: the last one asked is.
[[nodiscard]] std::string change_key(const Change& change);

// What the pane keeps in its work place between its instances: what its changes and searches left
// to say, drawn by whichever instance is shown.
struct Kept {
  // What the last change of each item left to say: its failure, kept in its row until the
  // person's next press or a Refresh, or until a current reading shows what it asked for in
  // effect after all (a pause that timed out, then read "Paused").
  std::map<Item, std::string> item_failures;
  // The change each of those failures is about.
  std::map<Item, Change> failed_changes;
  // The changes running or waiting their turn, by their key in the work place, each with the
  // number it was asked under (a newer one of the same key replaces one waiting).
  std::map<std::string, std::pair<Change, std::uint64_t>> asked;
  std::uint64_t next_asked = 0;
  // The printers the last search found, and why the last search failed.
  std::vector<printing::DiscoveredPrinter> discovered;
  std::optional<std::string> discovery_failure;
  // Drops the failures the queues as read now contradict: what the change asked for is in effect.
  void drop_contradicted_failures(const std::vector<printing::PrintQueue>& queues);
};

class PrintersPane final : public settings_app::PaneWidget {
 public:
  explicit PrintersPane(Services services);
  ~PrintersPane() override;

  // ---- Widget ----
  std::string_view widget_type_name() const override { return "settings::panes::printers::PrintersPane"; }
  std::string_view type_name() const override { return "PrintersPane"; }
  void sync(zorv_ui::widget::SyncContext& ctx) override;
  // Read again where it stands: the failures in its rows and the changes waiting their turn stay.
  bool reload_in_place() override {
    parts().read_again(kListsPart);
    parts().read_again(kScannersPart);
    return true;
  }
  bool take_structure_dirty() override { return take_structure_dirty_with_tree(); }

  // ---- application cells ----
  void attach_intent_cell(settings_app::IntentCell cell);
  void attach_status_cell(settings_app::StatusCell cell);
  [[nodiscard]] const settings_app::IntentCell& intent_cell() const { return m_intent; }
  [[nodiscard]] const settings_app::StatusCell& status_cell() const { return m_status; }

  // ---- workers ----
  // Reads the queues, jobs and scanners now, unless a reading of them runs (it answers a Refresh).
  void start_status_worker();
  // Starts a discovery unless one runs.
  void start_discovery();
  // Ends the request it was started for (none for a press, whose outcome the pane shows only),
  // draws a failure in the row of the change's item (a success clears it) and refreshes.
  void post_operation(const std::expected<void, std::string>& outcome, const std::optional<std::string>& request_key,
                      const std::optional<Change>& change = std::nullopt);

  // What a button press does: sets its control in the pane's document. A press is the person's
  // next step: the failures drawn in the rows have been seen, and go.
  void press_control(std::string_view control_id);

  // ---- what tests and the view read ----
  [[nodiscard]] collab_doc::Document& document() { return m_doc; }
  // The lists as last read; empty while never read (`*_known` tells the two apart).
  [[nodiscard]] const std::vector<printing::PrintQueue>& queues() const;
  [[nodiscard]] const std::vector<printing::PrintJob>& jobs() const;
  [[nodiscard]] const std::vector<printing::DiscoveredPrinter>& discovered() const { return kept().discovered; }
  [[nodiscard]] const std::vector<printing::Scanner>& scanners() const;
  [[nodiscard]] bool queues_known() const { return m_queues.known(); }
  [[nodiscard]] bool jobs_known() const { return m_jobs.known(); }
  [[nodiscard]] bool scanners_known() const { return m_scanners.known(); }
  // Why the last reading of each list failed (its part's, when that could not be read at all);
  // none when it succeeded.
  [[nodiscard]] std::optional<std::string> queues_failure() const { return failure_of(kListsPart, m_queues); }
  [[nodiscard]] std::optional<std::string> jobs_failure() const { return failure_of(kListsPart, m_jobs); }
  [[nodiscard]] std::optional<std::string> scanners_failure() const { return failure_of(kScannersPart, m_scanners); }
  // Why the last search for nearby printers failed; none when it succeeded.
  [[nodiscard]] const std::optional<std::string>& discovery_failure() const { return kept().discovery_failure; }
  // The failure drawn in an item's row; none when there is none.
  [[nodiscard]] std::optional<std::string> item_failure(const Item& item) const;
  // The item whose change runs.
  [[nodiscard]] std::optional<Item> changing_item() const;
  // Whether the queue was last asked to be enabled (resumed) or not, by a change that runs or waits
  // its turn; none when none was asked.
  [[nodiscard]] std::optional<bool> asked_enabled(std::string_view queue) const;
  // Whether `item` has a change running or waiting its turn.
  [[nodiscard]] bool item_asked(const Item& item) const;
  [[nodiscard]] const std::optional<std::string>& pending_removal() const { return m_pending_removal; }
  // A reading of the queues and jobs runs.
  [[nodiscard]] bool refreshing() const { return part(kListsPart).reading; }
  [[nodiscard]] bool reading_scanners() const { return part(kScannersPart).reading; }
  [[nodiscard]] bool discovering() const { return m_discovering; }
  // A change runs or waits its turn.
  [[nodiscard]] bool changing() const { return !kept().asked.empty(); }
  // The unique keys of the listed queues, jobs and found printers, in list order.
  [[nodiscard]] std::vector<std::string> queue_keys() const;
  [[nodiscard]] std::vector<std::string> job_keys() const;
  [[nodiscard]] std::vector<std::string> discovered_keys() const;

 protected:
  zorv_ui::widget::WidgetBox build_view() override;

 private:
  [[nodiscard]] Kept& kept() const { return work().kept<Kept>(); }
  template <class T>
  [[nodiscard]] std::optional<std::string> failure_of(std::string_view part_id,
                                                      const settings_app::ReadState<T>& state) const {
    if (const auto& reason = part(part_id).reason) return reason;
    return state.failure;
  }
  // A card's `header` button keeps one width whatever its label says, so that "Refreshing…"
  // moves nothing.
  zorv_ui::widget::WidgetBox control_button(std::string control_id, std::string_view label, bool header = false);
  // The line kept in an item's row: "Checking…" while its change runs, else its failure.
  [[nodiscard]] zorv_ui::widget::WidgetBox item_slot(const Item& item, std::string id) const;
  void take_intent();
  // Carries a request out by the name or id it carries; false when its queue or job is not listed.
  bool perform_request(const records::PrinterOperation& operation);
  // Performs a request, or keeps it as the pending one while a change runs. One whose item is not
  // listed waits for the next status result when `may_wait_for_listing`, else ends as gone.
  void start_request(const records::PrinterOperation& operation, bool may_wait_for_listing);
  // Takes a reading of the queues and jobs the ledger judged current: it ends a Refresh request
  // waiting for it, and a request waiting for a listing is judged on it. True when what the pane
  // draws changed.
  bool take_status(QueuesResult queues, JobsResult jobs);
  bool take_scanners(ScannersResult scanners);
  // The lists as the pane shows them, each list's failure in place of it when its last reading
  // failed: a periodic reading equal to it draws nothing.
  [[nodiscard]] StatusMessage shown_status() const;
  // The request waiting for a listing, judged on the queues and jobs now listed.
  void take_listing();
  // The queues and jobs could not be read at all: the requests waiting for them end so.
  void lists_unread(const std::string& reason);
  // Takes the queues and jobs a reading found when both were read, and tells the program's
  // listing; true when taken.
  bool take_lists(QueuesResult& queues, JobsResult& jobs);
  void run_controls(collab_doc::Document& doc);
  void start_change(Change change, std::optional<std::string> request_key);
  void take_discovery(DiscoveryMessage message);
  // A change runs or waits its turn: a request waits for it.
  [[nodiscard]] bool change_runs() const;
  // Ends the request of that key with this outcome while it runs; nothing for none.
  void end_request(const std::optional<std::string>& request_key, bool succeeded, std::string message);

  Services m_services;
  collab_doc::Document m_doc;
  bool m_discovering = false;
  // Each list's last good reading beside its last failure (the last good list stays drawn).
  settings_app::ReadState<std::vector<printing::PrintQueue>> m_queues;
  settings_app::ReadState<std::vector<printing::PrintJob>> m_jobs;
  settings_app::ReadState<std::vector<printing::Scanner>> m_scanners;
  std::optional<std::string> m_pending_removal;
  settings_app::StatusCell m_status;
  settings_app::IntentCell m_intent;
  // A request whose queue or job was not listed: it is judged on the listing read after it
  // arrived, the `m_listings_left`-th from now (a reading that ran already began before it).
  std::optional<records::PrinterOperation> m_awaiting_listing;
  int m_listings_left = 0;
  // The listing came for the request waiting for it: judged at the pass.
  bool m_listing_due = false;
  // A request that arrived while a change ran: it starts when that change has ended.
  std::optional<records::PrinterOperation> m_pending_request;
  // A Refresh or Discover request ends when its reading's result arrives. Each is published
  // under the key of the request that asked for it.
  std::optional<std::string> m_refresh_key;
  std::optional<std::string> m_discover_key;
  bool m_intent_attached = false;
  // The last drawing showed a reading of the queues and jobs under way ("Refreshing…"): the end
  // of that reading is drawn even when it found the lists as they were.
  bool m_drawn_refreshing = false;
};

// The pane as the pane factory builds it, from the platform services; its status worker runs.
[[nodiscard]] std::unique_ptr<PrintersPane> load_state();
[[nodiscard]] std::unique_ptr<PrintersPane> load_state_with(Services services);
std::unique_ptr<PrintersPane> attach_app_wake_slot(std::unique_ptr<PrintersPane> pane, settings_app::IntentCell intent);
std::unique_ptr<PrintersPane> attach_app_operation_slot(std::unique_ptr<PrintersPane> pane,
                                                        settings_app::StatusCell status);
[[nodiscard]] std::unique_ptr<PrintersPane> load_attached(settings_app::IntentCell intent,
                                                          settings_app::StatusCell status);

// ---- view texts shared with tests ----
[[nodiscard]] std::vector<std::string> supply_texts(const std::vector<printing::Supply>& supplies);
[[nodiscard]] std::string queue_status_line(const printing::PrintQueue& queue);
[[nodiscard]] std::string supplies_line(const printing::PrintQueue& queue);
[[nodiscard]] std::string job_size_line(const printing::PrintJob& job);
[[nodiscard]] std::string job_state_line(const printing::PrintJob& job);

}  // namespace panes::printers
