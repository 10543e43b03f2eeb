// The radio switches (airplane mode, hotspot, mobile broadband), the hotspot form with "Apply and
// start" and its join code, and the mobile-broadband card's two jobs: creating a carrier profile
// and unlocking the SIM.
#include <array>

#include <fmt/format.h>

#include "actions/operation_keys.hpp"
#include "base/log.hpp"
#include "lib/control_doc.hpp"
#include "panes/network/network_pane.hpp"
#include "pane_support/status_slot.hpp"
#include "zorv_ui/widget/press_guard.hpp"
#include "zorv_ui/widget/ui_clock.hpp"

namespace panes::network {

using records::NetworkOperation;

namespace {

using control_doc::put;
using control_doc::pressed;

NetworkJobResult failed(std::string text) { return NetworkJobResult{NetworkJobResult::Kind::failed, std::move(text)}; }
NetworkJobResult done(std::string text) { return NetworkJobResult{NetworkJobResult::Kind::done, std::move(text)}; }

// One row of the radio table: label, control, the pane's flag, the dispatcher call, the operation.
struct RadioSwitch {
  std::string_view label;
  std::string_view control;
  bool os_actions::network::RadioState::* flag;
  std::expected<void, std::string> (os_actions::Dispatcher::*call)(bool);
  NetworkOperation (*operation)(bool);
};

const std::array<RadioSwitch, 3>& radio_switches() {
  using Op = NetworkOperation;
  static const std::array<RadioSwitch, 3> table = {{
      {"airplane", control::kAirplane, &os_actions::network::RadioState::airplane_mode,
       &os_actions::Dispatcher::set_airplane_mode, [](bool on) { return Op{Op::SetAirplaneMode{on}}; }},
      {"hotspot", control::kHotspot, &os_actions::network::RadioState::hotspot_enabled,
       &os_actions::Dispatcher::set_hotspot, [](bool on) { return Op{Op::SetHotspot{on}}; }},
      {"mobile", control::kMobile, &os_actions::network::RadioState::mobile_enabled,
       &os_actions::Dispatcher::set_mobile_broadband, [](bool on) { return Op{Op::SetMobileBroadband{on}}; }},
  }};
  return table;
}

// How a person reads a running change of a radio, or the hotspot's start.
std::string_view radio_words(std::string_view label) {
  return label == "airplane" ? "the airplane mode change"
         : label == "hotspot" ? "the hotspot change"
                              : "the mobile broadband change";
}
constexpr std::string_view kHotspotStartWords = "the hotspot's start";

}  // namespace

std::string overtaken_text(std::string_view label, bool target) {
  const std::string_view name = label == "airplane" ? "Airplane mode"
                                : label == "hotspot" ? "The hotspot"
                                : label == "mobile"  ? "Mobile broadband"
                                : label == "wifi"    ? "Wi-Fi"
                                                     : "Wired networking";
  return fmt::format("{} is still being turned {}; try again once that has finished.", name, target ? "on" : "off");
}

std::uint8_t band_byte(std::string_view label) {
  if (label == "2.4 GHz") return 1;
  if (label == "5 GHz") return 2;
  return 0;
}

std::expected<os_actions::network::HotspotConfiguration, std::string> hotspot_configuration(
    const std::string& name, std::string_view band_label, const base::SecretBuffer& password) {
  return os_actions::network::HotspotConfiguration::validate(name, password, band_byte(band_label));
}

NetworkJobOutcome create_mobile_profile_job(const std::string& name, const std::string& apn, NetworkService& service) {
  NetworkJobResult outcome;
  try {
    auto created = service.create_mobile_profile(name, apn);
    outcome = created ? done("Mobile profile created.") : failed(created.error());
  } catch (const std::exception& e) {
    outcome = failed(e.what());
  }
  return NetworkJobOutcome{NetworkJob{NetworkJob::Kind::mobile_profile, {}}, std::move(outcome)};
}

NetworkJobOutcome unlock_sim_job(const std::optional<std::string>& target, base::SecretBuffer pin,
                                 const SimUnlock& unlock) {
  NetworkJobResult outcome;
  try {
    if (!target) {
      outcome = failed("No SIM is available");
    } else {
      auto unlocked = unlock(*target, pin);
      outcome = unlocked ? done("SIM unlocked.") : failed(unlocked.error());
    }
  } catch (const std::exception& e) {
    outcome = failed(e.what());
  }
  pin.zero();
  return NetworkJobOutcome{NetworkJob{NetworkJob::Kind::sim, {}}, std::move(outcome)};
}

// ---- radio switches --------------------------------------------------------------------------

void NetworkPane::set_radio(collab_doc::Document& doc) {
  const auto& table = radio_switches();
  for (std::size_t index = 0; index < table.size(); ++index) {
    const RadioSwitch& row = table[index];
    const auto wanted = control_doc::to_optional(control_doc::get_bool(doc, control_doc::ROOT, row.control));
    if (!wanted) continue;
    if (refuse_overtaken(doc, row.control, row.label, *wanted)) continue;
    if (*wanted == m_radio.*row.flag) continue;
    // None while a request is being judged on its fresh reading; the switch is judged again then.
    if (m_judging.contains(row.label)) continue;
    // No gate: the switch acts whoever flipped it; its outcome answers only the requests that
    // wait on it.
    m_targets.insert_or_assign(std::string(row.control), *wanted);
    const bool value = *wanted;
    (void)m_work.start_change(
        std::string(row.control),
        [dispatcher = m_providers.dispatcher, service = m_providers.service, call = row.call, flag = row.flag,
         value]() -> AppliedResult {
          auto done = ((*dispatcher).*call)(value);
          if (done) return Applied{std::move(done), std::nullopt};
          // A change that failed may still have changed something: the switch shows what is read now.
          auto now = service->get_radio_state();
          return Applied{std::move(done), now ? std::optional<bool>((*now).*flag) : std::nullopt};
        },
        [this, index, value](AppliedResult result, collab_doc::Document& doc) {
          return finish_radio(doc, index, value, applied(std::move(result)));
        },
        std::string(radio_words(row.label)));
    // A request for this very switch is answered with the change's outcome, as any that waits on it.
    (void)m_work.wait(row.control, actions::network_operation_key(row.operation(value)));
  }
}

settings_app::ChangeOutcome NetworkPane::finish_radio(collab_doc::Document& doc, std::size_t index, bool value,
                                                      Applied applied) {
  const RadioSwitch& row = radio_switches()[index];
  m_targets.erase(std::string(row.control));
  bool& flag = m_radio.*row.flag;
  settings_app::ChangeOutcome outcome;
  if (applied.done) {
    flag = value;
    put(doc, row.control, flag);
    outcome = {true, fmt::format("{} {}.", row.label, value ? "enabled" : "disabled")};
  } else {
    base::log::warn("radio action failed", {.op = row.label, .error = applied.done.error()});
    if (applied.read_after) flag = *applied.read_after;
    put(doc, row.control, flag);
    outcome = {false, fmt::format("Could not change {} state: {}", row.label, applied.done.error())};
  }
  finish_checking_line();
  return outcome;
}

void NetworkPane::take_radio(collab_doc::Document& doc, os_actions::network::RadioState read) {
  m_radio = read;
  // The switches show what was read: a switch left at its old value would otherwise undo, at the
  // next pass, a change made elsewhere.
  for (const RadioSwitch& row : radio_switches()) put(doc, row.control, m_radio.*row.flag);
}

bool NetworkPane::refuse_overtaken(collab_doc::Document& doc, std::string_view control, std::string_view label,
                                   bool wanted) {
  const auto target = m_targets.find(control);
  if (!m_work.running(control) || target == m_targets.end()) return false;
  if (wanted != target->second) {
    // The running change would overwrite the flip when it ends: the flip is refused instead, and
    // the switch shows where the running change goes. The hotspot's refusal is said in its own
    // card, for as long as that change runs.
    put(doc, control, target->second);
    if (control == control::kHotspot) {
      refuse_in_hotspot_card(overtaken_text(label, target->second));
    } else {
      set_status_line(overtaken_text(label, target->second));
    }
  }
  return true;
}

// ---- hotspot ---------------------------------------------------------------------------------

void NetworkPane::refuse_in_hotspot_card(std::string text) {
  // True only while the change it names runs: it goes once that change has ended.
  say_in_card(kHotspotSlot, settings_app::StatusLine::error(std::move(text)),
              [this] { return m_work.running(control::kHotspot); });
}

void NetworkPane::read_hotspot_form(collab_doc::Document& doc) {
  auto name = control_doc::get_text(doc, control_doc::ROOT, control::kHotspotSsid);
  // Only an empty name takes the default; spaces are a name of their own.
  m_hotspot_name = name && !name->empty() ? std::move(*name) : std::string(kDefaultHotspotName);
  m_hotspot_band = control_doc::get_text(doc, control_doc::ROOT, control::kHotspotBand).value_or(std::string(kAutomaticBand));
}

void NetworkPane::hotspot_apply(collab_doc::Document& doc) {
  if (!pressed(doc, control::kHotspotApply)) return;
  read_hotspot_form(doc);
  if (m_work.running(control::kHotspot)) {
    refuse_in_hotspot_card(overtaken_text("hotspot", m_targets[std::string(control::kHotspot)]));
    return;
  }
  auto configuration = hotspot_configuration(m_hotspot_name, m_hotspot_band, m_hotspot_password);
  if (!configuration) {
    say_in_card(kHotspotSlot, settings_app::StatusLine::error(configuration.error()));
    return;
  }
  // Starting with a configuration is a change of the hotspot like its switch: no reading that
  // began before it ended is applied, and the switch shows it on meanwhile.
  using Clients = std::vector<os_actions::network::HotspotClient>;
  // What the start brings back: once it started, its client list as read (or why it could not
  // be read); otherwise why it did not start, with the state read afterwards.
  struct Started {
    std::expected<std::expected<Clients, std::string>, std::string> clients;
    std::optional<bool> on_after;
  };
  m_targets.insert_or_assign(std::string(control::kHotspot), true);
  put(doc, control::kHotspot, true);
  say_running_in_card(kHotspotSlot, std::string(kCheckingText));
  (void)m_work.start_change(
      std::string(control::kHotspot),
      [service = m_providers.service,
       configuration = std::move(*configuration)]() mutable -> std::expected<Started, std::string> {
        auto started = service->configure_hotspot(configuration);
        // The worker's copy of the password goes as soon as the service has it.
        configuration.password.zero();
        if (!started) {
          auto now = service->get_radio_state();
          return Started{std::unexpected(started.error()), now ? std::optional(now->hotspot_enabled) : std::nullopt};
        }
        return Started{service->list_hotspot_clients(), std::nullopt};
      },
      [this](std::expected<Started, std::string> result, collab_doc::Document& doc) -> settings_app::ChangeOutcome {
        m_targets.erase(std::string(control::kHotspot));
        Started started = result ? std::move(*result) : Started{std::unexpected(result.error()), std::nullopt};
        if (!started.clients) {
          // A start that failed may still have changed something: the switch shows what is read now.
          if (started.on_after) m_radio.hotspot_enabled = *started.on_after;
          put(doc, control::kHotspot, m_radio.hotspot_enabled);
          std::string failed = "Hotspot failed: " + started.clients.error();
          say_in_card(kHotspotSlot, settings_app::StatusLine::error(failed));
          request_rebuild();
          return {false, std::move(failed)};
        }
        // Started with its configuration: the switch shows on without being asked to start it again.
        m_radio.hotspot_enabled = true;
        take_hotspot_clients(std::move(*started.clients));
        put(doc, control::kHotspot, true);
        // Said while the readings agree: a hotspot another program stopped is not "active".
        say_in_card(kHotspotSlot, settings_app::StatusLine::info("Hotspot is active."),
                    [this] { return m_radio.hotspot_enabled; });
        request_rebuild();
        return {true, "hotspot enabled."};
      },
      std::string(kHotspotStartWords));
}

void NetworkPane::hotspot_qr(collab_doc::Document& doc) {
  if (!pressed(doc, control::kHotspotQr)) return;
  read_hotspot_form(doc);
  auto configuration = hotspot_configuration(m_hotspot_name, m_hotspot_band, m_hotspot_password);
  if (configuration) {
    configuration->password.zero();
    m_hotspot_qr_shown = !m_hotspot_qr_shown;
    request_rebuild();
  } else {
    say_in_card(kHotspotSlot, settings_app::StatusLine::error(configuration.error()));
  }
}

std::optional<base::SecretBuffer> NetworkPane::shown_qr_payload() const {
  if (!m_hotspot_qr_shown) return std::nullopt;
  auto configuration = hotspot_configuration(m_hotspot_name, m_hotspot_band, m_hotspot_password);
  if (!configuration) return std::nullopt;
  auto payload = configuration->qr_payload();
  configuration->password.zero();
  if (!payload) return std::nullopt;
  return std::move(*payload);
}

// ---- mobile broadband ------------------------------------------------------------------------

bool NetworkPane::repeats_started_press(std::string_view key) {
  const auto it = m_started_presses.find(key);
  return it != m_started_presses.end() &&
         zorv_ui::widget::ui_clock::now() - it->second < zorv_ui::widget::PressGuard::kSettle;
}

void NetworkPane::mobile_create(collab_doc::Document& doc) {
  if (!pressed(doc, control::kMobileCreate)) return;
  std::string name = control_doc::get_text(doc, control_doc::ROOT, control::kMobileProfile).value_or("");
  std::string apn = control_doc::get_text(doc, control_doc::ROOT, control::kMobileApn).value_or("");
  // One creation of a profile at a time: a second press would make it twice, and the second
  // press of a double-click, once the first made it, would only draw "already exists" over it.
  const std::string key = std::string(control::kMobileCreate) + "." + name;
  if (m_work.running(key) || repeats_started_press(control::kMobileCreate)) return;
  m_started_presses.insert_or_assign(std::string(control::kMobileCreate), zorv_ui::widget::ui_clock::now());
  say_running_in_card(kMobileProfileSlot, "Creating mobile profile\u2026");
  std::string words = fmt::format("the creation of mobile profile {}", name);
  (void)start_job(
      key, std::move(words),
      [name = std::move(name), apn = std::move(apn), service = m_providers.service] {
        return create_mobile_profile_job(name, apn, *service);
      },
      NetworkJob{NetworkJob::Kind::mobile_profile, {}});
}

void NetworkPane::sim_unlock(collab_doc::Document& doc) {
  if (!pressed(doc, control::kMobileUnlock)) return;
  // One unlock per press the person meant: a second press while one runs, or the second press of
  // a double-click after it ended, must not use up another of the SIM's few retries. The line
  // says what the first came to.
  if (m_work.running(control::kMobileUnlock) || repeats_started_press(control::kMobileUnlock)) return;
  base::SecretBuffer pin;
  if (auto it = m_fixed_buffers.find(kMobilePinBuffer); it != m_fixed_buffers.end()) {
    pin = it->second.detached_copy();
  }
  // An empty PIN would only spend an attempt.
  if (pin.is_empty()) {
    outcomes()->keep(std::string(kSimSlot), settings_app::StatusLine::error("Enter the SIM PIN."));
    request_rebuild();
    return;
  }
  if (auto it = m_fixed_buffers.find(kMobilePinBuffer); it != m_fixed_buffers.end()) it->second.zero();
  m_started_presses.insert_or_assign(std::string(control::kMobileUnlock), zorv_ui::widget::ui_clock::now());
  std::optional<std::string> target;
  const auto chosen = control_doc::get_text(doc, control_doc::ROOT, control::kMobileSim);
  for (const auto& sim : m_sims) {
    if (chosen && sim.label == *chosen) {
      target = sim.unlock_target;
      break;
    }
  }
  if (!target && !m_sims.empty()) target = m_sims.front().unlock_target;
  say_running_in_card(kSimSlot, "Unlocking SIM\u2026");
  request_rebuild();
  (void)start_job(
      std::string(control::kMobileUnlock), "the SIM unlock",
      [target = std::move(target), pin, unlock = m_providers.unlock_sim] { return unlock_sim_job(target, pin, unlock); },
      NetworkJob{NetworkJob::Kind::sim, {}});
}

}  // namespace panes::network
