#pragma once
// The Updates pane: the running system image, a staged update, the previous image, the update
// service's recent journal, rollback protection and release notes; the update check and the
// restart into a staged update, the rollback with its review, automatic updates, the download
// schedule and the metered-network policy; device firmware with refresh and a live install.
//
// State and loading: updates_state.cpp; controller (`sync`) and the handlers of the settings,
// the restart and the rollback: updates_controller.cpp; the check, firmware refresh and install
// and the collection of their results: updates_workers.cpp; view: updates_view.cpp. Every
// control is bound to the catalogue's Updates action; a request comes back through the
// operation-intent cell and the pane publishes its outcome under the request's key.
//
// Nothing that waits on the system runs on the UI thread: loading, the check, the firmware
// refresh and the commands of the settings, restart and rollback run on workers, and the pane
// shows what is running meanwhile.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "collab_doc/document.hpp"
#include "os_actions/firmware.hpp"
#include "panes/updates/update_backend.hpp"
#include "records/local_settings.hpp"
#include "records/update_operation.hpp"
#include "pane_support/operation_state.hpp"
#include "pane_support/pane_widget.hpp"
#include "pane_support/part_service.hpp"
#include "pane_support/status_slot.hpp"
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

// Texts shown while something runs.
inline constexpr std::string_view kChecking = "Checking\u2026";
inline constexpr std::string_view kRollingBack = "Rolling back to the previous image\u2026";
inline constexpr std::string_view kApplyingSettings = "Applying the update settings\u2026";
inline constexpr std::string_view kRestarting = "Restarting into the staged update\u2026";

using FirmwareUpdates = std::expected<std::vector<os_actions::firmware::FirmwareUpdate>, std::string>;
using FirmwareHistory = std::expected<std::vector<os_actions::firmware::FirmwareHistoryEntry>, std::string>;
using InstallEvents = base::Receiver<os_actions::firmware::InstallEvent>;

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
  FirmwareUpdates firmware_updates = std::unexpected(std::string());
  FirmwareHistory firmware_history = std::unexpected(std::string());
};
using LoadMessage = std::expected<LoadReading, std::string>;

using CheckMessage = settings_app::workers::UpdateCheckResult<OsReleaseStatus, UpdateServiceStatus>;
using RefreshMessage = std::expected<FirmwareInventory, std::string>;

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
  std::optional<std::string> rollback_after;
};
struct Restarted {
  Change result;
};
using ChangeMessage = std::variant<TimerChanged, ScheduleChanged, MeteredChanged, RolledBack, Restarted>;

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
  std::function<std::expected<InstallEvents, std::string>(std::vector<os_actions::firmware::FirmwareUpdate>)>
      start_firmware_install;
  std::function<settings_app::LocalSettings()> load_settings;
  // Saves what `change` changes of the preference record, and nothing else, into the local
  // settings document as it is now.
  using PrefsChange = std::function<void(UpdatePrefs&)>;
  std::function<std::expected<void, std::string>(const PrefsChange&)> save_prefs;
  // Starts a worker; false when none could be started.
  settings_app::workers::Spawner spawn;
  // Where the preference saves run: each waits for the settings document's lock, which another
  // program may hold. The document's writer in the program; empty: on the spot.
  settings_app::workers::Spawner save_spawn;

  // The installed update host, the process's firmware service and the local settings document.
  [[nodiscard]] static UpdatesServices system();
};

class UpdatesPane final : public settings_app::PaneWidget {
 public:
  explicit UpdatesPane(UpdatesServices services);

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
  std::optional<std::chrono::milliseconds> hand_over(std::string_view running_key,
                                                     const settings_app::StatusCell& status) override;
  void continue_handed() override;
  // The running change's line, else the message the pane shows (a rollback done, a failure).
  [[nodiscard]] std::optional<std::string> handed_work_line() const override;
  // An earlier instance's outcome is shown as this pane's own message card.
  bool show_handed_outcome(const std::string& line, bool succeeded) override;
  bool take_structure_dirty() override { return take_structure_dirty_with_tree(); }
  bool needs_redraw() override;
  // While an installation runs, the loop comes back on its own to take the service's events; while
  // a service is absent, when it is due to be asked again.
  [[nodiscard]] std::optional<zorv_ui::widget::Deadline> next_wake_deadline() const override;

  // ---- what tests and the view look at ----
  [[nodiscard]] const collab_doc::Document& document() const { return m_doc; }
  [[nodiscard]] collab_doc::Document& document() { return m_doc; }
  [[nodiscard]] bool loading() const { return m_loading; }
  // Why the operating-system part (bootc and systemd) or the firmware part (fwupd) is not shown.
  [[nodiscard]] const std::optional<std::string>& system_unavailable() const { return m_system.unavailable(); }
  [[nodiscard]] const std::optional<std::string>& firmware_unavailable() const { return m_firmware.unavailable(); }
  [[nodiscard]] const OsReleaseStatus& os_release() const { return m_os_release; }
  [[nodiscard]] const UpdateServiceStatus& service_status() const { return m_service; }
  [[nodiscard]] const std::optional<std::string>& rollback_image() const { return m_rollback; }
  [[nodiscard]] const std::optional<std::string>& schedule_label() const { return m_schedule; }
  [[nodiscard]] TimerState timer_state() const { return m_timer; }
  [[nodiscard]] TimerState metered_policy() const { return m_metered; }
  [[nodiscard]] const FirmwareUpdates& firmware_updates() const { return m_firmware_updates; }
  [[nodiscard]] const FirmwareHistory& firmware_history() const { return m_firmware_history; }
  [[nodiscard]] const InstallState& install_state() const { return m_install; }
  [[nodiscard]] const std::optional<StatusMessage>& status_message() const { return m_status_message; }
  // The change under way or the last change's news, for the overview's status line.
  [[nodiscard]] std::optional<settings_app::StatusLine> status_line() const;
  [[nodiscard]] const UpdatePrefs& prefs() const { return m_prefs; }
  [[nodiscard]] const UpdatePrefs& applied() const { return m_applied; }
  [[nodiscard]] bool check_running() const { return m_check_rx.has_value(); }
  [[nodiscard]] bool refresh_running() const { return m_refresh_rx.has_value(); }
  [[nodiscard]] bool installing() const { return m_install_rx.has_value(); }
  [[nodiscard]] bool review_open() const { return m_review_open; }
  // The line of a change a worker carries out for the pane, while it runs.
  [[nodiscard]] const std::optional<std::string_view>& change_line() const { return m_change_line; }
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
  void start_loading();
  void take_reading(LoadMessage message);
  void seed(collab_doc::Document& doc);
  // Writes the pane's current values and the request's control into the document.
  void route_action(collab_doc::Document& doc, const UpdateOperation& operation);
  void run_handlers(collab_doc::Document& doc);
  // Publishes under the request's key, only while exactly that key runs.
  void publish(const UpdateOperation& operation, bool succeeded, std::string message) const;
  void fail(std::string text) { m_status_message = StatusMessage{std::move(text), true}; }
  void notice(std::string text) { m_status_message = StatusMessage{std::move(text), false}; }
  void changed() { request_rebuild(); }

  // Runs a change on a worker, showing `line` until its message arrives.
  // A worker that could not start ends the change at once with `failed`'s message.
  void start_change(collab_doc::Document& doc, std::string_view line, std::function<ChangeMessage()> job,
                    std::function<ChangeMessage(const std::string&)> failed);
  void collect_change(collab_doc::Document& doc);
  void finish(collab_doc::Document& doc, const TimerChanged& message);
  void finish(collab_doc::Document& doc, const ScheduleChanged& message);
  void finish(collab_doc::Document& doc, const MeteredChanged& message);
  void finish(collab_doc::Document& doc, const RolledBack& message);
  void finish(collab_doc::Document& doc, const Restarted& message);

  // Saves what `change` changes of the record. With an operation, its outcome waits for the
  // save: `done` once saved, or "<done>; <unsaved> could not be saved: <reason>" (the change
  // itself was made), also on the status line.
  void save_prefs(UpdatesServices::PrefsChange change, std::optional<UpdateOperation> operation, std::string done,
                  std::string_view unsaved);
  void collect_saves();

  void collect_check();
  void collect_refresh();
  void collect_install();
  void start_firmware_reread();

  // The line of an absent part, with the Refresh that asks its service again.
  zorv_ui::widget::WidgetBox absent_part(const settings_app::PartService& part, std::string_view refresh_id);
  // Asks the absent services again.
  void refresh_services();
  zorv_ui::widget::WidgetBox overview_card();
  zorv_ui::widget::WidgetBox software_card() const;
  zorv_ui::widget::WidgetBox firmware_card();
  zorv_ui::widget::WidgetBox history_card() const;
  zorv_ui::widget::WidgetBox details_card() const;
  zorv_ui::widget::WidgetBox health_card() const;
  zorv_ui::widget::WidgetBox rollback_card() const;

  UpdatesServices m_services;
  // The preference saves under way, in the order asked, which is the order they end in.
  struct PrefSave {
    base::Receiver<settings_app::workers::SaveResult> saved;
    std::optional<UpdateOperation> operation;
    std::string done;
    std::string_view unsaved;
  };
  std::vector<PrefSave> m_pref_saves;
  collab_doc::Document m_doc;
  settings_app::StatusCell m_status;
  settings_app::IntentCell m_intent;
  zorv_ui::wake::WakeHandle m_wake;

  OsReleaseStatus m_os_release;
  UpdateServiceStatus m_service;
  UpdatePrefs m_prefs;
  UpdatePrefs m_applied;
  std::optional<std::string> m_schedule;
  std::optional<std::string> m_rollback;
  std::optional<StatusMessage> m_status_message;
  FirmwareUpdates m_firmware_updates = std::vector<os_actions::firmware::FirmwareUpdate>{};
  FirmwareHistory m_firmware_history = std::vector<os_actions::firmware::FirmwareHistoryEntry>{};
  InstallState m_install = InstallIdle{};
  TimerState m_timer = TimerState::unknown;
  TimerState m_metered = TimerState::unknown;

  std::optional<base::Receiver<CheckMessage>> m_check_rx;
  std::optional<base::Receiver<RefreshMessage>> m_refresh_rx;
  std::optional<InstallEvents> m_install_rx;
  std::optional<base::Receiver<ChangeMessage>> m_change_rx;
  std::optional<std::string_view> m_change_line;
  // The running change's message for a worker that ended without one.
  std::function<ChangeMessage(const std::string&)> m_change_failed;

  // The key of the request this instance took from the intent cell, until its outcome is out:
  // a running request under that key is not taken again.
  std::optional<std::string> m_taken_key;
  // The first restart request's outcome, published again for a repeated one.
  std::optional<std::pair<bool, std::string>> m_restart_outcome;

  // The two parts and the services they stand on: the operating system's updates (bootc and
  // systemd) and device firmware (fwupd). An absent one is neither read nor drawn as read.
  settings_app::PartService m_system{settings_app::Pane::Updates, "operating-system"};
  settings_app::PartService m_firmware{settings_app::Pane::Updates, "firmware"};

  bool m_loading = false;
  bool m_review_open = false;
  bool m_restart_requested = false;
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
