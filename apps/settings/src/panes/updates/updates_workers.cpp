// The Updates pane's slow work: the update check and the firmware refresh on workers of their
// own, the firmware installation in the firmware service, and the collection of what they send.
#include <fmt/format.h>

#include "lib/control_doc.hpp"
#include "pane_support/work_place.hpp"
#include "panes/updates/updates_pane.hpp"

namespace panes::updates {

namespace fw = os_actions::firmware;

namespace {

constexpr std::string_view kFirmwareBusy = "firmware work is already in progress";

}  // namespace

// ---- the check -------------------------------------------------------------------------------

void check_for_updates(UpdatesPane& pane, collab_doc::Document& doc) {
  if (!control_doc::take_flag(doc, control_doc::ROOT, control::kCheck)) return;
  const UpdateOperation operation{UpdateOperation::Check{}};
  if (pane.m_check_rx) {
    pane.publish(operation, false, "an update check is already running");
    pane.changed();
    return;
  }
  auto [tx, rx] = base::channel<CheckMessage>();
  const bool started = settings_app::workers::start_update_check(
      pane.m_services.backend, pane.m_services.read_os_release, pane.m_services.probe_update_service_status,
      [stamp = pane.m_services.current_timestamp_text] { return stamp ? stamp() : std::string(); }, std::move(tx),
      pane.m_wake, pane.m_services.spawn);
  if (!started) {
    pane.fail("Updates could not be checked: worker could not start");
    pane.publish(operation, false, "update check worker could not start");
    pane.changed();
    return;
  }
  pane.m_check_rx.emplace(std::move(rx));
  pane.changed();
}

void UpdatesPane::collect_check() {
  if (!m_check_rx) return;
  auto received = m_check_rx->try_recv();
  if (!received && received.error() == base::RecvError::empty) return;
  m_check_rx.reset();
  const UpdateOperation operation{UpdateOperation::Check{}};
  changed();
  if (!received) {
    fail("Updates could not be checked: worker stopped");
    publish(operation, false, "update check worker stopped");
    return;
  }
  CheckMessage& message = *received;
  if (!message) {
    const std::string text = "Updates could not be checked: " + message.error();
    fail(text);
    publish(operation, false, text);
    return;
  }
  m_os_release = std::move(message->os_release);
  m_rollback = std::move(message->rollback);
  m_service = std::move(message->service_status);
  m_prefs.last_checked = message->checked_at;
  m_applied.last_checked = message->checked_at;
  m_status_message.reset();
  // The outcome comes once the time of the check is saved (or says that it was not): whoever
  // asked for the check finds it in the document when the answer comes.
  save_prefs([checked = message->checked_at](UpdatePrefs& prefs) { prefs.last_checked = checked; }, operation,
             "update check finished", "the time of the check");
}

// ---- the firmware refresh --------------------------------------------------------------------

void refresh_firmware(UpdatesPane& pane, collab_doc::Document& doc) {
  if (!control_doc::take_flag(doc, control_doc::ROOT, control::kFirmwareRefresh)) return;
  const UpdateOperation operation{UpdateOperation::RefreshFirmware{}};
  if (pane.m_refresh_rx || pane.m_install_rx) {
    pane.publish(operation, false, std::string(kFirmwareBusy));
    pane.changed();
    return;
  }
  auto [tx, rx] = base::channel<RefreshMessage>();
  const bool started = settings_app::workers::start_firmware_refresh(pane.m_services.backend, std::move(tx), pane.m_wake,
                                                                     pane.m_services.spawn);
  if (!started) {
    pane.fail("Firmware metadata could not be refreshed: worker could not start");
    pane.publish(operation, false, "firmware refresh worker could not start");
    pane.changed();
    return;
  }
  pane.m_refresh_rx.emplace(std::move(rx));
  pane.changed();
}

void UpdatesPane::collect_refresh() {
  if (!m_refresh_rx) return;
  auto received = m_refresh_rx->try_recv();
  if (!received && received.error() == base::RecvError::empty) return;
  m_refresh_rx.reset();
  const UpdateOperation operation{UpdateOperation::RefreshFirmware{}};
  changed();
  RefreshMessage message = received ? std::move(*received) : RefreshMessage(std::unexpected(std::string("firmware refresh worker stopped")));
  if (!message) {
    m_firmware_updates = std::unexpected(message.error());
    m_firmware_history = std::unexpected(message.error());
    const std::string text = "Firmware metadata could not be refreshed: " + message.error();
    fail(text);
    publish(operation, false, text);
    return;
  }
  m_firmware_updates = std::move(message->updates);
  m_firmware_history = std::move(message->history);
  m_status_message.reset();
  publish(operation, true, "firmware metadata refreshed");
}

// ---- the firmware installation ---------------------------------------------------------------

void install_firmware(UpdatesPane& pane, collab_doc::Document& doc) {
  if (!control_doc::take_flag(doc, control_doc::ROOT, control::kFirmwareInstall)) return;
  const UpdateOperation operation{UpdateOperation::InstallFirmware{}};
  if (pane.m_refresh_rx || pane.m_install_rx) {
    pane.fail("Firmware work is already in progress");
    pane.publish(operation, false, std::string(kFirmwareBusy));
    pane.changed();
    return;
  }
  std::expected<InstallEvents, std::string> started = std::unexpected(pane.m_firmware_updates.has_value()
                                                                           ? std::string("firmware installation is not available")
                                                                           : pane.m_firmware_updates.error());
  if (pane.m_firmware_updates && pane.m_services.start_firmware_install) {
    started = pane.m_services.start_firmware_install(*pane.m_firmware_updates);
  }
  if (!started) {
    const std::string text = "Firmware upgrades could not be installed: " + started.error();
    pane.fail(text);
    pane.publish(operation, false, text);
    pane.changed();
    return;
  }
  pane.m_install_rx.emplace(std::move(*started));
  pane.m_install = InstallRunning{"Preparing firmware transaction\u2026", 0};
  pane.m_status_message.reset();
  pane.changed();
}

void UpdatesPane::collect_install() {
  if (!m_install_rx) return;
  const UpdateOperation operation{UpdateOperation::InstallFirmware{}};
  bool ended = false;
  while (!ended) {
    auto received = m_install_rx->try_recv();
    if (!received) {
      if (received.error() == base::RecvError::empty) return;
      // The service went away without a last word: the installation cannot be followed any
      // further, and a pane that kept waiting would hold the request forever.
      m_install = InstallIdle{};
      const std::string text = "Firmware installation failed: firmware installation service stopped";
      fail(text);
      publish(operation, false, text);
      changed();
      break;
    }
    changed();
    std::visit(
        [&](const auto& event) {
          using E = std::decay_t<decltype(event)>;
          if constexpr (std::is_same_v<E, fw::InstallPreparing>) {
            m_install = InstallRunning{fmt::format("Preparing {} update(s)\u2026", event.updates), 0};
          } else if constexpr (std::is_same_v<E, fw::InstallProgress>) {
            const auto* running = std::get_if<InstallRunning>(&m_install);
            const std::uint8_t previous = running ? running->percent : 0;
            // The percentage shown never goes down; 0 is a phase that does not know its share.
            const std::uint8_t shown = event.percent == 0 || event.percent < previous ? previous : event.percent;
            m_install = InstallRunning{event.text, shown};
          } else if constexpr (std::is_same_v<E, fw::InstallFinished>) {
            m_install = InstallDone{event.restart_required};
            notice(event.restart_required ? "Firmware installation finished. Restart to activate the update."
                                          : "Firmware installation finished successfully.");
            start_firmware_reread();
            publish(operation, true, "firmware installation finished");
            ended = true;
          } else {
            m_install = InstallIdle{};
            const std::string text = "Firmware installation failed: " + event.error;
            fail(text);
            publish(operation, false, text);
            ended = true;
          }
        },
        *received);
  }
  m_install_rx.reset();
}

// The lists after an installation, as the firmware service has them now (no metadata refresh);
// the service may take a while to answer, so they are read on a worker. Read by the pane shown
// when they come; a pane left meanwhile reads them afresh when shown again.
void UpdatesPane::start_firmware_reread() {
  auto job = [updates = m_services.firmware_updates, history = m_services.firmware_history]() -> RefreshMessage {
    if (!updates || !history) return std::unexpected(std::string("firmware service is not available"));
    auto listed = updates();
    if (!listed) return std::unexpected(listed.error());
    auto installed = history();
    if (!installed) return std::unexpected(installed.error());
    return FirmwareInventory{std::move(*listed), std::move(*installed)};
  };
  work().reading<UpdatesPane>(std::move(job), [](RefreshMessage read, settings_app::WorkPlace::Mark /*mark*/,
                                                  UpdatesPane& pane, collab_doc::Document& /*doc*/) {
    if (read) {
      pane.m_firmware_updates = std::move(read->updates);
      pane.m_firmware_history = std::move(read->history);
    } else {
      pane.m_firmware_updates = std::unexpected(read.error());
      pane.m_firmware_history = std::unexpected(read.error());
    }
    pane.changed();
  });
}

}  // namespace panes::updates
