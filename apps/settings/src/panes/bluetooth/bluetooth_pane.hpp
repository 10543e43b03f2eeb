#pragma once
// The Bluetooth pane: adapter power and discovery, the devices the adapter knows, and pairing,
// connecting, trusting, renaming and forgetting them. Its state and loading are in
// bluetooth_state.cpp, its view is `build_view` (bluetooth_view.cpp) and its controller is `sync`
// (bluetooth_controller.cpp); its calls are started in bluetooth_calls.cpp. A Bluetooth request
// the runner hands over is carried out by `perform`, shown pane or not.
//
// The Bluetooth service may be slow or stop answering, so the pane never calls it on the UI
// thread: every call and reading runs on a worker of the pane's work place, which the root keeps
// for the whole run. The calls (power, discovery, a call on a device) run one at a time in the
// order asked, each with a reading after it; a pairing runs beside them. A call or pairing runs on
// to its end when the person opens another pane, answers the requests that waited on it, and says
// what it came to in the place's line, drawn by whichever instance is shown then; a press made
// while calls run waits its turn there. A press that needs no service (a device's details) acts at
// once.
//
// Every change is in the place's `settings_app::ChangeLedger` from before its worker starts until
// its result is taken, and every reading carries the mark taken when its worker began: a reading
// that began before a change ended is never taken, a new one is. A call's own reading after it is
// taken unless another change ended meanwhile. A refresh asked while a change runs is not read
// then: it says what runs, and the reading follows that change's end.
//
// The adapter and its devices are the pane's one part (`kDevicesPart`), read by the pane base's
// rule: until a reading succeeded the power switch claims no state, the buttons take no press and
// the list says it was not read; a failed reading is said in the part's own line, with its Refresh,
// and asked again while the pane is shown.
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
#include "pane_support/status_slot.hpp"
#include "pane_support/work_place.hpp"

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
// A device the pane does not know the name of.
inline constexpr std::string_view kUnnamedDevice = "Device";
// The id of the card's kept line.
inline constexpr std::string_view kStatusLineId = "bluetooth.status";
// The pane's part: the adapter and its devices, as one answer of the service gives them. Its line
// says "Bluetooth devices could not be read: <reason>", with the Refresh "bluetooth.devices.refresh".
inline constexpr std::string_view kDevicesPart = "bluetooth.devices";
inline constexpr std::string_view kDevicesWhat = "Bluetooth devices";
// The start of the answer to a refresh asked while a change runs.
inline constexpr std::string_view kRefreshRefusedStart = "Bluetooth devices not refreshed: ";
// While discovery is shown running, the pane reads the adapter again this long after its last
// reading: discovery ends by itself (its child's own time limit, or another program), and the
// button must stop offering to stop it.
inline constexpr std::chrono::seconds kDiscoveryRecheck{10};

// The work place's lanes: the calls run one at a time, in the order asked; one pairing at a time
// runs beside them.
inline constexpr std::string_view kCallLane = "bluetooth.call";
inline constexpr std::string_view kPairLane = "bluetooth.pair";
// The key a refresh request's reading runs under, in the call lane.
inline constexpr std::string_view kRefreshRequestKey = "bluetooth.refresh.request";
// The id of the card's progress line ("Checking…"), drawn in place of the kept line while it says
// something.
inline constexpr std::string_view kProgressLineId = "bluetooth.progress";

// The device a line says was left connected, or not: the line goes once a reading shows it
// otherwise.
struct LineClaim {
  std::string path;
  bool connected = false;
};

// What the pane keeps in its work place between its instances.
struct BluetoothKept {
  // The adapter and its devices as last read in this run: an instance built while a change runs,
  // whose own reading is taken only once the change has ended, draws these meanwhile.
  std::optional<BluezSnapshot> last;
  std::optional<LineClaim> claim;
  // The devices whose pairing runs or waits its turn, the running one first.
  std::vector<std::string> pairings;
};

// Names a device, by its path, in the texts of a request carried out while no instance may be
// shown; none when it is not known.
using DeviceNames = std::function<std::optional<std::string>(std::string_view path)>;

class BluetoothPane;

// Carries out a Bluetooth request in the pane's work place, whether or not the pane is shown: each
// is judged on a reading its call's worker takes first, never on what an instance read last, and
// answered with what that call came to. A request for the change that runs (the same pairing, the
// same call to the same end) waits on it and starts nothing; one that meets another call, or
// another pairing, is refused at once naming it, and a refresh is refused while any change runs.
// A request `status` does not show running is dropped.
void perform(const records::BluetoothOperation& operation, settings_app::WorkPlace& work,
             const settings_app::StatusCell& status, std::shared_ptr<const BluezBackend> backend,
             const DeviceNames& names);

class BluetoothPane final : public settings_app::PaneWidget {
 public:
  // A pane over `backend`, whose first reading starts at once on a worker of the pane's work place.
  explicit BluetoothPane(std::shared_ptr<const BluezBackend> backend);
  ~BluetoothPane() override;
  BluetoothPane(const BluetoothPane&) = delete;
  BluetoothPane& operator=(const BluetoothPane&) = delete;

  // ---- Widget ----
  std::string_view widget_type_name() const override { return "settings::panes::bluetooth::BluetoothPane"; }
  std::string_view type_name() const override { return "BluetoothPane"; }
  void sync(zorv_ui::widget::SyncContext& ctx) override;
  bool take_structure_dirty() override { return take_structure_dirty_own_first(); }
  [[nodiscard]] std::optional<zorv_ui::widget::Deadline> next_wake_deadline() const override;

  // ---- application cells ----
  // The requests the pane's work place answers are those `cell` shows running; the pane works on a
  // control document of its own.
  void with_operation_status_cell(settings_app::StatusCell cell);

  // ---- what tests and the view look at ----
  [[nodiscard]] const collab_doc::Document& document() const { return m_doc; }
  [[nodiscard]] collab_doc::Document& document() { return m_doc; }
  // The devices as last read; none before a reading succeeded.
  [[nodiscard]] const std::vector<BluetoothDevice>& devices() const;
  // The text of the card's line, if it says something.
  [[nodiscard]] std::optional<std::string> status_text() const;
  // The card's line: work under way, else what the pane did or could not do last.
  [[nodiscard]] std::optional<settings_app::StatusLine> status_line() const;
  [[nodiscard]] const std::optional<std::string>& expanded() const { return m_expanded; }
  [[nodiscard]] const std::optional<std::string>& forget_pending() const { return m_forget_pending; }
  // The device whose pairing runs, whichever instance or request started it.
  [[nodiscard]] std::optional<std::string> pairing() const;
  // Whether the adapter is powered as last read (no adapter: not powered); none before a reading
  // succeeded.
  [[nodiscard]] std::optional<bool> powered() const;
  [[nodiscard]] bool scanning() const { return m_scanning; }
  // "Bluetooth devices could not be read: <why>" while the latest reading failed.
  [[nodiscard]] const std::optional<std::string>& read_failure() const { return part(kDevicesPart).failure; }
  // The adapter was read, by this instance or an earlier one in this run: what the pane draws of
  // it is a fact.
  [[nodiscard]] bool read() const { return m_snapshot.has_value(); }
  // A call runs or waits its turn, or a reading runs; a pairing runs beside them.
  [[nodiscard]] bool busy() const;
  [[nodiscard]] const BluetoothDevice* find_device(std::string_view path) const;

  // Asks the part again now, on a worker; publishes nothing. A no-op while a reading runs (its
  // answer is read again when a change overtook it).
  void reload_devices();

 protected:
  zorv_ui::widget::WidgetBox build_view() override;

 private:
  friend void perform(const records::BluetoothOperation&, settings_app::WorkPlace&, const settings_app::StatusCell&,
                      std::shared_ptr<const BluezBackend>, const DeviceNames&);
  // What a call's finish is handed once its worker answered: the work place, and the shown
  // instance with its control document when there is one.
  struct CallEnd {
    settings_app::WorkPlace& place;
    BluetoothPane* pane;
    collab_doc::Document* doc;
  };
  using Finish = std::move_only_function<std::optional<settings_app::ChangeOutcome>(const CallResult&, CallEnd&)>;
  // A change made on the reading taken just before it.
  using Change = std::move_only_function<Done(const BluezBackend&, const BluezSnapshot& listed)>;
  // What a judged call does once its first reading answered: nothing when the reading shows the
  // asked state (or a reason to refuse), else the change.
  using Judge = std::move_only_function<std::expected<std::optional<Change>, std::string>(const BluezSnapshot&)>;
  using Job = std::move_only_function<CallResult(const BluezBackend&)>;

  // ---- calls, started in the work place (bluetooth_calls.cpp) ----
  // Runs `job` (a backend call and a reading after it) as the change `key` (named `words` to a
  // person) in the call lane; `finish` says what it came to, once the shown instance (if any) took
  // in its reading. With `progress`, the card says it meanwhile.
  static void start_call(settings_app::WorkPlace& work, std::shared_ptr<const BluezBackend> backend, std::string key,
                         std::string words, Job job, Finish finish, std::optional<std::string> progress);
  // Runs a reading, then `judge` on it, then the change it gives and a reading after that; a failed
  // first reading ends the call there, failed, without a second wait.
  static void start_judged_call(settings_app::WorkPlace& work, std::shared_ptr<const BluezBackend> backend,
                                std::string key, std::string words, Judge judge, Finish finish,
                                std::optional<std::string> progress);
  // A call on one device, judged on the reading its worker takes first: a device that reading does
  // not list is not called, and the call fails with `gone`.
  static void start_device_call(settings_app::WorkPlace& work, std::shared_ptr<const BluezBackend> backend,
                                std::string_view path, std::string_view word, std::string words, Change call,
                                Finish finish, std::optional<std::string> progress, std::string_view gone);
  // Starts the pairing of `path` (named `name`) in the pairing lane, or keeps it until the pairing
  // before it ended; `judged` (a request) first reads the devices, and a device gone is not paired.
  static void start_pairing(settings_app::WorkPlace& work, std::shared_ptr<const BluezBackend> backend,
                            const std::string& path, const std::string& name, bool judged);
  // The start of discovery, asked by the pane's button (`judged` false: started whatever was read)
  // or by a request (a discovery running already answers it).
  static void start_discovery(settings_app::WorkPlace& work, std::shared_ptr<const BluezBackend> backend,
                              bool judged);
  static void change_power(settings_app::WorkPlace& work, std::shared_ptr<const BluezBackend> backend, bool enabled);
  // Connects or disconnects a device, or forgets it; a device no longer listed fails with `gone`.
  static void start_connection(settings_app::WorkPlace& work, std::shared_ptr<const BluezBackend> backend,
                               const std::string& path, const std::string& name, bool connect, std::string_view gone);
  static void start_forget(settings_app::WorkPlace& work, std::shared_ptr<const BluezBackend> backend,
                           const std::string& path, const std::string& name, std::string_view gone);
  // The card's kept line: what the pane did, or, in the tone of a failure, what it could not do.
  static void say(settings_app::WorkPlace& work, std::string text);
  // Says how a device was left (`connected` or not); the line goes once a reading shows the device
  // otherwise.
  static void say_of_device(settings_app::WorkPlace& work, std::string text, std::string path, bool connected);
  static void say_failure(settings_app::WorkPlace& work, std::string text);
  // A reading this instance started, or a call's reading after its change, came back: taken unless
  // a change overtook it. `own_change` marks a call's reading, taken after its change.
  enum class Take : std::uint8_t { apply, read_again, drop };
  [[nodiscard]] Take judge_reading(settings_app::ChangeLedger::Mark mark, bool own_change);
  // A good reading, the part's or a call's: drawn, and the lines it shows wrong go.
  void take_snapshot(BluezSnapshot snapshot, collab_doc::Document& doc);
  // What the shown instance does with a call's result before its finish: takes the reading (unless
  // a change overtook it), and reads again when it was overtaken.
  void take_call(collab_doc::Document& doc, CallResult& result, settings_app::ChangeLedger::Mark mark, bool change);

  // ---- the pass (bluetooth_controller.cpp) ----
  void seed(collab_doc::Document& doc);
  // Writes every listed device's trust flag as read into its control, but for a flip not taken.
  void show_trust(collab_doc::Document& doc);
  void run_handlers(collab_doc::Document& doc);
  void set_discovery(collab_doc::Document& doc);
  void refresh(collab_doc::Document& doc);
  // Opens or closes a device's details: the service is not asked, so this acts while a call runs.
  void toggle_details(collab_doc::Document& doc);
  void device_action(collab_doc::Document& doc);
  void forget(const BluetoothDevice& device);
  [[nodiscard]] std::string name_of(std::string_view path) const;
  [[nodiscard]] zorv_ui::widget::WidgetBox device_row(const BluetoothDevice& device);

  collab_doc::Document m_doc;
  // The adapter and its devices as last read; none before they were read in this run.
  std::optional<BluezSnapshot> m_snapshot;
  std::optional<std::string> m_expanded;
  std::optional<std::string> m_forget_pending;
  // Each device's trust flag as the pane last wrote it into the device's control (a reading, or
  // a person's flip once taken): a control that differs holds a flip not taken yet.
  std::map<std::string, bool, std::less<>> m_trust_written;
  std::shared_ptr<const BluezBackend> m_backend;
  // The line the view was built with: one that changed since builds the view again.
  std::optional<settings_app::StatusLine> m_drawn_line;
  // Whether discovery runs: as last read, or as the pane's own start left it until the adapter's
  // flag follows.
  bool m_scanning = false;
  bool m_status_attached = false;
  bool m_seed_pending = true;
  // When the last reading was taken in (none before the first), on the loop's clock.
  std::optional<std::chrono::steady_clock::time_point> m_read_at;
  std::chrono::steady_clock::time_point m_pass_time = std::chrono::steady_clock::now();
};

// The pane over a backend, which it reads on a worker from its start.
[[nodiscard]] std::unique_ptr<BluetoothPane> load_pending(std::shared_ptr<const BluezBackend> backend);
// The pane over the process's Bluetooth service, read on a worker.
[[nodiscard]] std::unique_ptr<BluetoothPane> load();
// What the pane factory builds: the loaded pane attached to the application's status cell.
[[nodiscard]] std::unique_ptr<BluetoothPane> load_attached(settings_app::StatusCell status);

}  // namespace panes::bluetooth
