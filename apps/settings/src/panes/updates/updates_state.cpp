// The Updates pane's state: the services it runs on, its parts (the operating system's updates,
// the firmware inventory and the preference record, each read on a worker of the work place), the
// application's cells and saving the preference record.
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
      // On the worker of the pane's installation, which the exit path waits for like every other.
      .install_firmware = &os_actions::firmware::install_firmware_here,
      .load_settings = &settings_app::load_local_settings,
      .save_prefs = &save_to_document,
      .save_spawn = settings_app::file_writers::spawner(settings_app::file_writers::SharedFile::settings),
  };
}

UpdatesPane::UpdatesPane(UpdatesServices services)
    : m_services(std::move(services)),
      m_doc(control_doc::new_document()),
      // The requests this pane answers are the ones its work place answers.
      m_status(work().status()),
      m_intent(local_state::new_intent()) {
  // One restart per instance: a restart asked of a new instance is tried again, unless the one an
  // earlier instance asked for still runs.
  if (!work().running(control::kRestart)) kept().restart_outcome.reset();
  follow_install();
  // The operating system's updates, the part that is bootc and systemd: every reading waits on a
  // command, so it runs on a worker; while the service is absent it is not read at all.
  add_part<UpdatesPane>(
      settings_app::PartSpec{.id = std::string(kSystemPart),
                             .what = "The operating system's updates",
                             .service = settings_app::PartSpec::Service{settings_app::Pane::Updates, "operating-system"}},
      [backend = m_services.backend, read_release = m_services.read_os_release,
       probe = m_services.probe_update_service_status]() -> LoadMessage {
        if (!backend || !read_release || !probe) return std::unexpected(std::string("the update service is absent"));
        // The images come first: a `bootc status` that failed says nothing of a previous or a
        // staged image, so the part is not read, rather than drawn as having none.
        auto rollback = backend->read_update_status();
        if (!rollback) return std::unexpected(std::move(rollback.error()));
        // So does a timer or a policy file that could not be read: a switch or a schedule drawn
        // from it would be a default, not what the machine does.
        auto timer = backend->read_auto_update_timer();
        if (!timer) return std::unexpected(std::move(timer.error()));
        auto schedule = backend->parse_schedule();
        if (!schedule) return std::unexpected(std::move(schedule.error()));
        auto metered = backend->read_metered_policy();
        if (!metered) return std::unexpected(std::move(metered.error()));
        LoadReading reading;
        reading.rollback = std::move(*rollback);
        reading.os_release = read_release();
        reading.timer = *timer;
        reading.service = probe(reading.rollback);
        reading.schedule = std::move(*schedule);
        reading.metered = *metered;
        return reading;
      },
      [](LoadReading reading, UpdatesPane& pane, collab_doc::Document& /*doc*/) { pane.take_reading(std::move(reading)); });
  // The preference record, a local file: when the last check ran.
  add_part<UpdatesPane>(
      settings_app::PartSpec{.id = std::string(kPrefsPart), .what = "The update preferences", .service = {}},
      [load = m_services.load_settings]() -> std::expected<UpdatePrefs, std::string> {
        if (!load) return std::unexpected(std::string("no settings store"));
        const settings_app::LocalSettings settings = load();
        if (settings.load_failure) return std::unexpected(settings.load_failure->text());
        if (settings.unreadable) return std::unexpected(std::string("the settings document does not parse"));
        return settings.updates;
      },
      [](UpdatePrefs prefs, UpdatesPane& pane, collab_doc::Document& /*doc*/) { pane.take_prefs(prefs); });
  // Device firmware, the part that is the firmware service's inventory: the service may take up to
  // its time limit, so it is read on a worker, as the lists it has (loading never refreshes its
  // metadata), and asked again by the pane base while it is not read.
  add_part<UpdatesPane>(
      settings_app::PartSpec{.id = std::string(kFirmwarePart),
                             .what = "The firmware inventory",
                             .service = settings_app::PartSpec::Service{settings_app::Pane::Updates, "firmware"}},
      [updates = m_services.firmware_updates, history = m_services.firmware_history]() -> RefreshMessage {
        if (!updates || !history) return std::unexpected(std::string("the firmware service is absent"));
        auto listed = updates();
        if (!listed) return std::unexpected(listed.error());
        auto installed = history();
        if (!installed) return std::unexpected(installed.error());
        return FirmwareInventory{std::move(*listed), std::move(*installed)};
      },
      [](FirmwareInventory inventory, UpdatesPane& pane, collab_doc::Document& /*doc*/) {
        pane.m_firmware_updates = std::move(inventory.updates);
        pane.m_firmware_history = std::move(inventory.history);
        pane.changed();
      });
}

UpdatesPane::~UpdatesPane() {
  UpdatesKept& place = kept();
  if (m_drawn_message && place.message == m_drawn_message) place.message.reset();
  if (std::holds_alternative<InstallDone>(m_install) && !installing() && place.install->read().second == m_install_step) {
    place.install->set(InstallIdle{});
  }
}

void UpdatesPane::take_reading(LoadReading reading) {
  m_os_release = std::move(reading.os_release);
  m_timer = reading.timer;
  if (m_timer != TimerState::unknown) m_prefs.auto_ = m_timer == TimerState::on;
  m_rollback = std::move(reading.rollback);
  m_service = std::move(reading.service);
  m_schedule = std::move(reading.schedule);
  m_metered = reading.metered ? (*reading.metered ? TimerState::on : TimerState::off) : TimerState::unknown;
  // The controls show what was read.
  m_seed_pending = true;
  changed();
}

void UpdatesPane::take_prefs(const UpdatePrefs& prefs) {
  // Automatic updates are the timer's, when it was read; the record only remembers them.
  const bool automatic = m_timer != TimerState::unknown ? m_prefs.auto_ : prefs.auto_;
  m_prefs = prefs;
  m_prefs.auto_ = automatic;
  m_seed_pending = true;
  changed();
}

bool UpdatesPane::parts_settled() const {
  for (const std::string_view id : {kSystemPart, kFirmwarePart, kPrefsPart}) {
    if (!part(id).read && !part(id).failure) return false;
  }
  return true;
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
    pane->work().publish_into(cell);
    pane->m_status = std::move(cell);
    pane->m_status_attached = true;
  }
  return pane;
}

bool UpdatesPane::needs_redraw() { return m_content ? m_content->needs_redraw() : false; }

void UpdatesPane::follow_install() {
  auto [state, step] = kept().install->read();
  if (m_install_step == step) return;
  m_install = std::move(state);
  m_install_step = step;
  changed();
}

bool save_prefs(settings_app::WorkPlace& place, const UpdatesServices& services, std::string_view key,
                UpdatesServices::PrefsChange change, std::optional<SavedWords> words) {
  using Saved = settings_app::workers::SaveResult;
  // On the spot where no writer is given (a test's own services).
  settings_app::workers::Spawner spawner = services.save_spawn;
  if (!spawner) {
    spawner = [](std::optional<std::string>, std::move_only_function<void()> body) {
      body();
      return true;
    };
  }
  (void)place.change_on<UpdatesPane>(
      std::move(spawner), std::string(key),
      [save = services.save_prefs, change = std::move(change)]() -> Saved {
        return save ? save(change) : Saved(std::unexpected(std::string("no settings store")));
      },
      [&place, words](const Saved& saved, UpdatesPane* pane, collab_doc::Document*) -> std::optional<settings_app::ChangeOutcome> {
        if (!saved) base::log::warn("failed to persist update prefs", {.op = "update_prefs_save", .error = saved.error()});
        if (!words) return std::nullopt;
        if (saved) return settings_app::ChangeOutcome{true, words->done};
        // The change itself was made: the request succeeded, and says what was not kept. That is
        // news beside a success, not a failure of what was asked.
        std::string text = fmt::format("{}; {} could not be saved: {}", words->done, words->unsaved, saved.error());
        place.kept<UpdatesKept>().message = StatusMessage{text, false};
        if (pane != nullptr) pane->changed();
        return settings_app::ChangeOutcome{true, std::move(text)};
      });
  return words && place.pass_waiting_to(key);
}

}  // namespace panes::updates
