#pragma once
// The Bluetooth pane: adapter power and discovery, the devices the adapter knows, and pairing,
// connecting, trusting, renaming and forgetting them. Its state and loading are in
// bluetooth_state.cpp, its view is `build_view` (bluetooth_view.cpp) and its controller is `sync`
// (bluetooth_controller.cpp). A Bluetooth request comes back through the operation-intent cell;
// the pane performs it and publishes the outcome under the request's key.
//
// The Bluetooth service may be slow or stop answering, so the pane never calls it on the UI
// thread: each call runs on a worker (one at a time, pairing beside it) together with a fresh
// reading of the devices and the adapter, and the pane takes the result on the pass after the
// worker woke the loop. Meanwhile presses and requests that need the service wait, and the view
// says it is busy; a press that needs none (a device's details) acts at once.
//
// Every change (power, discovery, a call on a device, a pairing) starts through `PaneWork`, so it
// is in the pane's `settings_app::ChangeLedger` from before its worker starts until its result is
// taken, and every reading carries the mark taken when its worker began: a reading that began
// before a change ended is never taken, a new one is. A change's own reading after it is taken
// unless another change ended meanwhile. A pane built while an earlier pane's change still runs
// shares that ledger. A refresh asked while a change runs is not read then: it says what runs, and
// the reading follows that change's end.
//
// What the pane shows of the service is its last reading (`ReadState`): until one succeeded the
// power switch claims no state and no list is drawn, and a failed reading is said in the card's
// kept line. While the shown pane has no good reading it reads again by itself (`RereadRule`).
#include <expected>
#include <functional>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collab_doc/document.hpp"
#include "os_actions/bluez.hpp"
#include "records/bluetooth_operation.hpp"
#include "pane_support/change_ledger.hpp"
#include "pane_support/operation_state.hpp"
#include "pane_support/pane_widget.hpp"
#include "pane_support/pane_work.hpp"
#include "pane_support/readings.hpp"
#include "pane_support/reread.hpp"
#include "pane_support/status_slot.hpp"
#include "zorv_ui/wake/wake.hpp"

namespace panes::bluetooth {

using os_actions::bluez::BluetoothDevice;
using os_actions::bluez::BluezSnapshot;
using os_actions::bluez::DiscoveryStop;
using os_actions::bluez::PairResult;
using Done = std::expected<void, std::string>;

// The pane's way to the Bluetooth service. Const throughout: a backend keeps no state of the
// pane's, so the pairing worker and the pane may share one. A call on one device is checked
// against `listed`, the reading its worker took just before, and reads nothing itself.
class BluezBackend {
 public:
  virtual ~BluezBackend() = default;
  // The adapter's flags and the devices from one answer of the service: what a reading asks.
  virtual std::expected<BluezSnapshot, std::string> read() const = 0;
  virtual std::expected<std::vector<BluetoothDevice>, std::string> devices() const = 0;
  virtual std::expected<bool, std::string> is_powered() const = 0;
  virtual std::expected<bool, std::string> is_scanning() const = 0;
  virtual Done set_powered(bool enabled) const = 0;
  virtual Done start_scan() const = 0;
  // Stops only the discovery this program started.
  virtual std::expected<DiscoveryStop, std::string> stop_scan() const = 0;
  virtual std::expected<PairResult, std::string> pair(std::string_view path) const = 0;
  virtual Done cancel_pairing(const BluezSnapshot& listed, std::string_view path) const = 0;
  virtual Done connect(const BluezSnapshot& listed, std::string_view path) const = 0;
  virtual Done disconnect(const BluezSnapshot& listed, std::string_view path) const = 0;
  virtual Done set_trusted(const BluezSnapshot& listed, std::string_view path, bool trusted) const = 0;
  virtual Done set_alias(const BluezSnapshot& listed, std::string_view path, std::string_view alias) const = 0;
  virtual Done forget(const BluezSnapshot& listed, std::string_view path) const = 0;
};

// The process's Bluetooth service, whichever backend the program installed for it.
class SystemBluez final : public BluezBackend {
 public:
  std::expected<BluezSnapshot, std::string> read() const override;
  std::expected<std::vector<BluetoothDevice>, std::string> devices() const override;
  std::expected<bool, std::string> is_powered() const override;
  std::expected<bool, std::string> is_scanning() const override;
  Done set_powered(bool enabled) const override;
  Done start_scan() const override;
  std::expected<DiscoveryStop, std::string> stop_scan() const override;
  std::expected<PairResult, std::string> pair(std::string_view path) const override;
  Done cancel_pairing(const BluezSnapshot& listed, std::string_view path) const override;
  Done connect(const BluezSnapshot& listed, std::string_view path) const override;
  Done disconnect(const BluezSnapshot& listed, std::string_view path) const override;
  Done set_trusted(const BluezSnapshot& listed, std::string_view path, bool trusted) const override;
  Done set_alias(const BluezSnapshot& listed, std::string_view path, std::string_view alias) const override;
  Done forget(const BluezSnapshot& listed, std::string_view path) const override;
};

// Control ids of the pane's document.
namespace control {
inline constexpr std::string_view kEnabled = "bluetooth.enabled";
inline constexpr std::string_view kScan = "bluetooth.scan";
inline constexpr std::string_view kRefresh = "bluetooth.refresh";
}  // namespace control

// The per-device operation words.
namespace word {
inline constexpr std::string_view kPair = "pair";
inline constexpr std::string_view kCancel = "cancel";
inline constexpr std::string_view kConnect = "connect";
inline constexpr std::string_view kDisconnect = "disconnect";
inline constexpr std::string_view kDetails = "details";
inline constexpr std::string_view kTrusted = "trusted";
inline constexpr std::string_view kRename = "rename";
inline constexpr std::string_view kAlias = "alias";
inline constexpr std::string_view kForget = "forget";
}  // namespace word

// The part of the path after its last "/" (the whole path without one), "." made "_".
[[nodiscard]] std::string device_key(std::string_view path);
// "bluetooth.device.<key>.<word>".
[[nodiscard]] std::string device_control_id(std::string_view path, std::string_view word);

// What the service said about the adapter and its devices, read on a worker.
using BluetoothReading = std::expected<BluezSnapshot, std::string>;
// One backend call and the reading after it; a failure when the worker itself failed. A call
// judged on a reading taken first is `already` when that reading showed the asked state in
// effect (or, for a stop of discovery, when the program ran none): nothing was changed.
struct CallResult {
  Done done;
  BluetoothReading reading;
  bool already = false;
  // Set by the pane: the reading was taken in (no change overtook it).
  bool taken = false;
};
using CallMessage = std::expected<CallResult, std::string>;
using PairMessage = std::expected<PairResult, std::string>;

inline constexpr std::string_view kChecking = "Checking\u2026";
// The id of the card's kept line.
inline constexpr std::string_view kStatusLineId = "bluetooth.status";
// What a reading reads, in "Bluetooth devices could not be read: <reason>".
inline constexpr std::string_view kDevicesWhat = "Bluetooth devices";
// The start of the answer to a refresh asked while a change runs.
inline constexpr std::string_view kRefreshRefusedStart = "Bluetooth devices not refreshed: ";
// While discovery is shown running, the pane reads the adapter again this long after its last
// reading: discovery ends by itself (its child's own time limit, or another program), and the
// button must stop offering to stop it.
inline constexpr std::chrono::seconds kDiscoveryRecheck{10};

class BluetoothPane final : public settings_app::PaneWidget {
 public:
  // A pane over what `first` read of the service; with none, it reads the service on its first
  // pass, on a worker, showing "Checking…" meanwhile.
  BluetoothPane(std::shared_ptr<const BluezBackend> backend, std::optional<BluetoothReading> first);
  ~BluetoothPane() override = default;
  BluetoothPane(const BluetoothPane&) = delete;
  BluetoothPane& operator=(const BluetoothPane&) = delete;

  // ---- Widget ----
  std::string_view widget_type_name() const override { return "settings::panes::bluetooth::BluetoothPane"; }
  std::string_view type_name() const override { return "BluetoothPane"; }
  void sync(zorv_ui::widget::SyncContext& ctx) override;
  bool take_structure_dirty() override { return take_structure_dirty_own_first(); }
  std::optional<std::chrono::milliseconds> hand_over(std::string_view running_key,
                                                     const settings_app::StatusCell& status) override;
  std::optional<std::chrono::milliseconds> hand_over_changes(const settings_app::StatusCell& status) override;
  [[nodiscard]] bool changes_running() const override { return m_work.changing(); }
  void continue_handed() override;
  [[nodiscard]] std::optional<zorv_ui::widget::Deadline> next_wake_deadline() const override;
  // The pane's status text: "Pairing …" while a pairing runs, its outcome once it ended.
  [[nodiscard]] std::optional<std::string> handed_work_line() const override { return status_text(); }
  [[nodiscard]] bool handed_work_failed() const override {
    return m_line && m_line->tone == settings_app::StatusTone::error;
  }

  // ---- application cells ----
  void with_operation_intent_cell(settings_app::IntentCell cell);
  void with_operation_status_cell(settings_app::StatusCell cell);

  // ---- what tests and the view look at ----
  [[nodiscard]] const collab_doc::Document& document() const { return m_doc; }
  [[nodiscard]] collab_doc::Document& document() { return m_doc; }
  // The devices as last read; none before a reading succeeded.
  [[nodiscard]] const std::vector<BluetoothDevice>& devices() const;
  // The text of the card's kept line, if it holds one.
  [[nodiscard]] std::optional<std::string> status_text() const;
  [[nodiscard]] const std::optional<settings_app::StatusLine>& status_line() const { return m_line; }
  [[nodiscard]] const std::optional<std::string>& expanded() const { return m_expanded; }
  [[nodiscard]] const std::optional<std::string>& forget_pending() const { return m_forget_pending; }
  [[nodiscard]] const std::optional<std::string>& pairing() const { return m_pairing; }
  // Whether the adapter is powered as last read (no adapter: not powered); none before a reading
  // succeeded.
  [[nodiscard]] std::optional<bool> powered() const;
  [[nodiscard]] bool scanning() const { return m_scanning; }
  // Why the latest reading failed, if it did.
  [[nodiscard]] const std::optional<std::string>& read_failure() const { return m_read.failure; }
  // A backend call (or a reading) is running on its worker; a pairing runs beside it.
  [[nodiscard]] bool busy() const { return m_call.has_value(); }

  // Publishes the outcome under the operation's key, only while that key runs.
  void publish_operation_status(const records::BluetoothOperation& operation, bool succeeded, std::string message);
  // Re-reads the devices and the adapter's flags on a worker; publishes nothing. A no-op while
  // another call runs (that call reads them afterwards, and again if its reading is stale), and
  // once the pane was handed over (it shows nothing any more).
  void reload_devices();

 protected:
  zorv_ui::widget::WidgetBox build_view() override;

 private:
  using Finish = std::move_only_function<void(collab_doc::Document&, const CallResult&)>;
  // A change made on the reading taken just before it.
  using Change = std::move_only_function<Done(const BluezBackend&, const BluezSnapshot& listed)>;
  // What a judged call does once its first reading answered: nothing when the reading shows the
  // asked state (or a reason to refuse), else the change.
  using Judge = std::move_only_function<std::expected<std::optional<Change>, std::string>(const BluezSnapshot&)>;
  // What the pane keeps of the one call (or reading) running on its worker.
  struct RunningCall {
    Finish finish;
    std::optional<settings_app::StatusLine> line_before;
    std::optional<std::string> loading_text;
    // The ledger's mark just before the worker began, and the change it holds there, if any.
    settings_app::ChangeLedger::Mark mark = 0;
    std::optional<std::string> change;
    // Set when the call was answered without a worker (its change already ran elsewhere): the
    // answer, taken on the next pass, with nothing read.
    std::optional<CallMessage> answered;
  };
  // Runs `call` and a reading on a worker; `finish` runs on the UI thread with the result, after
  // the reading was taken in. With `loading_text` the status line shows it meanwhile. A `change`
  // (named `words` to a person) is in the ledger while the worker runs; a reading alone names none.
  void start_call(std::optional<std::string> loading_text, std::optional<std::string> change, std::string words,
                  std::move_only_function<Done(const BluezBackend&)> call, Finish finish);
  // Runs a reading on a worker, then `judge` on it, then the change it gives and a reading after
  // that; a failed first reading ends the call there, failed, without a second wait.
  void start_judged_call(std::optional<std::string> loading_text, std::string change, std::string words, Judge judge,
                         Finish finish);
  // A call on one device, judged on the reading its worker takes first: a device that reading
  // does not list is not called. On a service that hangs the call fails at that reading.
  void start_device_call(std::optional<std::string> loading_text, std::string_view path, std::string_view word,
                         std::string words, Change call, Finish finish);
  void start_worker(std::optional<std::string> loading_text, std::optional<std::string> change, std::string words,
                    std::move_only_function<CallResult(const BluezBackend&)> job, Finish finish);
  // Power and discovery requests: judged on a reading taken after they arrived.
  void change_power(collab_doc::Document& doc, bool enabled);
  void start_discovery(collab_doc::Document& doc);
  // A start of discovery came back, asked by a request or by the pane's button.
  void discovery_start_ended(const CallResult& result);
  void take_call_result(collab_doc::Document& doc, CallMessage message);
  enum class Take : std::uint8_t { apply, read_again, drop };
  // Says what becomes of the reading a call took (its change has ended in the ledger already).
  Take judge_reading(const RunningCall& running);
  void take_reading(const BluetoothReading& reading);
  // The pairing's end: its texts and outcome, then a reading. The outcome is what a request that
  // waited on the pairing is answered with.
  settings_app::ChangeOutcome take_pair_result(const std::string& path, const PairMessage& result);
  void seed(collab_doc::Document& doc);
  // Writes every listed device's trust flag as read into its control, but for a flip not taken.
  void show_trust(collab_doc::Document& doc);
  // Whether the request in the intent cell is taken on this pass.
  [[nodiscard]] bool takes_intent_now() const;
  void perform_intent(collab_doc::Document& doc, const records::BluetoothOperation& operation);
  void run_handlers(collab_doc::Document& doc);
  void set_powered(collab_doc::Document& doc);
  void set_discovery(collab_doc::Document& doc);
  void refresh(collab_doc::Document& doc);
  // Opens or closes a device's details: the service is not asked, so this acts while a call runs.
  void toggle_details(collab_doc::Document& doc);
  void device_action(collab_doc::Document& doc);
  // False, starting nothing, while a pairing of the device runs elsewhere (an earlier pane).
  bool start_pairing(const BluetoothDevice& device);
  void forget(collab_doc::Document& doc, const BluetoothDevice& device);
  // The card's kept line: what the pane did, or, in the tone of a failure, what it could not do.
  void say(std::string text);
  // Says how a device was left (`connected` or not); the line goes once a reading shows the device
  // otherwise.
  void say_of_device(std::string text, std::string path, bool connected);
  void say_failure(std::string text);
  [[nodiscard]] const BluetoothDevice* find_device(std::string_view path) const;
  [[nodiscard]] std::string name_of(std::string_view path) const;
  [[nodiscard]] zorv_ui::widget::WidgetBox device_row(const BluetoothDevice& device);

  collab_doc::Document m_doc;
  std::optional<RunningCall> m_call;
  // The adapter and its devices as last read, and why the latest reading failed.
  settings_app::ReadState<BluezSnapshot> m_read;
  std::optional<settings_app::StatusLine> m_line;
  // The device and the connection state the line says it was left in, when it says so.
  struct LineClaim {
    std::string path;
    bool connected = false;
  };
  std::optional<LineClaim> m_line_claim;
  std::optional<std::string> m_expanded;
  std::optional<std::string> m_forget_pending;
  std::optional<std::string> m_pairing;
  // Each device's trust flag as the pane last wrote it into the device's control (a reading, or
  // a person's flip once taken): a control that differs holds a flip not taken yet.
  std::map<std::string, bool, std::less<>> m_trust_written;
  std::shared_ptr<const BluezBackend> m_backend;
  // Its ledger is shared with an earlier pane whose handed-over change still runs.
  settings_app::PaneWork<collab_doc::Document&> m_work{settings_app::ChangeLedger::of_pane("bluetooth"), this};
  // A pane whose reading failed reads again by itself while it is shown.
  settings_app::RereadRule m_reread;
  // The loop the pane's work wakes once its result is in.
  zorv_ui::wake::WakeHandle m_wake = zorv_ui::wake::WakeHandle::create();
  settings_app::StatusCell m_status;
  settings_app::IntentCell m_intent;
  // Whether discovery runs: as last read, or as the pane's own start left it until the adapter's
  // flag follows.
  bool m_scanning = false;
  bool m_intent_attached = false;
  bool m_status_attached = false;
  bool m_seed_pending = true;
  bool m_first_reading = false;
  // Handed over to the root: its work runs on, but nothing it reads is shown.
  bool m_handed = false;
  // The key of the request taken from the intent cell last; its work is a pairing or a call.
  std::optional<std::string> m_taken_key;
  // When the last reading was taken in (none before the first), on the loop's clock.
  std::optional<std::chrono::steady_clock::time_point> m_read_at;
  std::chrono::steady_clock::time_point m_pass_time = std::chrono::steady_clock::now();
};

// The pane over a backend and what it reads of it now, on the calling thread (a failure leaves
// the pane unread, and it reads again once shown); for tests and pictures.
[[nodiscard]] std::unique_ptr<BluetoothPane> load_with(std::shared_ptr<const BluezBackend> backend);
// The pane over a backend that it reads on a worker once it runs.
[[nodiscard]] std::unique_ptr<BluetoothPane> load_pending(std::shared_ptr<const BluezBackend> backend);
// The pane over the process's Bluetooth service, read on a worker.
[[nodiscard]] std::unique_ptr<BluetoothPane> load();
// What the pane factory builds: the loaded pane attached to the application's two cells.
[[nodiscard]] std::unique_ptr<BluetoothPane> load_attached(settings_app::IntentCell intent,
                                                           settings_app::StatusCell status);

}  // namespace panes::bluetooth
