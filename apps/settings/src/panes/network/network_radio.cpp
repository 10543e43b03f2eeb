// The radio switches (airplane mode, hotspot, mobile broadband), the hotspot form with "Apply and
// start" and its join code, and the mobile-broadband card's two jobs: creating a carrier profile
// and unlocking the SIM. A switch's change itself is made in network_requests.cpp.
#include <array>

#include <fmt/format.h>

#include "base/log.hpp"
#include "lib/control_doc.hpp"
#include "panes/network/network_pane.hpp"
#include "pane_support/status_slot.hpp"
#include "zorv_ui/widget/press_guard.hpp"
#include "zorv_ui/widget/ui_clock.hpp"

namespace panes::network {

namespace {

using control_doc::put;
using control_doc::pressed;

NetworkJobResult failed(std::string text) { return NetworkJobResult{NetworkJobResult::Kind::failed, std::move(text)}; }
NetworkJobResult done(std::string text) { return NetworkJobResult{NetworkJobResult::Kind::done, std::move(text)}; }

// The radio switches a press changes: the control and the pane's flag it shows.
struct RadioSwitch {
  std::string_view control;
  bool os_actions::network::RadioState::* flag;
};

constexpr std::array<RadioSwitch, 3> kRadioSwitches = {{
    {control::kAirplane, &os_actions::network::RadioState::airplane_mode},
    {control::kHotspot, &os_actions::network::RadioState::hotspot_enabled},
    {control::kMobile, &os_actions::network::RadioState::mobile_enabled},
}};

constexpr std::string_view kHotspotStartWords = "the hotspot's start";

}  // namespace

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
  // Until the radios are read their switches are drawn unknown and take no flip: a value in the
  // document then is no one's request.
  if (!part(part::kRadios).read) return;
  for (const RadioSwitch& row : kRadioSwitches) {
    const auto wanted = control_doc::to_optional(control_doc::get_bool(doc, control_doc::ROOT, row.control));
    if (!wanted || *wanted == shown_switch(row.control, m_radio.*row.flag)) continue;
    // A flip while the switch's change runs or waits is kept in the work place and carried out
    // once that change has ended: the last value asked wins. It answers no request.
    change_switch(work(), m_providers, row.control, *wanted, /*judged=*/false);
    m_asked_shown.insert_or_assign(std::string(row.control), *wanted);
  }
}

void NetworkPane::take_radio(collab_doc::Document& doc, os_actions::network::RadioState read) {
  const os_actions::network::RadioState before = m_radio;
  // Until the radios were read their switches were drawn unknown, and took no flip.
  const bool drawn = part(part::kRadios).read;
  m_radio = read;
  // The switches show what was read: a switch left at its old value would otherwise undo, at the
  // next pass, a change made elsewhere. One whose change runs or waits shows the value asked.
  for (const RadioSwitch& row : kRadioSwitches) {
    if (drawn) {
      put_read_switch(doc, row.control, before.*row.flag, m_radio.*row.flag);
    } else {
      put_switch(doc, row.control, m_radio.*row.flag);
    }
  }
}

// ---- hotspot ---------------------------------------------------------------------------------

void NetworkPane::read_hotspot_form(collab_doc::Document& doc) {
  auto name = control_doc::get_text(doc, control_doc::ROOT, control::kHotspotSsid);
  // Only an empty name takes the default; spaces are a name of their own.
  m_hotspot_name = name && !name->empty() ? std::move(*name) : std::string(kDefaultHotspotName);
  m_hotspot_band = control_doc::get_text(doc, control_doc::ROOT, control::kHotspotBand).value_or(std::string(kAutomaticBand));
}

void NetworkPane::hotspot_apply(collab_doc::Document& doc) {
  if (!pressed(doc, control::kHotspotApply)) return;
  read_hotspot_form(doc);
  auto configuration = hotspot_configuration(m_hotspot_name, m_hotspot_band, m_hotspot_password);
  if (!configuration) {
    say_in_card(kHotspotSlot, settings_app::StatusLine::error(configuration.error()));
    return;
  }
  // Starting with a configuration is a change of the hotspot like its switch: no reading that
  // began before it ended is applied, the switch shows it on meanwhile, and a flip of the switch
  // waits for it in the work place.
  using Clients = std::vector<os_actions::network::HotspotClient>;
  // What the start brings back: whether it started and, when it did not, the state read
  // afterwards. Its clients are read with the pane's parts once the start has ended.
  struct Started {
    std::expected<void, std::string> started;
    std::optional<bool> on_after;
  };
  const std::string key(control::kHotspot);
  work().kept<NetworkKept>().asked.insert_or_assign(key, true);
  m_asked_shown.insert_or_assign(key, true);
  put(doc, control::kHotspot, true);
  say_running_in_card(kHotspotSlot, std::string(kCheckingText));
  (void)work().change<NetworkPane>(
      key,
      counted(work(),
              [service = m_providers.service,
               configuration = std::move(*configuration)]() mutable -> std::expected<Started, std::string> {
                auto started = service->configure_hotspot(configuration);
                // The worker's copy of the password goes as soon as the service has it.
                configuration.password.zero();
                if (!started) {
                  auto now = service->get_radio_state();
                  return Started{std::unexpected(started.error()), now ? std::optional(now->hotspot_enabled) : std::nullopt};
                }
                return Started{{}, std::nullopt};
              }),
      [place = &work(), lines = outcomes(), key](std::expected<Started, std::string> result, NetworkPane* pane,
                                                 collab_doc::Document* doc) -> settings_app::ChangeOutcome {
        Started started = result ? std::move(*result) : Started{std::unexpected(result.error()), std::nullopt};
        const bool newer_waits = place->queued(key);
        if (!newer_waits) place->kept<NetworkKept>().asked.erase(key);
        const bool shown = pane != nullptr && doc != nullptr;
        if (!started.started) {
          std::string failed = "Hotspot failed: " + started.started.error();
          base::log::warn("hotspot start failed", {.op = "configure_hotspot", .error = started.started.error()});
          lines->put(std::string(NetworkPane::kHotspotSlot), settings_app::StatusLine::error(failed));
          if (shown) {
            // A start that failed may still have changed something: the switch shows what is read now.
            if (started.on_after) pane->m_radio.hotspot_enabled = *started.on_after;
            if (!newer_waits) put(*doc, control::kHotspot, pane->m_radio.hotspot_enabled);
            pane->request_rebuild();
          }
          return {false, std::move(failed)};
        }
        // Said while the readings agree: a hotspot another program stopped is not "active".
        lines->put(std::string(NetworkPane::kHotspotSlot), settings_app::StatusLine::info("Hotspot is active."),
                   [place] {
                     const auto* shown_pane = dynamic_cast<const NetworkPane*>(place->instance());
                     return shown_pane == nullptr || shown_pane->radio().hotspot_enabled;
                   });
        if (shown) {
          // Started with its configuration: the switch shows on without being asked to start it again.
          pane->m_radio.hotspot_enabled = true;
          if (!newer_waits) put(*doc, control::kHotspot, true);
          pane->request_rebuild();
        }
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
  if (work().running(key) || repeats_started_press(control::kMobileCreate)) return;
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
  // The SIM unlocked is one of those read: a press waits in the document until they are.
  if (!part(part::kSims).read) return;
  if (!pressed(doc, control::kMobileUnlock)) return;
  // One unlock per press the person meant: a second press while one runs, or the second press of
  // a double-click after it ended, must not use up another of the SIM's few retries. The line
  // says what the first came to.
  if (work().running(control::kMobileUnlock) || repeats_started_press(control::kMobileUnlock)) return;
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
