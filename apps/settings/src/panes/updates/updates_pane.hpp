#pragma once
// The Updates pane: the running system image, a staged update, the previous image, the update
// service's recent journal, rollback protection and release notes; the update check and the
// restart into a staged update, the rollback with its review, automatic updates, the download
// schedule and the metered-network policy; device firmware with refresh and a live install.
//
// State, loading and the preference saves: updates_state.cpp; controller (`sync`) and the
// handlers of the settings, the restart and the rollback: updates_controller.cpp; the check, the
// firmware refresh and the installation: updates_workers.cpp; view: updates_view.cpp. Every
// control is bound to the catalogue's Updates action; a request comes back through the
// operation-intent cell.
//
// Nothing that waits on the system runs on the UI thread, and nothing the pane starts is the
// instance's own: loading and the lists read again are readings of the pane's work place; the
// check, the firmware refresh, the installation, the commands of the settings, restart and
// rollback and the preference saves are its changes. A request waits on the change it started and
// is answered by the work place with what it came to, whether or not an instance is shown by then;
// the message card and the installation's progress are kept there too (`UpdatesKept`), so the
// next instance draws how a change ended.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "collab_doc/document.hpp"
#include "os_actions/firmware.hpp"
#include "panes/updates/update_backend.hpp"
#include "records/local_settings.hpp"
#include "records/update_operation.hpp"
#include "pane_support/operation_state.hpp"
#include "pane_support/pane_widget.hpp"
#include "pane_support/part_service.hpp"
#include "pane_support/status_slot.hpp"
#include "pane_support/work_place.hpp"
#include "pane_support/workers.hpp"
#include "zorv_ui/wake/wake.hpp"

namespace panes::updates {

using records::UpdateOperation;
using settings_app::UpdatePrefs;

// Control ids of the pane's document.
namespace control {
inline constexpr std::string_view kCheck = "updates.check";
inline constexpr std::string_view kRestart = "updates.restart";
inline constexpr std::string_view kRollback = "updates.rollback";
inline constexpr std::string_view kRollbackConfirm = "updates.rollback.confirm";
inline constexpr std::string_view kFirmwareRefresh = "updates.firmware.refresh";
inline constexpr std::string_view kFirmwareInstall = "updates.firmware.install";
inline constexpr std::string_view kAuto = "updates.auto";
inline constexpr std::string_view kSchedule = "updates.schedule";
inline constexpr std::string_view kMetered = "updates.metered";
}  // namespace control

// Ask an absent update or firmware service again.
inline constexpr std::string_view kSystemRefreshId = "settings.updates.service.refresh";
inline constexpr std::string_view kFirmwareServiceRefreshId = "settings.updates.firmware.service.refresh";
// The part of the pane that is the firmware inventory as the firmware service has it; its Refresh
// is `kFirmwareServiceRefreshId`, and reads the inventory (or asks an absent service again).
inline constexpr std::string_view kFirmwarePart = "settings.updates.firmware.service";
// The part that is the operating system's updates as bootc and systemd have them; its Refresh is
// `kSystemRefreshId`, and reads them again (or asks an absent service again).
inline constexpr std::string_view kSystemPart = "settings.updates.service";
// The part that is the pane's preference record in the local settings document.
inline constexpr std::string_view kPrefsPart = "settings.updates.preferences";

// Texts shown while something runs.
inline constexpr std::string_view kChecking = "Checking\u2026";
inline constexpr std::string_view kRollingBack = "Rolling back to the previous image\u2026";
inline constexpr std::string_view kApplyingSettings = "Applying the update settings\u2026";
inline constexpr std::string_view kRestarting = "Restarting into the staged update\u2026";

using FirmwareUpdates = std::expected<std::vector<os_actions::firmware::FirmwareUpdate>, std::string>;
using FirmwareHistory = std::expected<std::vector<os_actions::firmware::FirmwareHistoryEntry>, std::string>;

// The firmware installation as the pane shows it.
struct InstallIdle {
  friend bool operator==(const InstallIdle&, const InstallIdle&) = default;
};
struct InstallRunning {
  std::string text;
  std::uint8_t percent = 0;
  friend bool operator==(const InstallRunning&, const InstallRunning&) = default;
};
struct InstallDone {
  bool restart_required = false;
  friend bool operator==(const InstallDone&, const InstallDone&) = default;
};
using InstallState = std::variant<InstallIdle, InstallRunning, InstallDone>;

// The installation as it goes: its job writes each step from its worker, the instance shown reads
// it at its pass (the job wakes the loop after each step).
class InstallTrack {
 public:
  void set(InstallState state) {
    const std::lock_guard lock(m_mutex);
    m_state = std::move(state);
    ++m_steps;
  }
  // A step of the running installation: the percentage shown never goes down, and 0 is a phase
  // that does not know its share.
  void progress(std::string text, std::uint8_t percent) {
    const std::lock_guard lock(m_mutex);
    const auto* running = std::get_if<InstallRunning>(&m_state);
    const std::uint8_t previous = running != nullptr ? running->percent : 0;
    m_state = InstallRunning{std::move(text), percent == 0 || percent < previous ? previous : percent};
    ++m_steps;
  }
  [[nodiscard]] std::pair<InstallState, std::uint64_t> read() const {
    const std::lock_guard lock(m_mutex);
    return {m_state, m_steps};
  }

 private:
  mutable std::mutex m_mutex;
  InstallState m_state = InstallIdle{};
  std::uint64_t m_steps = 0;
};

// The last outcome worth showing; a failure or a success or notice text, which the view titles
// differently.
struct StatusMessage {
  std::string text;
  bool failure = true;
  friend bool operator==(const StatusMessage&, const StatusMessage&) = default;
};

// What loading reads from the system.
struct LoadReading {
  OsReleaseStatus os_release;
  TimerState timer = TimerState::unknown;
  std::optional<std::string> rollback;
  UpdateServiceStatus service;
  std::optional<std::string> schedule;
  std::optional<bool> metered;
};
using LoadMessage = std::expected<LoadReading, std::string>;

using CheckMessage = settings_app::workers::UpdateCheckResult<OsReleaseStatus, UpdateServiceStatus>;
using RefreshMessage = std::expected<FirmwareInventory, std::string>;
// How an installation ended: its last event, none when the service ended without one, or why it
// could not start.
using InstallEnd = std::expected<std::optional<os_actions::firmware::InstallEvent>, std::string>;

// The ends of the commands that change the system, each with what was read back afterwards.
struct TimerChanged {
  bool selected = false;
  Change result;
  TimerState after = TimerState::unknown;
};
struct ScheduleChanged {
  std::string selected;
  Change result;
  std::optional<std::string> after;
};
struct MeteredChanged {
  bool selected = false;
  Change result;
  std::optional<bool> after;
};
struct RolledBack {
  Change result;
  // The previous image read back once the rollback was made; not read, it is left to the part.
  RollbackReading rollback_after = std::optional<std::string>();
};
struct Restarted {
  Change result;
};
using ChangeMessage = std::variant<TimerChanged, ScheduleChanged, MeteredChanged, RolledBack, Restarted>;

// What outlives the pane's instances, kept in its work place.
struct UpdatesKept {
  // The message card: how the last change ended, drawn by whichever instance is shown.
  std::optional<StatusMessage> message;
  std::shared_ptr<InstallTrack> install = std::make_shared<InstallTrack>();
  // The restart's answer, repeated to a later restart request instead of asking again.
  std::optional<std::pair<bool, std::string>> restart_outcome;
};

// Everything the pane reads and changes. The backends and callables are shared with the workers.
struct UpdatesServices {
  std::shared_ptr<const UpdateBackend> backend;
  std::shared_ptr<const RebootBackend> reboot;
  std::function<OsReleaseStatus()> read_os_release;
  std::function<UpdateServiceStatus(const std::optional<std::string>&)> probe_update_service_status;
  // Called on the check's worker: it may ask the time service.
  std::function<std::string()> current_timestamp_text;
  std::function<FirmwareUpdates()> firmware_updates;
  std::function<FirmwareHistory()> firmware_history;
  // Installs the updates on the calling thread (a worker of the pane's work place), handing each
  // event to `emit` as it happens; refused at once when it cannot start.
  std::function<std::expected<void, std::string>(const std::vector<os_actions::firmware::FirmwareUpdate>&,
                                                 const os_actions::firmware::InstallEmit&)>
      install_firmware;
  std::function<settings_app::LocalSettings()> load_settings;
  // Saves what `change` changes of the preference record, and nothing else, into the local
  // settings document as it is now.
  using PrefsChange = std::function<void(UpdatePrefs&)>;
  std::function<std::expected<void, std::string>(const PrefsChange&)> save_prefs;
  // Where the preference saves run: each waits for the settings document's lock, which another
  // program may hold. The document's writer in the program; empty: on the spot.
  settings_app::workers::Spawner save_spawn;

  // The installed update host, the process's firmware service and the local settings document.
  [[nodiscard]] static UpdatesServices system();
};

// The words of a save a request's outcome waits for: `done` once saved, else "<done>; <unsaved>
// could not be saved: <reason>" (the change itself was made), which is also the message card.
struct SavedWords {
  std::string done;
  std::string_view unsaved;
};

// Saves what `change` changes of the preference record, as the change `key` of the work place on
// the settings document's writer, in its turn with every other change of that document. With
// `words`, called from the finish of the change whose end is saved: the requests that waited on
// that change wait on the save and are answered once it ended; true when they were passed on.
bool save_prefs(settings_app::WorkPlace& place, const UpdatesServices& services, std::string_view key,
                UpdatesServices::PrefsChange change, std::optional<SavedWords> words);

class UpdatesPane final : public settings_app::PaneWidget {
 public:
  explicit UpdatesPane(UpdatesServices services);
  // The message card and a finished installation this instance drew are said once: the next
  // instance starts without them.
  ~UpdatesPane() override;
  UpdatesPane(const UpdatesPane&) = delete;
  UpdatesPane& operator=(const UpdatesPane&) = delete;

  // The pane factory's loader, over the installed backends.
  [[nodiscard]] static std::unique_ptr<UpdatesPane> load();
  // The same over the given backends, callables and settings (tests use the simulated host or fakes).
  [[nodiscard]] static std::unique_ptr<UpdatesPane> load_with(UpdatesServices services);
  // The pane factory's attach steps: the application's cells replace the pane's own.
  [[nodiscard]] static std::unique_ptr<UpdatesPane> with_operation_intent_cell(std::unique_ptr<UpdatesPane> pane,
                                                                               settings_app::IntentCell cell);
  [[nodiscard]] static std::unique_ptr<UpdatesPane> with_operation_status_cell(std::unique_ptr<UpdatesPane> pane,
                                                                               settings_app::StatusCell cell);

  // ---- Widget ----
  std::string_view widget_type_name() const override { return "settings::panes::updates::UpdatesPane"; }
  std::string_view type_name() const override { return "UpdatesPane"; }
  void sync(zorv_ui::widget::SyncContext& ctx) override;
  bool take_structure_dirty() override { return take_structure_dirty_with_tree(); }
  bool needs_redraw() override;

  // ---- what tests and the view look at ----
  [[nodiscard]] const collab_doc::Document& document() const { return m_doc; }
  [[nodiscard]] collab_doc::Document& document() { return m_doc; }
  // True while the operating system's part is first read.
  [[nodiscard]] bool loading() const { return !system_read() && !system_unavailable(); }
  // Why the operating-system part (bootc and systemd) is not read: its service is absent, or its
  // last reading failed.
  [[nodiscard]] const std::optional<std::string>& system_unavailable() const { return part(kSystemPart).failure; }
  // The operating system's part was read: what its cards show is a fact.
  [[nodiscard]] bool system_read() const { return part(kSystemPart).read; }
  // The preference record was read: the last check's time is a fact.
  [[nodiscard]] bool prefs_read() const { return part(kPrefsPart).read; }
  // Why the firmware inventory is not read: its service is absent, or its last reading failed.
  [[nodiscard]] const std::optional<std::string>& firmware_unavailable() const { return part(kFirmwarePart).failure; }
  // The firmware inventory was read: what the firmware card lists is a fact.
  [[nodiscard]] bool firmware_read() const { return part(kFirmwarePart).read; }
  [[nodiscard]] const OsReleaseStatus& os_release() const { return m_os_release; }
  [[nodiscard]] const UpdateServiceStatus& service_status() const { return m_service; }
  [[nodiscard]] const std::optional<std::string>& rollback_image() const { return m_rollback; }
  [[nodiscard]] const std::optional<std::string>& schedule_label() const { return m_schedule; }
  [[nodiscard]] TimerState timer_state() const { return m_timer; }
  [[nodiscard]] TimerState metered_policy() const { return m_metered; }
  [[nodiscard]] const FirmwareUpdates& firmware_updates() const { return m_firmware_updates; }
  [[nodiscard]] const FirmwareHistory& firmware_history() const { return m_firmware_history; }
  [[nodiscard]] const InstallState& install_state() const { return m_install; }
  [[nodiscard]] const std::optional<StatusMessage>& status_message() const { return kept().message; }
  // The change under way or the last change's news, for the overview's status line.
  [[nodiscard]] std::optional<settings_app::StatusLine> status_line() const;
  [[nodiscard]] const UpdatePrefs& prefs() const { return m_prefs; }
  [[nodiscard]] const UpdatePrefs& applied() const { return m_applied; }
  [[nodiscard]] bool check_running() const;
  [[nodiscard]] bool refresh_running() const;
  [[nodiscard]] bool installing() const;
  [[nodiscard]] bool review_open() const { return m_review_open; }
  // The line of the change of a setting, the restart or the rollback, while it runs.
  [[nodiscard]] std::optional<std::string> change_line() const;
  [[nodiscard]] bool intent_attached() const { return m_intent_attached; }
  [[nodiscard]] bool status_attached() const { return m_status_attached; }

  // The handlers, in the order a pass runs them.
  friend void check_for_updates(UpdatesPane& pane, collab_doc::Document& doc);
  friend void refresh_firmware(UpdatesPane& pane, collab_doc::Document& doc);
  friend void install_firmware(UpdatesPane& pane, collab_doc::Document& doc);
  friend void restart_and_update(UpdatesPane& pane, collab_doc::Document& doc);
  friend void set_automatic(UpdatesPane& pane, collab_doc::Document& doc);
  friend void set_schedule(UpdatesPane& pane, collab_doc::Document& doc);
  friend void set_metered(UpdatesPane& pane, collab_doc::Document& doc);
  friend void rollback(UpdatesPane& pane, collab_doc::Document& doc);

 protected:
  zorv_ui::widget::WidgetBox build_view() override;

 private:
  void take_reading(LoadReading reading);
  void take_prefs(const UpdatePrefs& prefs);
  // Every part has been read or has failed: a request can be compared with what is known.
  [[nodiscard]] bool parts_settled() const;
  void seed(collab_doc::Document& doc);
  // Writes the pane's current values and the request's control into the document.
  void route_action(collab_doc::Document& doc, const UpdateOperation& operation);
  void run_handlers(collab_doc::Document& doc);
  // Publishes under the request's key, only while exactly that key runs.
  void publish(const UpdateOperation& operation, bool succeeded, std::string message) const;
  [[nodiscard]] UpdatesKept& kept() const { return work().kept<UpdatesKept>(); }
  void fail(std::string text) { kept().message = StatusMessage{std::move(text), true}; }
  void notice(std::string text) { kept().message = StatusMessage{std::move(text), false}; }
  void changed() { request_rebuild(); }
  // Refuses a request that stands on the operating system's part while that part is not read:
  // nothing is known to change or to go back to. True when it was refused.
  bool refused_unread(const UpdateOperation& operation);
  // Has the request for `operation`, when it is the one running, wait on the change of `key`.
  void answer_with(std::string_view key, const UpdateOperation& operation);

  // Runs the change of a setting, the restart or the rollback (`key`, one at a time) in the work
  // place, showing `line` while it runs; `failed` makes its message of a job that failed.
  void start_change(std::string_view key, std::string_view line, std::function<ChangeMessage()> job,
                    std::function<ChangeMessage(const std::string&)> failed);
  // What each change came to: its message card and its request's outcome, and with an instance
  // what the instance shows. Runs with no instance too.
  friend std::optional<settings_app::ChangeOutcome> finish(settings_app::WorkPlace& place, const UpdatesServices& services,
                                                           const TimerChanged& message, UpdatesPane* pane,
                                                           collab_doc::Document* doc);
  friend std::optional<settings_app::ChangeOutcome> finish(settings_app::WorkPlace& place, const UpdatesServices& services,
                                                           const ScheduleChanged& message, UpdatesPane* pane,
                                                           collab_doc::Document* doc);
  friend std::optional<settings_app::ChangeOutcome> finish(settings_app::WorkPlace& place, const UpdatesServices& services,
                                                           const MeteredChanged& message, UpdatesPane* pane,
                                                           collab_doc::Document* doc);
  friend std::optional<settings_app::ChangeOutcome> finish(settings_app::WorkPlace& place, const UpdatesServices& services,
                                                           const RolledBack& message, UpdatesPane* pane,
                                                           collab_doc::Document* doc);
  friend std::optional<settings_app::ChangeOutcome> finish(settings_app::WorkPlace& place, const UpdatesServices& services,
                                                           const Restarted& message, UpdatesPane* pane,
                                                           collab_doc::Document* doc);

  friend bool save_prefs(settings_app::WorkPlace& place, const UpdatesServices& services, std::string_view key,
                         UpdatesServices::PrefsChange change, std::optional<SavedWords> words);
  // Takes the installation's latest step, when there is a new one.
  void follow_install();

  zorv_ui::widget::WidgetBox overview_card();
  zorv_ui::widget::WidgetBox software_card() const;
  zorv_ui::widget::WidgetBox firmware_card();
  zorv_ui::widget::WidgetBox history_card() const;
  zorv_ui::widget::WidgetBox details_card();
  zorv_ui::widget::WidgetBox health_card() const;
  zorv_ui::widget::WidgetBox rollback_card() const;

  UpdatesServices m_services;
  collab_doc::Document m_doc;
  settings_app::StatusCell m_status;
  settings_app::IntentCell m_intent;

  OsReleaseStatus m_os_release;
  UpdateServiceStatus m_service;
  UpdatePrefs m_prefs;
  UpdatePrefs m_applied;
  std::optional<std::string> m_schedule;
  std::optional<std::string> m_rollback;
  // Not read until the firmware part is: never an empty list standing for one not read.
  FirmwareUpdates m_firmware_updates = std::unexpected(std::string(settings_app::kNotRead));
  FirmwareHistory m_firmware_history = std::unexpected(std::string(settings_app::kNotRead));
  // The installation's step drawn, and which step of the kept track it is.
  InstallState m_install = InstallIdle{};
  std::optional<std::uint64_t> m_install_step;
  // The message card as this instance last drew it.
  std::optional<StatusMessage> m_drawn_message;
  TimerState m_timer = TimerState::unknown;
  TimerState m_metered = TimerState::unknown;

  // The key of the request this instance took from the intent cell, until its outcome is out:
  // a running request under that key is not taken again.
  std::optional<std::string> m_taken_key;

  bool m_review_open = false;
  bool m_intent_attached = false;
  bool m_status_attached = false;
  bool m_seed_pending = true;
};

void check_for_updates(UpdatesPane& pane, collab_doc::Document& doc);
void refresh_firmware(UpdatesPane& pane, collab_doc::Document& doc);
void install_firmware(UpdatesPane& pane, collab_doc::Document& doc);
void restart_and_update(UpdatesPane& pane, collab_doc::Document& doc);
void set_automatic(UpdatesPane& pane, collab_doc::Document& doc);
void set_schedule(UpdatesPane& pane, collab_doc::Document& doc);
void set_metered(UpdatesPane& pane, collab_doc::Document& doc);
void rollback(UpdatesPane& pane, collab_doc::Document& doc);

// The Updates section's binding for a control; a binding the section does not publish is a
// fault of the program and stops with `missing_text`.
template <class Binding>
[[nodiscard]] Binding required_binding(std::optional<Binding> binding, std::string_view missing_text) {
  if (!binding) throw std::logic_error(std::string(missing_text));
  return std::move(*binding);
}

}  // namespace panes::updates
