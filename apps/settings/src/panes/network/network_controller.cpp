// The Network pane's controller: drains what the workers sent back, seeds the control document
// once, performs the network request the runner left in the intent cell (and makes sure it ends
// in one outcome), then runs the handlers of the controls in a fixed order.
#include <fmt/format.h>

#include "actions/operation_keys.hpp"
#include "base/log.hpp"
#include "lib/control_doc.hpp"
#include "panes/network/network_pane.hpp"

namespace panes::network {

using records::NetworkOperation;

namespace {

using control_doc::put;
using control_doc::missing;
using control_doc::put_if_missing;

// Writes the text when nothing is there, then makes it an editable text object.
void seed_text(collab_doc::Document& doc, std::string_view key, std::string_view text) {
  put_if_missing(doc, key, collab_doc::ScalarValue(std::string(text)));
  (void)control_doc::seed_text_object(doc, control_doc::ROOT, key);
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

// The label a radio request is published under, with its fresh reading; none for other requests.
struct RadioReading {
  std::string_view label;
  std::string_view control;
  bool requested = false;
  bool os_actions::network::RadioState::* flag = nullptr;
};

std::optional<RadioReading> radio_reading(const NetworkOperation& operation) {
  using Op = NetworkOperation;
  using os_actions::network::RadioState;
  if (const auto* op = std::get_if<Op::SetAirplaneMode>(&operation.value)) {
    return RadioReading{"airplane", control::kAirplane, op->enabled, &RadioState::airplane_mode};
  }
  if (const auto* op = std::get_if<Op::SetHotspot>(&operation.value)) {
    return RadioReading{"hotspot", control::kHotspot, op->enabled, &RadioState::hotspot_enabled};
  }
  if (const auto* op = std::get_if<Op::SetMobileBroadband>(&operation.value)) {
    return RadioReading{"mobile", control::kMobile, op->enabled, &RadioState::mobile_enabled};
  }
  return std::nullopt;
}

}  // namespace

// ---- cells and publication -------------------------------------------------------------------

namespace {
// A connection with its reading before and after, each command within its own limit.
constexpr std::chrono::minutes kTakenWorkLimit{3};
// What a request taken and not yet answered waits on when no change holds it.
constexpr std::string_view kJudgingWords = "the reading of the network's current state";
constexpr std::string_view kRefreshingWords = "the reading of the network lists";
}  // namespace

std::optional<std::chrono::milliseconds> NetworkPane::hand_over(std::string_view running_key,
                                                                const settings_app::StatusCell& status) {
  // A request taken and not yet answered has its reading, its judging or its change on a worker.
  if (m_taken_key != running_key) return std::nullopt;
  m_status = status;
  m_status_attached = true;
  m_intent = local_state::new_intent();
  m_intent_attached = false;
  return kTakenWorkLimit;
}

std::optional<settings_app::TakenWork> NetworkPane::taken_work(std::string_view running_key) const {
  if (m_taken_key != running_key) return std::nullopt;
  // What it waits on: a change of the pane it was left to, or its own reading.
  std::optional<std::string> what = m_work.ledger().waited_on(running_key);
  if (!what) what = m_refresh_running || m_diagnostics_running ? std::string(kRefreshingWords) : std::string(kJudgingWords);
  return settings_app::TakenWork{kTakenWorkLimit, std::move(*what)};
}

std::optional<std::chrono::milliseconds> NetworkPane::hand_over_changes(const settings_app::StatusCell& status) {
  if (!m_work.changing()) return std::nullopt;
  m_status = status;
  m_status_attached = true;
  m_intent = local_state::new_intent();
  m_intent_attached = false;
  return kTakenWorkLimit;
}

void NetworkPane::continue_handed() {
  m_work.take_results(m_doc);
  drain_outcomes(m_doc);
}

bool NetworkPane::check_operation_status(const NetworkOperation& operation) const {
  if (!m_status_attached) return true;
  return local_state::get_status(m_status).is_running(actions::network_operation_key(operation));
}

void NetworkPane::publish_operation_status(const NetworkOperation& operation, bool succeeded, std::string message) {
  (void)local_state::publish_outcome(m_status, actions::network_operation_key(operation), succeeded,
                                     std::move(message));
}

void NetworkPane::publish_change_outcome(const std::string& key, const settings_app::ChangeOutcome& outcome) {
  (void)local_state::publish_outcome(m_status, key, outcome.succeeded, outcome.message);
}

void NetworkPane::set_status_line(std::string text) {
  m_status_line = std::move(text);
  request_rebuild();
}

std::optional<std::string> NetworkPane::card_line(std::string_view slot) const {
  auto line = outcomes()->line(slot);
  if (!line) return std::nullopt;
  return std::move(line->text);
}

void NetworkPane::say_in_card(std::string_view slot, settings_app::StatusLine line,
                              settings_app::OutcomeSlots::Holds holds) {
  outcomes()->put(std::string(slot), std::move(line), std::move(holds));
}

void NetworkPane::say_running_in_card(std::string_view slot, std::string text) {
  outcomes()->keep(std::string(slot), settings_app::StatusLine::info(std::move(text)));
}

// ---- the pass --------------------------------------------------------------------------------

bool NetworkPane::may_read_again() const {
  return !m_loading && !m_refresh_running && !m_work.ledger().running_change();
}

std::optional<zorv_ui::widget::Deadline> NetworkPane::next_wake_deadline() const {
  auto next = PaneWidget::next_wake_deadline();
  // Only when the pass could start it; a deadline it cannot act on would spin the loop.
  if (may_read_again()) next = settings_app::earlier(next, m_reread.deadline());
  return next;
}

void NetworkPane::sync(zorv_ui::widget::SyncContext& ctx) {
  control_doc::SyncPass pass(m_doc, ctx.document, m_intent_attached);
  collab_doc::Document& doc = pass.document();
  write_control_input(doc);

  m_work.take_results(doc);
  drain_outcomes(doc);
  // A reading held back while changes ran is taken now that none runs.
  if (m_work.ledger().take_due_reading()) {
    if (m_loading) {
      start_load();
    } else {
      start_refresh_reading(doc);
    }
  }
  // A reading that failed is asked again by itself: the lists and their failure line stay until
  // it lands. The Wi-Fi power is read only by the pane's first reading, so while it is not read
  // that reading is taken again.
  if (may_read_again() && m_reread.start_if_due()) {
    if (m_wifi_power_read) {
      start_refresh_reading(doc);
    } else {
      start_load();
    }
  }
  // Until the pane's state has been read nothing is seeded, judged or carried out; a request
  // waits in its cell.
  if (m_loading) {
    {
      zorv_ui::widget::SyncContext child{&doc, ctx.now};
      sync_view(child);
    }
    return;
  }
  if (m_needs_seeding) seed(doc);

  if (auto operation = local_state::take_intent<NetworkOperation>(m_intent)) {
    m_taken_key = actions::network_operation_key(*operation);
    perform_intent(doc, *operation);
  }

  set_link_enabled(doc);
  set_radio(doc);
  vpn_switches(doc);
  profile_switches(doc);
  share_buttons(doc);
  hotspot_apply(doc);
  hotspot_qr(doc);
  profile_selectors(doc);
  ipv4_apply(doc);
  mobile_create(doc);
  advanced_toggle(doc);
  enterprise_editor(doc);
  run_diagnostics(doc);
  policy_apply(doc);
  sim_unlock(doc);
  enterprise_connect(doc);
  enterprise_choose(doc);
  captive_portal(doc);
  vpn_tools(doc);
  refresh(doc);
  wifi_rows(doc);

  {
    zorv_ui::widget::SyncContext child{&doc, ctx.now};
    sync_view(child);
  }
}

namespace {
// The control a Wi-Fi, wired or radio request changes, and the label its texts use.
struct LinkControl {
  std::string_view control;
  std::string_view label;
  bool requested = false;
};

std::optional<LinkControl> link_control(const NetworkOperation& operation) {
  using Op = NetworkOperation;
  if (const auto* op = std::get_if<Op::SetWifiEnabled>(&operation.value)) {
    return LinkControl{control::kWifiEnabled, "wifi", op->enabled};
  }
  if (const auto* op = std::get_if<Op::SetWiredEnabled>(&operation.value)) {
    return LinkControl{control::kWiredEnabled, "wired", op->enabled};
  }
  if (auto radio = radio_reading(operation)) return LinkControl{radio->control, radio->label, radio->requested};
  return std::nullopt;
}
}  // namespace

void NetworkPane::perform_intent(collab_doc::Document& doc, const NetworkOperation& operation) {
  using Op = NetworkOperation;
  const std::string key = actions::network_operation_key(operation);
  const auto link = link_control(operation);
  if (!link) {
    request_rebuild();
    if (std::holds_alternative<Op::Refresh>(operation.value)) put(doc, control::kRefresh, true);
    if (std::holds_alternative<Op::RunDiagnostics>(operation.value)) put(doc, control::kDiagnostics, true);
    refresh(doc);
    run_diagnostics(doc);
    finish_unanswered(operation, LinkReading{});
    return;
  }
  // A request for a switch whose change runs is answered by that change when it goes where the
  // request asks; one the running change would overwrite when it ends is refused, naming it, and
  // asks the service nothing.
  if (const auto target = m_targets.find(link->control);
      target != m_targets.end() && m_work.running(link->control)) {
    if (target->second == link->requested) {
      (void)m_work.wait(link->control, key);
      return;
    }
    const std::string refusal = overtaken_text(link->label, target->second);
    put(doc, link->control, target->second);
    set_status_line(refusal);
    publish_operation_status(operation, false, refusal);
    return;
  }
  // The request is judged against the link as it is now, not as the pane last saw it: a change
  // made elsewhere is neither taken for done nor undone. The reading can hang, so it is taken on
  // a worker; the switch waits for it.
  const bool wifi = std::holds_alternative<Op::SetWifiEnabled>(operation.value);
  const bool wired = std::holds_alternative<Op::SetWiredEnabled>(operation.value);
  const std::string label(link->label);
  m_judging.emplace(label);
  set_status_line(std::string(kCheckingText));
  auto failed_reading = [wifi, wired](const std::string& error) {
    LinkReading reading;
    if (wifi) {
      reading.wifi = std::unexpected(error);
    } else if (wired) {
      reading.wired = std::unexpected(error);
    } else {
      reading.radio = std::unexpected(error);
    }
    return reading;
  };
  m_work.start_reading(
      [service = m_providers.service, wifi, wired]() -> std::expected<LinkReading, std::string> {
        LinkReading reading;
        if (wifi) {
          reading.wifi = service->get_wifi();
        } else if (wired) {
          reading.wired = service->get_wired();
        } else {
          reading.radio = service->get_radio_state();
        }
        return reading;
      },
      [this, operation, label, failed_reading](std::expected<LinkReading, std::string> reading, Mark mark,
                                               collab_doc::Document& doc) {
        m_judging.erase(label);
        judge_intent(doc, operation, reading ? std::move(*reading) : failed_reading(reading.error()), mark);
      });
}

void NetworkPane::judge_intent(collab_doc::Document& doc, const NetworkOperation& operation, LinkReading reading,
                               Mark mark) {
  using Op = NetworkOperation;
  // Without a reading the request cannot be judged: nothing is changed, the switch shows what
  // the pane last saw, and the request fails with the reason.
  bool read = false;
  // The reading answers the request whatever ran meanwhile; the pane takes it only when no change
  // of its own ran since it began.
  const bool current = reading_applies(doc, mark);
  if (const auto* wifi = std::get_if<Op::SetWifiEnabled>(&operation.value)) {
    read = reading.wifi && *reading.wifi;
    if (read) m_wifi_applied = **reading.wifi;
    m_wifi_power_read = m_wifi_power_read || read;
    put(doc, control::kWifiEnabled, read ? wifi->enabled : m_wifi_applied);
  } else if (const auto* wired = std::get_if<Op::SetWiredEnabled>(&operation.value)) {
    read = reading.wired && *reading.wired;
    if (read && current) take_wired(doc, **reading.wired);
    put(doc, control::kWiredEnabled, read ? wired->enabled : m_wired.enabled);
  } else if (auto radio = radio_reading(operation)) {
    read = reading.radio && *reading.radio;
    if (read && current) take_radio(doc, **reading.radio);
    put(doc, radio->control, read ? radio->requested : m_radio.*(radio->flag));
  }
  request_rebuild();
  if (read) {
    set_link_enabled(doc);
    set_radio(doc);
  }
  finish_unanswered(operation, reading);
  finish_checking_line();
}

// Every request ends in one outcome: one whose change runs is answered by that change when it
// ends (the ledger holds its key); one the handlers did not answer asked for what is already in
// effect on the fresh reading (it succeeds with the usual text) or cannot be carried out here
// (it fails).
void NetworkPane::finish_unanswered(const NetworkOperation& operation, const LinkReading& reading) {
  if (!m_status_attached || !check_operation_status(operation)) return;
  // A refresh or diagnostics run still on its worker publishes when it returns.
  if (std::holds_alternative<NetworkOperation::Refresh>(operation.value) && m_refresh_running) return;
  if (std::holds_alternative<NetworkOperation::RunDiagnostics>(operation.value) && m_diagnostics_running) return;
  if (const auto link = link_control(operation); link && m_work.wait(link->control, actions::network_operation_key(operation))) {
    return;
  }
  if (const auto* wifi = std::get_if<NetworkOperation::SetWifiEnabled>(&operation.value)) {
    if (!reading.wifi || !*reading.wifi) {
      publish_operation_status(operation, false,
                               "Could not read Wi-Fi power: " + (reading.wifi ? reading.wifi->error() : std::string("no reading")));
    } else if (**reading.wifi == wifi->enabled) {
      publish_operation_status(operation, true, wifi->enabled ? "Wi-Fi enabled." : "Wi-Fi disabled.");
    } else {
      publish_operation_status(operation, false, wifi->enabled ? "Wi-Fi is still off" : "Wi-Fi is still on");
    }
    return;
  }
  if (const auto* wired = std::get_if<NetworkOperation::SetWiredEnabled>(&operation.value)) {
    if (!reading.wired || !*reading.wired) {
      publish_operation_status(
          operation, false,
          "Could not read wired networking: " + (reading.wired ? reading.wired->error() : std::string("no reading")));
    } else if (!(*reading.wired)->has_device()) {
      publish_operation_status(operation, false, std::string(os_actions::network::kNoWiredDevice));
    } else if ((*reading.wired)->enabled == wired->enabled) {
      publish_operation_status(operation, true,
                               wired->enabled ? "Wired networking enabled." : "Wired networking disabled.");
    } else {
      publish_operation_status(operation, false,
                               wired->enabled ? "wired networking is still off" : "wired networking is still on");
    }
    return;
  }
  if (auto radio = radio_reading(operation)) {
    if (!reading.radio || !*reading.radio) {
      publish_operation_status(operation, false,
                               fmt::format("Could not read {} state: {}", radio->label,
                                           reading.radio ? reading.radio->error() : std::string("no reading")));
    } else if ((**reading.radio).*(radio->flag) == radio->requested) {
      publish_operation_status(operation, true,
                               fmt::format("{} {}.", radio->label, radio->requested ? "enabled" : "disabled"));
    } else {
      publish_operation_status(operation, false,
                               fmt::format("{} is still {}", radio->label, radio->requested ? "off" : "on"));
    }
    return;
  }
  publish_operation_status(operation, false, "the network request could not be carried out");
}

// The "Checking…" line goes once nothing it stands for is left, unless something else took its place.
void NetworkPane::finish_checking_line() {
  if (m_status_line == kCheckingText && m_judging.empty() && m_work.ledger().idle()) {
    m_status_line.reset();
  }
  request_rebuild();
}

// ---- worker outcomes -------------------------------------------------------------------------

bool NetworkPane::start_job(std::string key, std::string words, std::move_only_function<NetworkJobOutcome()> job,
                            NetworkJob failed_as) {
  return m_work.start_change(
      std::move(key),
      [job = std::move(job)]() mutable -> std::expected<NetworkJobOutcome, std::string> { return job(); },
      [this, failed_as = std::move(failed_as)](std::expected<NetworkJobOutcome, std::string> outcome,
                                               collab_doc::Document& doc) {
        handle_outcome(doc, outcome ? std::move(*outcome)
                                    : NetworkJobOutcome{failed_as, {NetworkJobResult::Kind::failed, outcome.error()}});
      },
      std::move(words));
}

void NetworkPane::drain_outcomes(collab_doc::Document& doc) {
  while (auto outcome = m_rx.try_recv()) handle_outcome(doc, std::move(*outcome));
}

void NetworkPane::handle_outcome(collab_doc::Document& doc, NetworkJobOutcome outcome) {
  using Kind = NetworkJobResult::Kind;
  const bool wifi_job = outcome.job.kind == NetworkJob::Kind::wifi_connect;
  const std::string label = outcome.job.label();
  const std::string text = outcome.result.text.value_or(std::string());
  if (outcome.job.kind == NetworkJob::Kind::enterprise_wifi) {
    // Said in the enterprise card, where "Save and connect" was pressed.
    const bool failed = outcome.result.kind == Kind::failed;
    if (failed) {
      base::log::warn("network pane operation failed", {.op = "network_job", .error = text, .subject = label});
    } else {
      reread_after_change();
    }
    say_in_card(kEnterpriseSlot,
                failed ? settings_app::StatusLine::error(fmt::format("Could not configure {}: {}", label, text))
                       : settings_app::StatusLine::info(
                             outcome.result.kind == Kind::done ? text
                             : outcome.result.text             ? fmt::format("Connected to {}. {}", label, text)
                                                               : fmt::format("Connected to {}.", label)));
    request_rebuild();
    return;
  }
  m_status_failed = outcome.result.kind == Kind::failed;
  if ((outcome.job.kind == NetworkJob::Kind::sim || outcome.job.kind == NetworkJob::Kind::mobile_profile) &&
      (outcome.result.kind == Kind::failed || outcome.result.kind == Kind::done)) {
    // Said in the mobile broadband card, under the button that was pressed, until that button's
    // next outcome: the second press of a double-click, which starts nothing, leaves it.
    const bool sim = outcome.job.kind == NetworkJob::Kind::sim;
    const std::string_view slot = sim ? kSimSlot : kMobileProfileSlot;
    if (outcome.result.kind == Kind::failed) {
      base::log::warn("network pane operation failed", {.op = "network_job", .error = text, .subject = label});
      const std::string_view failed = sim ? "Could not unlock the SIM: " : "Could not create the mobile profile: ";
      outcomes()->keep(std::string(slot), settings_app::StatusLine::error(std::string(failed) + text));
    } else {
      outcomes()->keep(std::string(slot), settings_app::StatusLine::info(text));
      reread_after_change();
    }
    request_rebuild();
    return;
  }
  switch (outcome.result.kind) {
    case Kind::failed:
      m_status_line = fmt::format("Could not configure {}: {}", label, text);
      base::log::warn("network pane operation failed", {.op = "network_job", .error = text, .subject = label});
      break;
    case Kind::connected: {
      m_status_line = outcome.result.text ? fmt::format("Connected to {}. {}", label, text)
                                          : fmt::format("Connected to {}.", label);
      if (wifi_job) set_expanded_network(doc, std::nullopt);
      reread_after_change();
      break;
    }
    case Kind::needs_password:
      if (!wifi_job) break;
      set_expanded_network(doc, outcome.job.ssid);
      m_status_line = outcome.result.text
                          ? fmt::format("Enter the password for {}. Shared password unavailable: {}",
                                        outcome.job.ssid, text)
                          : fmt::format("Enter the password for {}.", outcome.job.ssid);
      break;
    case Kind::profile_sealed:
      m_status_line = fmt::format(
          "{} is sealed for your certified devices. Device-specific profile settings were not shared.", text);
      break;
    case Kind::done:
      m_status_line = text;
      // A new profile, an enterprise connection or an unlocked SIM shows once it is read again.
      if (outcome.job.kind != NetworkJob::Kind::saved_wifi_profile) reread_after_change();
      break;
  }
  request_rebuild();
}

// The joined network, the profile it made and the radios show once they are read again; the
// reading runs on a worker and what fails to read keeps what the pane had. A reading a change of
// the pane overtook is not taken; a fresh one follows.
void NetworkPane::reread_after_change() {
  struct Reading {
    std::optional<std::vector<WifiNetwork>> wifi;
    std::optional<std::vector<SavedNetworkProfile>> profiles;
    std::map<std::string, ConnectionProfileSettings> settings;
    std::optional<os_actions::network::RadioState> radio;
  };
  m_work.start_reading(
      [service = m_providers.service]() -> std::expected<Reading, std::string> {
        Reading reading;
        if (auto wifi = service->list_wifi_networks()) reading.wifi = std::move(*wifi);
        if (auto profiles = service->list_saved_network_profiles()) {
          for (const SavedNetworkProfile& p : *profiles) {
            // A later duplicate replaces the earlier entry; one that does not read is left out.
            if (auto settings = service->connection_profile_settings(p.uuid)) {
              reading.settings.insert_or_assign(p.uuid, std::move(*settings));
            }
          }
          reading.profiles = std::move(*profiles);
        }
        if (auto radio = service->get_radio_state()) reading.radio = *radio;
        return reading;
      },
      [this](std::expected<Reading, std::string> reading, Mark mark, collab_doc::Document& doc) {
        // Without a worker the lists stay as they were.
        if (!reading || !reading_applies(doc, mark)) return;
        if (reading->wifi) m_wifi = std::move(*reading->wifi);
        m_wifi_list_read = m_wifi_list_read || reading->wifi.has_value();
        if (reading->profiles) take_profiles(doc, std::move(*reading->profiles), std::move(reading->settings));
        if (reading->radio) take_radio(doc, *reading->radio);
        request_rebuild();
      });
}

// ---- seeding ---------------------------------------------------------------------------------

void NetworkPane::seed(collab_doc::Document& doc) {
  using collab_doc::ScalarValue;
  // A power never read puts nothing: the switch claims no state until a reading gives one, and
  // the pass after that reading seeds it.
  const auto restored = control_doc::to_optional(control_doc::get_bool(doc, control_doc::ROOT, control::kWifiEnabled));
  if (m_wifi_power_read && restored) {
    // A value restored from an earlier run is no change.
    m_wifi_applied = *restored;
  } else if (m_wifi_power_read) {
    put(doc, control::kWifiEnabled, m_wifi_live);
  }
  put_if_missing(doc, control::kWiredEnabled, m_wired.enabled);
  put_if_missing(doc, control::kAirplane, m_radio.airplane_mode);
  put_if_missing(doc, control::kHotspot, m_radio.hotspot_enabled);
  put_if_missing(doc, control::kMobile, m_radio.mobile_enabled);
  for (const auto& vpn : m_vpns) {
    put_if_missing(doc, "network.vpn." + vpn.id, vpn.active);
    put(doc, "network.vpn.torvel." + vpn.id, false);
  }
  for (std::string_view key : {"network.vpn.torvel.open", "network.hotspot.apply", "network.hotspot.qr"}) {
    put(doc, key, false);
  }
  put(doc, control::kHotspotSsid, ScalarValue(m_hotspot_name));
  (void)control_doc::seed_text_object(doc, control_doc::ROOT, control::kHotspotSsid);
  put(doc, control::kHotspotBand, ScalarValue(m_hotspot_band));

  for (const auto& [selected, key] : {std::pair{&m_selected_wifi, control::kAdvancedProfile},
                                      std::pair{&m_selected_wired, control::kIpv4Profile}}) {
    if (!*selected) continue;
    for (const SavedNetworkProfile& p : m_profiles) {
      if (p.uuid == **selected) {
        put_if_missing(doc, key, ScalarValue(profile_label(p)));
        break;
      }
    }
  }
  for (std::string_view key : {"network.mobile.profile", "network.mobile.apn", "network.enterprise.profile",
                               "network.enterprise.ssid", "network.enterprise.identity", "network.enterprise.anonymous",
                               "network.enterprise.ca", "network.enterprise.client_cert",
                               "network.enterprise.private_key"}) {
    (void)control_doc::seed_text_object(doc, control_doc::ROOT, key);
  }
  for (std::string_view key : {"network.mobile.create", "network.mobile.unlock", "network.enterprise.connect",
                               "network.enterprise.editor", "network.enterprise.ca.choose",
                               "network.captive_portal.open", "network.diagnostics.run", "network.advanced"}) {
    put(doc, key, false);
  }
  put(doc, "network.enterprise.method", ScalarValue(std::string("PEAP")));
  put(doc, "network.enterprise.phase2", ScalarValue(std::string("MSCHAPv2")));
  if (!m_sims.empty()) put(doc, "network.mobile.sim", ScalarValue(m_sims.front().label));

  for (const SavedNetworkProfile& p : m_profiles) {
    put(doc, std::string(control::kAutoconnectPrefix) + p.uuid, p.autoconnect);
    put(doc, std::string(control::kForgetPrefix) + p.uuid, false);
    put(doc, std::string(control::kSharePrefix) + p.uuid, false);
    auto it = m_settings.find(p.uuid);
    if (it == m_settings.end()) continue;
    const ConnectionProfileSettings& s = it->second;
    if (auto label = metered_label(s.metered); !label.empty()) {
      put_if_missing(doc, std::string(control::kMeteredPrefix) + p.uuid, ScalarValue(std::string(label)));
    }
    if (auto label = mac_label(s.mac); !label.empty()) {
      put_if_missing(doc, std::string(control::kMacPrefix) + p.uuid, ScalarValue(std::string(label)));
    }
    if (s.proxy.applicable) seed_text(doc, std::string(control::kProxyPrefix) + p.uuid, s.proxy.url.value_or(""));
    if (s.ipv4) {
      put_if_missing(doc, ipv4_control_id(p.uuid, "automatic"), s.ipv4->automatic);
      seed_text(doc, ipv4_control_id(p.uuid, "address"), joined(s.ipv4->addresses));
      seed_text(doc, ipv4_control_id(p.uuid, "gateway"), s.ipv4->gateway.value_or(""));
      seed_text(doc, ipv4_control_id(p.uuid, "dns"), joined(s.ipv4->dns));
    }
    put(doc, ipv4_control_id(p.uuid, "apply"), false);
  }
  put(doc, control::kRefresh, false);
  put_if_missing(doc, control::kExpanded, ScalarValue(m_expanded.value_or("")));
  m_needs_seeding = false;
}

}  // namespace panes::network
