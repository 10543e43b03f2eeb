// The Updates pane's state: the services it runs on, loading (on a worker, as every reading
// waits on a command), the application's cells and saving the preference record.
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "lib/control_doc.hpp"
#include "pane_support/file_writers.hpp"
#include "pane_support/work_place.hpp"
#include "panes/updates/updates_pane.hpp"

namespace panes::updates {
namespace {

constexpr std::string_view kInstallThread = "zorv-fw-install";
constexpr std::string_view kSaveThread = "zorv-update-save";

std::expected<void, std::string> save_to_document(const UpdatesServices::PrefsChange& change) {
  auto saved = settings_app::update_local_settings([&change](settings_app::LocalSettings& settings) {
    change(settings.updates);
    return std::expected<void, std::string>{};
  });
  if (!saved) return std::unexpected(saved.error().text());
  return {};
}

}  // namespace

UpdatesServices UpdatesServices::system() {
  auto host = installed_host();
  return UpdatesServices{
      .backend = std::make_shared<const SystemUpdateBackend>(host),
      .reboot = std::make_shared<const SystemReboot>(host),
      .read_os_release = [host] { return updates::read_os_release(*host); },
      .probe_update_service_status =
          [host](const std::optional<std::string>& rollback) { return updates::probe_update_service_status(*host, rollback); },
      .current_timestamp_text = [] { return updates::current_timestamp_text(); },
      .firmware_updates = [] { return os_actions::firmware::get_firmware_updates(); },
      .firmware_history = [] { return os_actions::firmware::get_firmware_history(); },
      // The installation is one of the program's workers, which the exit path waits for.
      .start_firmware_install = [](std::vector<os_actions::firmware::FirmwareUpdate> updates) {
        return os_actions::firmware::start_firmware_install(
            std::move(updates), [](std::move_only_function<void()> body) {
              return settings_app::workers::spawn(std::string(kInstallThread), std::move(body));
            });
      },
      .load_settings = &settings_app::load_local_settings,
      .save_prefs = &save_to_document,
      .spawn = &settings_app::workers::spawn,
      .save_spawn = settings_app::file_writers::spawner(settings_app::file_writers::SharedFile::settings),
  };
}

UpdatesPane::UpdatesPane(UpdatesServices services)
    : m_services(std::move(services)),
      m_doc(control_doc::new_document()),
      m_status(local_state::new_status()),
      m_intent(local_state::new_intent()),
      m_wake(zorv_ui::wake::WakeHandle::create()) {
  // Without a way to start workers the jobs run on the spot, as a test may want them.
  if (!m_services.spawn) {
    m_services.spawn = [](std::optional<std::string>, std::move_only_function<void()> body) {
      body();
      return true;
    };
  }
  // The preference record is a local file; the rest waits on commands and runs on a worker.
  if (m_services.load_settings) m_prefs = m_services.load_settings().updates;
  m_applied = UpdatePrefs{};
  start_loading();
}

void UpdatesPane::start_loading() {
  m_loading = true;
  // A part whose service is absent is not read: nothing would answer but an invented service.
  auto job = [backend = m_services.backend, read_release = m_services.read_os_release,
              probe = m_services.probe_update_service_status, firmware_updates = m_services.firmware_updates,
              firmware_history = m_services.firmware_history, system = m_system.usable(),
              firmware = m_firmware.usable()]() -> LoadMessage {
    LoadReading reading;
    if (system) {
      reading.os_release = read_release();
      reading.timer = backend->read_auto_update_timer();
      reading.rollback = backend->read_update_status();
      reading.service = probe(reading.rollback);
      reading.schedule = backend->parse_schedule();
      reading.metered = backend->read_metered_policy();
    }
    if (firmware) {
      // The lists as the firmware service has them: loading never refreshes its metadata.
      reading.firmware_updates = firmware_updates();
      reading.firmware_history = firmware_history();
    }
    return reading;
  };
  // Without a worker the readings are not taken at all: every reader shows its fallback.
  work().reading<UpdatesPane>(std::move(job), [](LoadMessage message, settings_app::WorkPlace::Mark /*mark*/,
                                                  UpdatesPane& pane, collab_doc::Document& /*doc*/) {
    pane.take_reading(std::move(message));
  });
}

void UpdatesPane::take_reading(LoadMessage message) {
  m_loading = false;
  if (!message) {
    m_os_release = OsReleaseStatus{std::string(kDefaultOsName), std::nullopt};
    m_service.rollback_protection = rollback_protection_text(false, std::nullopt);
    m_firmware_updates = std::unexpected(message.error());
    m_firmware_history = std::unexpected(message.error());
    changed();
    return;
  }
  LoadReading& r = *message;
  m_os_release = std::move(r.os_release);
  m_timer = r.timer;
  if (m_timer != TimerState::unknown) m_prefs.auto_ = m_timer == TimerState::on;
  m_rollback = std::move(r.rollback);
  m_service = std::move(r.service);
  m_schedule = std::move(r.schedule);
  m_metered = r.metered ? (*r.metered ? TimerState::on : TimerState::off) : TimerState::unknown;
  m_firmware_updates = std::move(r.firmware_updates);
  m_firmware_history = std::move(r.firmware_history);
  changed();
}

std::unique_ptr<UpdatesPane> UpdatesPane::load() { return load_with(UpdatesServices::system()); }

std::unique_ptr<UpdatesPane> UpdatesPane::load_with(UpdatesServices services) {
  return std::make_unique<UpdatesPane>(std::move(services));
}

std::unique_ptr<UpdatesPane> UpdatesPane::with_operation_intent_cell(std::unique_ptr<UpdatesPane> pane,
                                                                     settings_app::IntentCell cell) {
  if (pane) {
    pane->m_intent = std::move(cell);
    pane->m_intent_attached = true;
  }
  return pane;
}

std::unique_ptr<UpdatesPane> UpdatesPane::with_operation_status_cell(std::unique_ptr<UpdatesPane> pane,
                                                                     settings_app::StatusCell cell) {
  if (pane) {
    pane->m_status = std::move(cell);
    pane->m_status_attached = true;
  }
  return pane;
}

bool UpdatesPane::needs_redraw() {
  // Install events come from the firmware service's own thread, which does not wake the loop.
  if (m_check_rx || m_refresh_rx || m_install_rx) return true;
  return m_content ? m_content->needs_redraw() : false;
}

std::optional<zorv_ui::widget::Deadline> UpdatesPane::next_wake_deadline() const {
  // The firmware service sends its events from a thread of its own without waking the loop.
  constexpr std::chrono::milliseconds kInstallPoll{100};
  auto held = settings_app::earlier(PaneWidget::next_wake_deadline(),
                                    settings_app::earlier(m_system.deadline(), m_firmware.deadline()));
  if (!m_install_rx) return held;
  const auto soon = zorv_ui::widget::Deadline::after(kInstallPoll);
  return held && *held < soon ? *held : soon;
}

void UpdatesPane::save_prefs(UpdatesServices::PrefsChange change, std::optional<UpdateOperation> operation,
                             std::string done, std::string_view unsaved) {
  using Saved = settings_app::workers::SaveResult;
  auto [tx, rx] = base::channel<Saved>();
  auto body = settings_app::workers::save_body(
      [save = m_services.save_prefs, change = std::move(change)]() -> Saved {
        return save ? save(change) : Saved(std::unexpected(std::string("no settings store")));
      },
      std::move(tx), m_wake);
  // The save waits for the settings document's lock, which another program may hold: in the
  // program it is a job of the document's writer, after every change of the document asked before.
  // One that could not be started drops its sender, and is taken as not saved.
  if (!m_services.save_spawn) {
    body();
  } else {
    (void)m_services.save_spawn(std::string(kSaveThread), std::move(body));
  }
  m_pref_saves.push_back(PrefSave{std::move(rx), std::move(operation), std::move(done), unsaved});
  collect_saves();
}

void UpdatesPane::collect_saves() {
  const auto ended = [&](PrefSave save, const settings_app::workers::SaveResult& saved) {
    if (!saved) base::log::warn("failed to persist update prefs", {.op = "update_prefs_save", .error = saved.error()});
    if (!save.operation) return;
    if (saved) {
      publish(*save.operation, true, std::move(save.done));
      return;
    }
    // The change itself was made: the request succeeded, and says what was not kept. That is news
    // beside a success, not a failure of what was asked.
    const std::string text = fmt::format("{}; {} could not be saved: {}", save.done, save.unsaved, saved.error());
    notice(text);
    publish(*save.operation, true, text);
    changed();
  };
  settings_app::workers::take_ended_saves(m_pref_saves, "the save could not be made", ended);
}

}  // namespace panes::updates
