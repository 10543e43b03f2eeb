// The Network pane's controller: seeds the control document once, then runs the handlers of the
// controls in a fixed order. What the pane reads are its parts (network_state.cpp), read again by
// the pane base once a change has ended. The requests the runner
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
  // Held while the instance shown reads: the line goes with the instance that said it.
  outcomes()->keep(std::string(kProgressSlot), settings_app::StatusLine::info(std::string(kRefreshingText)),
                   [place = &work()] {
                     const auto* shown = dynamic_cast<const NetworkPane*>(place->instance());
                     const bool reads = shown != nullptr && (shown->reading_parts() || shown->m_diagnostics_running);
                     return reads || place->running(kRefreshRequestKey) || place->running(kDiagnosticsRequestKey);
                   });
  request_rebuild();
}

std::optional<std::string> NetworkPane::status_line() const {
  if (auto progress = card_line(kProgressSlot)) return progress;
  return card_line(kStatusSlot);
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

bool NetworkPane::tasks_running() const { return work().busy() || work().changing(); }

void NetworkPane::sync(zorv_ui::widget::SyncContext& ctx) {
  control_doc::SyncPass pass(m_doc, ctx.document, m_status_attached);
  collab_doc::Document& doc = pass.document();
  write_control_input(doc);
  // What the pane's jobs came to since the last pass is taken first, so that this pass's handlers
  // see it (a press is judged against the lists as read, and not seeded over).
  (void)work().take_results(this, &doc);

  // Each handler acts on what its part read; a press of a control whose part is not read yet
  // waits in the document.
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

void NetworkPane::put_read_switch(collab_doc::Document& doc, std::string_view control, bool before, bool read) {
  const auto held = control_doc::to_optional(control_doc::get_bool(doc, control_doc::ROOT, control));
  if (held && *held != shown_switch(control, before)) return;
  put_switch(doc, control, read);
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
      // Only the joined network's row closes: a password typed meanwhile for another stays. The
      // joined network shows once the parts are read again, as after every change.
      if (shown && wifi_job && pane->expanded() == outcome.job.ssid) pane->set_expanded_network(*doc, std::nullopt);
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
      break;
  }
  if (!said) return {!failed, text};
  lines.keep(std::string(kStatusSlot), *said);
  return {!failed, said->text};
}

// ---- seeding ---------------------------------------------------------------------------------

void NetworkPane::seed(collab_doc::Document& doc) {
  using collab_doc::ScalarValue;
  // Only the controls that stand on no reading: a switch or a list is put by the take of the part
  // it shows, so nothing claims a value before its part is read.
  for (std::string_view key : {control::kVpnToolOpen, control::kHotspotApply, control::kHotspotQr}) {
    put(doc, key, false);
  }
  put(doc, control::kHotspotSsid, ScalarValue(m_hotspot_name));
  (void)control_doc::seed_text_object(doc, control_doc::ROOT, control::kHotspotSsid);
  put(doc, control::kHotspotBand, ScalarValue(m_hotspot_band));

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
  put(doc, control::kRefresh, false);
  put_if_missing(doc, control::kExpanded, collab_doc::ScalarValue(m_expanded.value_or("")));
  m_needs_seeding = false;
}

void NetworkPane::seed_profile(collab_doc::Document& doc, const SavedNetworkProfile& p) {
  using collab_doc::ScalarValue;
  put_switch(doc, std::string(control::kAutoconnectPrefix) + p.uuid, p.autoconnect);
  put_if_missing(doc, std::string(control::kForgetPrefix) + p.uuid, false);
  put_if_missing(doc, std::string(control::kSharePrefix) + p.uuid, false);
  put_if_missing(doc, ipv4_control_id(p.uuid, "apply"), false);
  auto it = m_settings.find(p.uuid);
  if (it == m_settings.end()) return;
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
}

}  // namespace panes::network
