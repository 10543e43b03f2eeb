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
#include "pane_support/work_place.hpp"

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

// The kernel's power-supply folder holds no battery on a machine that runs on mains power: that
// is a fact read, not a failure.
std::expected<os_actions::battery::BatteryInfo, std::string> read_battery() {
  auto info = os_actions::battery::info();
  if (!info && info.error() == os_actions::battery::kNoBattery) return os_actions::battery::BatteryInfo{};
  return info;
}

}  // namespace

PowerSources PowerSources::system() {
  return PowerSources{
      .active_profile = [] { return os_actions::power::get_power_profile(); },
      .available_profiles = [] { return os_actions::power::available_power_profiles(); },
      .battery = &read_battery,
      .history = [] { return settings_app::battery_history(); },
      .devices = [] { return os_actions::battery::devices(); },
      .charge_capability = [] { return os_actions::battery::charge_capability(); },
      .set_charge_limit = &set_cap,
      .load_settings = &settings_app::load_local_settings,
      .update_prefs = &update_on_disk,
  };
}

namespace {

// The active profile, then the list: a service that does not answer the first is not asked the
// second, so the card waits at most one time limit and names it once.
ProfileResult read_profiles(const PowerSources& sources) {
  if (!sources.active_profile || !sources.available_profiles) {
    return std::unexpected(std::string("the power-profile service is absent"));
  }
  auto active = sources.active_profile();
  if (!active) return std::unexpected(active.error());
  auto available = sources.available_profiles();
  if (!available) return std::unexpected("capabilities: " + available.error());
  return ProfileReading{std::move(active), std::move(available)};
}

BatteryResult read_battery_service(const PowerSources& sources) {
  BatteryReading reading;
  if (sources.battery) {
    auto battery = sources.battery();
    if (!battery) return std::unexpected(battery.error());
    reading.battery = std::move(*battery);
  }
  if (sources.history) reading.history = sources.history();
  if (sources.devices) reading.devices = sources.devices();
  if (sources.charge_capability) reading.capability = sources.charge_capability();
  return reading;
}

// A settings document that exists but cannot be read, or does not parse, holds values the pane
// does not know: none is drawn as if it were stored.
PrefsResult read_prefs(const PowerSources& sources) {
  if (!sources.load_settings) return std::unexpected(std::string("no settings store"));
  const settings_app::LocalSettings settings = sources.load_settings();
  if (settings.load_failure) return std::unexpected(settings.load_failure->text());
  if (settings.unreadable) return std::unexpected(std::string("the settings document does not parse"));
  return settings.power;
}

}  // namespace

PowerPane::PowerPane(std::shared_ptr<os_actions::Dispatcher> dispatcher, PowerSources sources)
    : m_dispatcher(dispatcher ? std::move(dispatcher) : std::make_shared<os_actions::RealDispatcher>()),
      m_sources(std::move(sources)),
      m_doc(control_doc::new_document()),
      m_status(local_state::new_status()),
      m_intent(local_state::new_intent()) {
  // A change made in the view marks the pane for the toolkit's preference commit.
  set_commits_on_handled(true);
  // A request carried out while no instance is shown works through the same services.
  work().kept<PowerKept>() = PowerKept{std::make_shared<const PowerSources>(m_sources), m_dispatcher};
  // 1. The profiles, the part of the pane that is the power-profile service: the service may take
  // up to its time limit, so they are read on a worker and the profile card shows that it is
  // checking meanwhile. The pane base asks it again while it is not read.
  add_part<PowerPane>(
      settings_app::PartSpec{.id = std::string(kProfilesPart),
                             .what = "The power profiles",
                             .service = settings_app::PartSpec::Service{settings_app::Pane::Power, "profiles"}},
      [sources = m_sources]() -> ProfileResult { return read_profiles(sources); },
      [](ProfileReading reading, PowerPane& pane, collab_doc::Document& doc) {
        pane.take_reading(reading);
        control_doc::put_if_changed(doc, control::kProfile, std::string(profile_label(pane.m_active)));
      });

  // 2. The battery service: the battery, its history, the power devices and the charge cap.
  add_part<PowerPane>(
      settings_app::PartSpec{.id = std::string(kBatteryPart), .what = "The battery", .service = {}},
      [sources = m_sources]() -> BatteryResult { return read_battery_service(sources); },
      [](BatteryReading reading, PowerPane& pane, collab_doc::Document& doc) { pane.take_battery(std::move(reading), doc); });

  // 3. The preference record; the controls show it once read, and what is in effect after it.
  add_part<PowerPane>(
      settings_app::PartSpec{.id = std::string(kPrefsPart), .what = "The power preferences", .service = {}},
      [sources = m_sources]() -> PrefsResult { return read_prefs(sources); },
      [](PowerPrefs prefs, PowerPane& pane, collab_doc::Document& doc) { pane.take_prefs(prefs, doc); });
}

void PowerPane::take_battery(BatteryReading reading, collab_doc::Document& doc) {
  m_battery = std::move(reading.battery);
  m_history = std::move(reading.history);
  m_devices = std::move(reading.devices);
  m_capability = std::move(reading.capability);
  // The cap's list shows the cap in force: one set elsewhere, or one whose change failed.
  if (m_capability) control_doc::put_if_changed(doc, control::kChargeLimit, fmt::format("{}%", m_capability->current_cap));
  request_rebuild();
}

void PowerPane::take_prefs(const PowerPrefs& prefs, collab_doc::Document& doc) {
  m_prefs = prefs;
  m_applied = prefs;
  // The controls show what is in effect now: a value saved elsewhere, or one whose save failed.
  show_prefs(doc);
  request_rebuild();
}

void PowerPane::take_reading(const ProfileReading& reading) {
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

  request_rebuild();
}

std::optional<std::string> PowerPane::charge_status() const {
  const auto line = outcomes()->line(kChargeSlot);
  return line ? std::optional(line->text) : std::nullopt;
}

std::optional<std::string> PowerPane::profile_status() const {
  const auto line = outcomes()->line(kProfileSlot);
  return line ? std::optional(line->text) : std::nullopt;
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
    // The changes of the pane answer the requests marked running there.
    pane->work().publish_into(cell);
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

std::expected<bool, std::string> save_unless_stored(const PowerSources& sources, const PowerSources::PrefsChange& change) {
  // In its turn with every other change of settings.json, on the file's writer; this worker
  // waits for it, never the interface thread.
  return settings_app::file_writers::through(
      settings_app::file_writers::SharedFile::settings, [&]() -> std::expected<bool, std::string> {
        if (sources.load_settings) {
          const PowerPrefs stored = sources.load_settings().power;
          PowerPrefs wanted = stored;
          change(wanted);
          if (wanted == stored) return false;
        }
        auto saved = save_prefs(sources.update_prefs, change);
        if (!saved) return std::unexpected(saved.error());
        return true;
      });
}

}  // namespace panes::power
