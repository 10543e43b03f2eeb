// The Network pane's controller: reads again what the changes that ended left, seeds the control
// document once, then runs the handlers of the controls in a fixed order. The requests the runner
// hands the pane go to `perform` (network_requests.cpp), shown pane or not. What a join, a
// sealing, a profile or an unlock came to is said in the place's lines, whichever instance asked.
#include <fmt/format.h>

#include "base/log.hpp"
#include "lib/control_doc.hpp"
#include "panes/network/network_pane.hpp"

namespace panes::network {

namespace {

using control_doc::put;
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

}  // namespace

// ---- lines -----------------------------------------------------------------------------------

void NetworkPane::set_status_line(std::string text) {
  outcomes()->keep(std::string(kStatusSlot), settings_app::StatusLine::info(std::move(text)));
  request_rebuild();
}

void NetworkPane::say_checking() {
  outcomes()->keep(std::string(kStatusSlot), settings_app::StatusLine::info(std::string(kCheckingText)),
                   [place = &work()] { return !place->ledger().idle() || place->changing(); });
  request_rebuild();
}

void NetworkPane::say_refreshing() {
  note_reading();
  outcomes()->keep(std::string(kProgressSlot), settings_app::StatusLine::info(std::string(kRefreshingText)),
                   [flag = m_reading_flag, place = &work()] {
                     return *flag || place->running(kRefreshRequestKey) || place->running(kDiagnosticsRequestKey);
                   });
  request_rebuild();
}

std::optional<std::string> NetworkPane::status_line() const {
  if (auto progress = card_line(kProgressSlot)) return progress;
  return card_line(kStatusSlot);
}

void NetworkPane::note_reading() { *m_reading_flag = m_loading || m_refresh_running || m_diagnostics_running; }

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

bool NetworkPane::tasks_running() const { return work().busy() || work().changing() || m_refresh_running; }

bool NetworkPane::may_read_again() const {
  return !m_loading && !m_refresh_running && !work().ledger().running_change();
}

std::optional<zorv_ui::widget::Deadline> NetworkPane::next_wake_deadline() const {
  auto next = PaneWidget::next_wake_deadline();
  // Only when the pass could start it; a deadline it cannot act on would spin the loop.
  if (may_read_again()) next = settings_app::earlier(next, m_reread.deadline());
  return next;
}

void NetworkPane::sync(zorv_ui::widget::SyncContext& ctx) {
  control_doc::SyncPass pass(m_doc, ctx.document, m_status_attached);
  collab_doc::Document& doc = pass.document();
  write_control_input(doc);
  // What the pane's jobs came to since the last pass is taken first, so that this pass's handlers
  // see it (a press is judged against the lists as read, and not seeded over).
  (void)work().take_results(this, &doc);

  // A reading held back while changes ran, whichever instance or request started them, is taken
  // now that none runs: the pane is read again where it stands.
  if (work().ledger().take_due_reading()) {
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
  // Until the pane's state has been read nothing is seeded or carried out; a press waits in the
  // document.
  if (m_loading) {
    {
      zorv_ui::widget::SyncContext child{&doc, ctx.now};
      sync_view(child);
    }
    return;
  }
  if (m_needs_seeding) seed(doc);
  show_asked(doc);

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

  if (status_shown() != m_drawn_status) request_rebuild();
  {
    zorv_ui::widget::SyncContext child{&doc, ctx.now};
    sync_view(child);
  }
}

// ---- switches --------------------------------------------------------------------------------

bool NetworkPane::shown_switch(std::string_view control, bool read) const {
  if (!work().running(control) && !work().queued(control)) return read;
  const auto& asked = work().kept<NetworkKept>().asked;
  const auto it = asked.find(control);
  return it == asked.end() ? read : it->second;
}

void NetworkPane::put_switch(collab_doc::Document& doc, std::string_view control, bool read) {
  put(doc, control, shown_switch(control, read));
}

void NetworkPane::show_asked(collab_doc::Document& doc) {
  std::erase_if(m_asked_shown, [&](const auto& shown) {
    return !work().running(shown.first) && !work().queued(shown.first);
  });
  for (const auto& [control, value] : work().kept<NetworkKept>().asked) {
    if (!work().running(control) && !work().queued(control)) continue;
    if (const auto shown = m_asked_shown.find(control); shown != m_asked_shown.end() && shown->second == value) continue;
    put(doc, control, value);
    m_asked_shown.insert_or_assign(control, value);
  }
}

// ---- jobs ------------------------------------------------------------------------------------

bool NetworkPane::start_job(std::string key, std::string words, std::move_only_function<NetworkJobOutcome()> job,
                            NetworkJob failed_as) {
  return work().change<NetworkPane>(
      std::move(key),
      counted(work(), [job = std::move(job)]() mutable -> std::expected<NetworkJobOutcome, std::string> { return job(); }),
      [lines = outcomes(), failed_as = std::move(failed_as)](std::expected<NetworkJobOutcome, std::string> outcome,
                                                            NetworkPane* pane, collab_doc::Document* doc) {
        return take_job_outcome(outcome ? std::move(*outcome)
                                        : NetworkJobOutcome{failed_as, {NetworkJobResult::Kind::failed, outcome.error()}},
                                *lines, pane, doc);
      },
      std::move(words));
}

settings_app::ChangeOutcome take_job_outcome(NetworkJobOutcome outcome, settings_app::OutcomeSlots& lines,
                                             NetworkPane* pane, collab_doc::Document* doc) {
  using Kind = NetworkJobResult::Kind;
  using settings_app::StatusLine;
  const bool wifi_job = outcome.job.kind == NetworkJob::Kind::wifi_connect;
  const std::string label = outcome.job.label();
  const std::string text = outcome.result.text.value_or(std::string());
  const bool failed = outcome.result.kind == Kind::failed;
  const bool shown = pane != nullptr && doc != nullptr;
  if (failed) base::log::warn("network pane operation failed", {.op = "network_job", .error = text, .subject = label});
  if (shown) pane->request_rebuild();
  if (outcome.job.kind == NetworkJob::Kind::enterprise_wifi) {
    // Said in the enterprise card, where "Save and connect" was pressed.
    std::string said = failed                            ? fmt::format("Could not configure {}: {}", label, text)
                       : outcome.result.kind == Kind::done ? text
                       : outcome.result.text               ? fmt::format("Connected to {}. {}", label, text)
                                                           : fmt::format("Connected to {}.", label);
    lines.put(std::string(NetworkPane::kEnterpriseSlot), failed ? StatusLine::error(said) : StatusLine::info(said));
    if (!failed && shown) pane->reread_after_change();
    return {!failed, std::move(said)};
  }
  if ((outcome.job.kind == NetworkJob::Kind::sim || outcome.job.kind == NetworkJob::Kind::mobile_profile) &&
      (failed || outcome.result.kind == Kind::done)) {
    // Said in the mobile broadband card, under the button that was pressed, until that button's
    // next outcome: the second press of a double-click, which starts nothing, leaves it.
    const bool sim = outcome.job.kind == NetworkJob::Kind::sim;
    const std::string_view slot = sim ? NetworkPane::kSimSlot : NetworkPane::kMobileProfileSlot;
    if (failed) {
      const std::string_view start = sim ? "Could not unlock the SIM: " : "Could not create the mobile profile: ";
      lines.keep(std::string(slot), StatusLine::error(std::string(start) + text));
      return {false, std::string(start) + text};
    }
    lines.keep(std::string(slot), StatusLine::info(text));
    if (shown) pane->reread_after_change();
    return {true, text};
  }
  std::optional<StatusLine> said;
  switch (outcome.result.kind) {
    case Kind::failed:
      said = StatusLine::error(fmt::format("Could not configure {}: {}", label, text));
      break;
    case Kind::connected:
      said = StatusLine::info(outcome.result.text ? fmt::format("Connected to {}. {}", label, text)
                                                  : fmt::format("Connected to {}.", label));
      if (shown) {
        // Only the joined network's row closes: a password typed meanwhile for another stays.
        if (wifi_job && pane->expanded() == outcome.job.ssid) pane->set_expanded_network(*doc, std::nullopt);
        pane->reread_after_change();
      }
      break;
    case Kind::needs_password:
      if (!wifi_job) break;
      if (shown) pane->set_expanded_network(*doc, outcome.job.ssid);
      said = StatusLine::info(outcome.result.text
                                  ? fmt::format("Enter the password for {}. Shared password unavailable: {}",
                                                outcome.job.ssid, text)
                                  : fmt::format("Enter the password for {}.", outcome.job.ssid));
      break;
    case Kind::profile_sealed:
      said = StatusLine::info(fmt::format(
          "{} is sealed for your certified devices. Device-specific profile settings were not shared.", text));
      break;
    case Kind::done:
      said = StatusLine::info(text);
      // A new profile, an enterprise connection or an unlocked SIM shows once it is read again.
      if (outcome.job.kind != NetworkJob::Kind::saved_wifi_profile && shown) pane->reread_after_change();
      break;
  }
  if (!said) return {!failed, text};
  lines.keep(std::string(kStatusSlot), *said);
  return {!failed, said->text};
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
  work().reading<NetworkPane>(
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
      [](std::expected<Reading, std::string> reading, Mark mark, NetworkPane& pane, collab_doc::Document& doc) {
        // Without a worker the lists stay as they were.
        if (!reading || !pane.reading_applies(doc, mark)) return;
        if (reading->wifi) pane.m_wifi = std::move(*reading->wifi);
        pane.m_wifi_list_read = pane.m_wifi_list_read || reading->wifi.has_value();
        if (reading->profiles) pane.take_profiles(doc, std::move(*reading->profiles), std::move(reading->settings));
        if (reading->radio) pane.take_radio(doc, *reading->radio);
        pane.request_rebuild();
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
  // A switch whose change runs or waits, asked of an earlier instance, shows the value asked.
  put_switch(doc, control::kAirplane, m_radio.airplane_mode);
  put_switch(doc, control::kHotspot, m_radio.hotspot_enabled);
  put_switch(doc, control::kMobile, m_radio.mobile_enabled);
  for (const auto& vpn : m_vpns) {
    put_switch(doc, std::string(control::kVpnPrefix) + vpn.id, vpn.active);
    put(doc, std::string(control::kVpnToolPrefix) + vpn.id, false);
  }
  for (std::string_view key : {control::kVpnToolOpen, control::kHotspotApply, control::kHotspotQr}) {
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
    put_switch(doc, std::string(control::kAutoconnectPrefix) + p.uuid, p.autoconnect);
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
  put_if_missing(doc, control::kExpanded, collab_doc::ScalarValue(m_expanded.value_or("")));
  m_needs_seeding = false;
}

}  // namespace panes::network
