// The Updates pane's slow work: the update check, the firmware refresh and the firmware
// installation, each a change of the pane's work place, and the lists read again after an
// installation.
#include <fmt/format.h>

#include "lib/control_doc.hpp"
#include "pane_support/work_place.hpp"
#include "panes/updates/updates_pane.hpp"

namespace panes::updates {

namespace fw = os_actions::firmware;

namespace {

constexpr std::string_view kFirmwareBusy = "firmware work is already in progress";
constexpr std::string_view kSaveChecked = "updates.save.checked";

}  // namespace

bool UpdatesPane::check_running() const { return work().running(control::kCheck); }
bool UpdatesPane::refresh_running() const { return work().running(control::kFirmwareRefresh); }
bool UpdatesPane::installing() const { return work().running(control::kFirmwareInstall); }

// ---- the check -------------------------------------------------------------------------------

void check_for_updates(UpdatesPane& pane, collab_doc::Document& doc) {
  if (!control_doc::take_flag(doc, control_doc::ROOT, control::kCheck)) return;
  const UpdateOperation operation{UpdateOperation::Check{}};
  if (pane.check_running()) {
    pane.publish(operation, false, "an update check is already running");
    pane.changed();
    return;
  }
  const UpdatesServices& services = pane.m_services;
  auto job = [backend = services.backend, read = services.read_os_release, probe = services.probe_update_service_status,
              stamp = services.current_timestamp_text]() -> CheckMessage {
    return settings_app::workers::update_check(*backend, read, probe,
                                               [&stamp] { return stamp ? stamp() : std::string(); });
  };
  (void)pane.work().change<UpdatesPane>(
      std::string(control::kCheck), std::move(job),
      [place = &pane.work(), services](CheckMessage message, UpdatesPane* shown,
                                       collab_doc::Document* /*doc*/) -> std::optional<settings_app::ChangeOutcome> {
        UpdatesKept& kept = place->kept<UpdatesKept>();
        if (shown != nullptr) shown->changed();
        if (!message) {
          std::string text = "Updates could not be checked: " + message.error();
          kept.message = StatusMessage{text, true};
          return settings_app::ChangeOutcome{false, std::move(text)};
        }
        // A later instance reads the system, and the time of the check, itself. Images that could
        // not be read afterwards are left to the part's own reading, which follows the check.
        if (shown != nullptr && message->rollback) {
          shown->m_os_release = std::move(message->os_release);
          shown->m_rollback = std::move(*message->rollback);
          shown->m_service = std::move(message->service_status);
        }
        if (shown != nullptr) {
          shown->m_prefs.last_checked = message->checked_at;
          shown->m_applied.last_checked = message->checked_at;
        }
        kept.message.reset();
        // The outcome comes once the time of the check is saved (or says that it was not): whoever
        // asked for the check finds it in the document when the answer comes.
        (void)save_prefs(*place, services, kSaveChecked,
                         [checked = message->checked_at](UpdatePrefs& prefs) { prefs.last_checked = checked; },
                         SavedWords{"update check finished", "the time of the check"});
        return settings_app::ChangeOutcome{true, "update check finished"};
      },
      std::string(kChecking));
  pane.answer_with(control::kCheck, operation);
  pane.changed();
}

// ---- the firmware refresh --------------------------------------------------------------------

void refresh_firmware(UpdatesPane& pane, collab_doc::Document& doc) {
  if (!control_doc::take_flag(doc, control_doc::ROOT, control::kFirmwareRefresh)) return;
  const UpdateOperation operation{UpdateOperation::RefreshFirmware{}};
  if (pane.refresh_running() || pane.installing()) {
    pane.publish(operation, false, std::string(kFirmwareBusy));
    pane.changed();
    return;
  }
  (void)pane.work().change<UpdatesPane>(
      std::string(control::kFirmwareRefresh),
      [backend = pane.m_services.backend]() -> RefreshMessage { return settings_app::workers::firmware_refresh(*backend); },
      [place = &pane.work()](RefreshMessage message, UpdatesPane* shown,
                             collab_doc::Document* /*doc*/) -> std::optional<settings_app::ChangeOutcome> {
        UpdatesKept& kept = place->kept<UpdatesKept>();
        if (shown != nullptr) shown->changed();
        // The inventory is read again as the part it is, whatever the refresh came to.
        if (shown != nullptr) shown->parts().refresh(kFirmwarePart);
        if (!message) {
          std::string text = "Firmware metadata could not be refreshed: " + message.error();
          kept.message = StatusMessage{text, true};
          return settings_app::ChangeOutcome{false, std::move(text)};
        }
        kept.message.reset();
        return settings_app::ChangeOutcome{true, "firmware metadata refreshed"};
      },
      "Refreshing the firmware metadata\u2026");
  pane.answer_with(control::kFirmwareRefresh, operation);
  pane.changed();
}

// ---- the firmware installation ---------------------------------------------------------------

void install_firmware(UpdatesPane& pane, collab_doc::Document& doc) {
  if (!control_doc::take_flag(doc, control_doc::ROOT, control::kFirmwareInstall)) return;
  const UpdateOperation operation{UpdateOperation::InstallFirmware{}};
  if (pane.refresh_running() || pane.installing()) {
    pane.fail("Firmware work is already in progress");
    pane.publish(operation, false, std::string(kFirmwareBusy));
    pane.changed();
    return;
  }
  if (!pane.firmware_read() || !pane.m_firmware_updates || !pane.m_services.install_firmware) {
    std::string why = "firmware installation is not available";
    if (const auto& unread = pane.firmware_unavailable(); !pane.firmware_read() && unread) why = *unread;
    const std::string text = "Firmware upgrades could not be installed: " + why;
    pane.fail(text);
    pane.publish(operation, false, text);
    pane.changed();
    return;
  }
  UpdatesKept& kept = pane.kept();
  kept.install->set(InstallRunning{"Preparing firmware transaction\u2026", 0});
  kept.message.reset();
  // Each step goes to the kept track, and the loop comes for it: the instance shown draws it.
  auto job = [install = pane.m_services.install_firmware, updates = *pane.m_firmware_updates, track = kept.install,
              wake = zorv_ui::wake::WakeHandle::create()]() -> InstallEnd {
    std::optional<fw::InstallEvent> last;
    auto started = install(updates, [&](fw::InstallEvent event) {
      if (const auto* preparing = std::get_if<fw::InstallPreparing>(&event)) {
        track->set(InstallRunning{fmt::format("Preparing {} update(s)\u2026", preparing->updates), 0});
      } else if (const auto* step = std::get_if<fw::InstallProgress>(&event)) {
        track->progress(step->text, step->percent);
      } else {
        last = std::move(event);
      }
      wake.wake();
    });
    if (!started) return std::unexpected(started.error());
    return last;
  };
  (void)pane.work().change<UpdatesPane>(
      std::string(control::kFirmwareInstall), std::move(job),
      [place = &pane.work()](InstallEnd end, UpdatesPane* shown,
                             collab_doc::Document* /*doc*/) -> std::optional<settings_app::ChangeOutcome> {
        UpdatesKept& kept = place->kept<UpdatesKept>();
        settings_app::ChangeOutcome outcome{true, "firmware installation finished"};
        if (!end) {
          outcome = {false, "Firmware upgrades could not be installed: " + end.error()};
        } else if (!*end) {
          // The service went away without a last word: the installation cannot be followed any
          // further.
          outcome = {false, "Firmware installation failed: firmware installation service stopped"};
        } else if (const auto* failed = std::get_if<fw::InstallFailed>(&**end)) {
          outcome = {false, "Firmware installation failed: " + failed->error};
        }
        if (outcome.succeeded) {
          const bool restart = std::get<fw::InstallFinished>(**end).restart_required;
          kept.install->set(InstallDone{restart});
          kept.message = StatusMessage{restart ? "Firmware installation finished. Restart to activate the update."
                                               : "Firmware installation finished successfully.",
                                       false};
        } else {
          kept.install->set(InstallIdle{});
          kept.message = StatusMessage{outcome.message, true};
        }
        if (shown != nullptr) {
          shown->follow_install();
          // The lists as the firmware service has them now; a later instance reads them itself.
          if (outcome.succeeded) shown->parts().refresh(kFirmwarePart);
          shown->changed();
        }
        return outcome;
      },
      "Installing firmware\u2026");
  pane.follow_install();
  pane.answer_with(control::kFirmwareInstall, operation);
  pane.changed();
}

}  // namespace panes::updates
