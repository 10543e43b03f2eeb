// The Power pane's state: loading from the runtime's services and the local settings document,
// the application's cells, and saving the preference record.
#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.hpp"
#include "lib/control_doc.hpp"
#include "panes/power/power_pane.hpp"
#include "panes/power/power_backend.hpp"
#include "pane_support/file_writers.hpp"
#include "pane_support/workers.hpp"
#include "zorv_ui/wake/wake.hpp"

namespace panes::power {
namespace {

std::expected<void, std::string> update_on_disk(const PowerSources::PrefsChange& change) {
  auto saved = settings_app::update_local_settings([&](settings_app::LocalSettings& s) -> std::expected<void, std::string> {
    change(s.power);
    return {};
  });
  if (!saved) return std::unexpected(saved.error().text());
  return {};
}

// The capability after a confirmed change: the service's own when it still reports one.
std::expected<os_actions::battery::ChargeCapability, std::string> set_cap(std::uint32_t percent) {
  auto before = os_actions::battery::charge_capability();
  if (auto set = os_actions::battery::set_charge_limit_checked(percent); !set) return std::unexpected(set.error());
  if (auto after = os_actions::battery::charge_capability()) return *after;
  os_actions::battery::ChargeCapability kept = before.value_or(os_actions::battery::ChargeCapability{});
  kept.current_cap = percent;
  return kept;
}

}  // namespace

PowerSources PowerSources::system() {
  return PowerSources{
      .active_profile = [] { return os_actions::power::get_power_profile(); },
      .available_profiles = [] { return os_actions::power::available_power_profiles(); },
      .battery = [] { return os_actions::battery::BatteryInfo::from_system(); },
      .history = [] { return settings_app::battery_history(); },
      .devices = [] { return os_actions::battery::devices(); },
      .charge_capability = [] { return os_actions::battery::charge_capability(); },
      .set_charge_limit = &set_cap,
      .load_settings = &settings_app::load_local_settings,
      .update_prefs = &update_on_disk,
      .jobs = [](std::function<void()> job) {
        return settings_app::workers::spawn(std::string("settings-power"), std::move(job));
      },
      // One at a time and in the order asked, with every other change of settings.json.
      .saves = [](std::function<void()> job) {
        return settings_app::file_writers::queue(settings_app::file_writers::SharedFile::settings, std::move(job));
      },
  };
}

PowerPane::PowerPane(std::shared_ptr<os_actions::Dispatcher> dispatcher, PowerSources sources)
    : m_dispatcher(dispatcher ? std::move(dispatcher) : std::make_shared<os_actions::RealDispatcher>()),
      m_sources(std::move(sources)),
      m_doc(control_doc::new_document()),
      m_status(local_state::new_status()),
      m_intent(local_state::new_intent()) {
  // A change made in the view marks the pane for the toolkit's preference commit.
  set_commits_on_handled(true);
  auto [tx, rx] = base::channel<ProfileMessage>();
  m_profile_tx.emplace(std::move(tx));
  m_profile_rx.emplace(std::move(rx));
  // 1. The profiles: the service may take up to its time limit, so they are read on a worker and
  // the profile card shows that it is checking meanwhile.
  m_profiles_loading = true;
  run_profile_job([active = m_sources.active_profile, available = m_sources.available_profiles]() -> ProfileMessage {
    ProfileReading reading{std::unexpected(std::string("power-profile service is absent")),
                           std::unexpected(std::string("absent"))};
    if (active) reading.active = active();
    if (available) reading.available = available();
    return reading;
  }, [](const std::string& error) -> ProfileMessage {
    return ProfileReading{std::unexpected(error), std::unexpected(error)};
  });
  if (auto message = m_profile_rx->try_recv()) {
    if (const auto* reading = std::get_if<ProfileReading>(&*message)) take_reading(*reading);
  }

  // 3. Battery, history, devices and the charge-cap control, whatever the services answer.
  if (m_sources.battery) m_battery = m_sources.battery();
  if (m_sources.history) m_history = m_sources.history();
  if (m_sources.devices) m_devices = m_sources.devices();
  if (m_sources.charge_capability) m_capability = m_sources.charge_capability();

  // 5. The preference record; the applied values follow it when the document is seeded.
  if (m_sources.load_settings) m_prefs = m_sources.load_settings().power;
  m_applied = PowerPrefs{};
}

void PowerPane::take_reading(const ProfileReading& reading) {
  m_profiles_loading = false;
  m_available.clear();
  if (reading.available) m_available = *reading.available;
  if (reading.active) {
    m_active = *reading.active;
    if (std::find(m_available.begin(), m_available.end(), m_active) == m_available.end()) {
      m_available.push_back(m_active);
    }
  } else {
    m_active = m_available.empty() ? PowerProfile::balanced : m_available.front();
  }

  // 2. What went wrong with them, in that order.
  std::vector<std::string> errors;
  if (!reading.active) errors.push_back(reading.active.error());
  if (!reading.available) errors.push_back("capabilities: " + reading.available.error());
  if (!errors.empty()) {
    say_of_profile(settings_app::StatusLine::error(
                       fmt::format("Power-profile service is unavailable: {}.", fmt::join(errors, "; "))),
                   true);
  }
  request_rebuild();
}

void PowerPane::say_of_profile(settings_app::StatusLine line, bool kept) {
  m_profile_status = line.text;
  if (kept) {
    outcomes()->keep(std::string(kProfileSlot), std::move(line));
  } else {
    outcomes()->put(std::string(kProfileSlot), std::move(line));
  }
}

void PowerPane::run_profile_job(std::function<ProfileMessage()> job,
                                std::function<ProfileMessage(const std::string&)> failed) {
  const base::Sender<ProfileMessage> tx = *m_profile_tx;
  auto body = [job = std::move(job), failed, tx,
               wake = m_sources.jobs ? std::optional(zorv_ui::wake::WakeHandle::create()) : std::nullopt] {
    settings_app::workers::run_one_shot(tx, job, failed, wake);
  };
  if (!m_sources.jobs) {
    body();
  } else if (!m_sources.jobs(std::move(body))) {
    (void)tx.send(failed("no worker thread could be started"));
  }
}

std::unique_ptr<PowerPane> PowerPane::load(std::shared_ptr<os_actions::Dispatcher> dispatcher, PowerSources sources) {
  return std::make_unique<PowerPane>(std::move(dispatcher), std::move(sources));
}

std::unique_ptr<PowerPane> PowerPane::with_operation_intent_cell(std::unique_ptr<PowerPane> pane,
                                                                 settings_app::IntentCell cell) {
  if (pane) {
    pane->m_intent = std::move(cell);
    pane->m_intent_attached = true;
  }
  return pane;
}

std::unique_ptr<PowerPane> PowerPane::with_operation_status_cell(std::unique_ptr<PowerPane> pane,
                                                                 settings_app::StatusCell cell) {
  if (pane) {
    pane->m_status = std::move(cell);
    pane->m_status_attached = true;
  }
  return pane;
}

std::optional<zorv_ui::widget::CommitTarget> PowerPane::commit_target() {
  return commit_preference("power", "Power", "Change power preferences", true);
}

std::string_view preference_title(std::string_view control) {
  for (const auto& [id, title] : kPreferenceTitles) {
    if (id == control) return title;
  }
  return "Power preference";
}

std::string preference_not_saved(std::string_view control, std::string_view error) {
  constexpr std::string_view kGeneric = "Power preference was not saved: ";
  if (error.starts_with(kGeneric)) error.remove_prefix(kGeneric.size());
  return fmt::format("\u201c{}\u201d was not saved: {}", preference_title(control), error);
}

namespace {

std::expected<void, std::string> save_prefs(
    const std::function<std::expected<void, std::string>(const PowerSources::PrefsChange&)>& update_prefs,
    const PowerSources::PrefsChange& change) {
  std::expected<void, std::string> saved = std::unexpected(std::string("no settings store"));
  if (update_prefs) saved = update_prefs(change);
  if (saved) return {};
  base::log::warn("failed to persist power prefs", {.op = "power_prefs_save", .error = saved.error()});
  return std::unexpected("Power preference was not saved: " + saved.error());
}

}  // namespace

std::expected<void, std::string> save_power_prefs(PowerPane& pane, const PowerSources::PrefsChange& change) {
  return save_prefs(pane.m_sources.update_prefs, change);
}

void PowerPane::start_pref_save(const PowerSources::PrefsChange& change, base::Sender<std::expected<void, std::string>> tx) {
  auto body = [update = m_sources.update_prefs, change, tx,
               wake = m_sources.saves ? std::optional(zorv_ui::wake::WakeHandle::create()) : std::nullopt] {
    settings_app::workers::run_one_shot(
        tx, [&] { return save_prefs(update, change); },
        [](const std::string& error) -> std::expected<void, std::string> {
          return std::unexpected("Power preference was not saved: " + error);
        },
        wake);
  };
  if (!m_sources.saves) {
    body();
  } else if (!m_sources.saves(std::move(body))) {
    (void)tx.send(std::unexpected(std::string("Power preference was not saved: no worker thread could be started")));
  }
}

}  // namespace panes::power
