// Enterprise Wi-Fi (the form, its connect job and the CA-certificate chooser), the Refresh that
// reads every part again, the lists a refresh request reads, what each part read, diagnostics, the captive portal's sign-in page, and the VPN switches and
// the VPN tool the person is sent to.
#include <algorithm>

#include <fmt/format.h>

#include "base/bounded_command.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "lib/control_doc.hpp"
#include "panes/network/network_pane.hpp"
#include "pane_support/readings.hpp"
#include "pane_support/workers.hpp"

namespace panes::network {

using os_actions::network::EnterpriseWifiConfig;

namespace {

using control_doc::put;
using control_doc::pressed;
using control_doc::missing;
using control_doc::put_if_missing;

std::string form_text(const collab_doc::Document& doc, std::string_view key) {
  return control_doc::get_text(doc, control_doc::ROOT, key).value_or("");
}

// Absent when missing or blank; otherwise the text as typed.
std::optional<std::string> optional_text(const collab_doc::Document& doc, std::string_view key) {
  auto text = control_doc::get_text(doc, control_doc::ROOT, key);
  if (!text || base::text::is_blank_ascii(*text, base::text::kBlanksAndLineEnds)) return std::nullopt;
  return text;
}

EnterpriseWifiConfig enterprise_form(const collab_doc::Document& doc) {
  EnterpriseWifiConfig config;
  config.profile_name = form_text(doc, "network.enterprise.profile");
  config.ssid = form_text(doc, "network.enterprise.ssid");
  config.identity = form_text(doc, "network.enterprise.identity");
  config.anonymous_identity = optional_text(doc, "network.enterprise.anonymous");
  config.ca_certificate = form_text(doc, control::kEnterpriseCa);
  const std::string method = form_text(doc, "network.enterprise.method");
  config.method = method == "TTLS"  ? EnterpriseWifiConfig::Method::ttls
                  : method == "TLS" ? EnterpriseWifiConfig::Method::tls
                                    : EnterpriseWifiConfig::Method::peap;
  if (auto phase2 = control_doc::get_text(doc, control_doc::ROOT, "network.enterprise.phase2")) {
    config.phase2 = base::text::ascii_lower(*phase2);
  }
  config.client_certificate = optional_text(doc, "network.enterprise.client_cert");
  config.private_key = optional_text(doc, "network.enterprise.private_key");
  return config;
}

// The first profile of the type, or none.
std::optional<std::string> first_of_type(const std::vector<SavedNetworkProfile>& profiles, std::string_view type) {
  for (const auto& p : profiles) {
    if (p.connection_type == type) return p.uuid;
  }
  return std::nullopt;
}

}  // namespace

NetworkJobOutcome connect_enterprise_job(const EnterpriseWifiConfig& config, base::SecretBuffer password,
                                         NetworkService& service) {
  NetworkJobResult outcome{NetworkJobResult::Kind::failed, std::nullopt};
  try {
    auto connected = service.connect_enterprise_wifi(config, password);
    outcome = connected ? NetworkJobResult{NetworkJobResult::Kind::done, "Enterprise Wi-Fi connected."}
                        : NetworkJobResult{NetworkJobResult::Kind::failed, connected.error()};
  } catch (const std::exception& e) {
    outcome.text = e.what();
  }
  password.zero();
  return NetworkJobOutcome{NetworkJob{NetworkJob::Kind::enterprise_wifi, {}}, std::move(outcome)};
}

CaCertificateChoice choose_ca_certificate_job(runtime_portal_xdg::FileChooser& chooser) {
  CaCertificateChoice choice;
  try {
    auto chosen = chooser.open(kCaChooserTitle);
    if (!chosen) {
      choice = {CaCertificateChoice::Kind::error, chosen.error().display()};
    } else if (!chosen->empty()) {
      choice = {CaCertificateChoice::Kind::path, chosen->front()};
    }
  } catch (const std::exception& e) {
    choice = {CaCertificateChoice::Kind::error, e.what()};
  }
  return choice;
}

// ---- enterprise Wi-Fi ------------------------------------------------------------------------

void NetworkPane::chooser_result(collab_doc::Document& doc, std::expected<CaCertificateChoice, std::string> chosen) {
  m_chooser_open = false;
  // A chooser whose worker could not run is given up with why.
  CaCertificateChoice choice = chosen ? std::move(*chosen)
                                      : CaCertificateChoice{CaCertificateChoice::Kind::error, chosen.error()};
  switch (choice.kind) {
    case CaCertificateChoice::Kind::error:
      say_in_card(kEnterpriseCaSlot, settings_app::StatusLine::error("Could not choose certificate: " + choice.text));
      break;
    case CaCertificateChoice::Kind::path:
      // The whole field becomes the path, spaces and all.
      put(doc, control::kEnterpriseCa, collab_doc::ScalarValue(choice.text));
      (void)control_doc::seed_text_object(doc, control_doc::ROOT, control::kEnterpriseCa);
      say_in_card(kEnterpriseCaSlot, settings_app::StatusLine::info("CA certificate selected."));
      break;
    case CaCertificateChoice::Kind::none:
      break;
  }
  request_rebuild();
}

void NetworkPane::enterprise_editor(collab_doc::Document& doc) {
  if (!pressed(doc, control::kEnterpriseEditor)) return;
  m_enterprise_open = !m_enterprise_open;
  request_rebuild();
}

void NetworkPane::enterprise_connect(collab_doc::Document& doc) {
  if (!pressed(doc, control::kEnterpriseConnect)) return;
  EnterpriseWifiConfig config = enterprise_form(doc);
  base::SecretBuffer password;
  if (auto it = m_fixed_buffers.find(kEnterprisePasswordBuffer); it != m_fixed_buffers.end()) {
    password = it->second.detached_copy();
    it->second.zero();
  }
  // One connection of a network at a time: a press while one runs waits its turn in the work
  // place, a newer one replacing it; another network may be connected meanwhile.
  const std::string key = std::string(control::kEnterpriseConnect) + "." + config.ssid;
  say_running_in_card(kEnterpriseSlot, "Connecting to enterprise Wi-Fi\u2026");
  std::string words = fmt::format("the enterprise Wi-Fi connection to {}", config.ssid);
  (void)start_job(
      key, std::move(words),
      [config = std::move(config), password, service = m_providers.service]() mutable {
        return connect_enterprise_job(config, std::move(password), *service);
      },
      NetworkJob{NetworkJob::Kind::enterprise_wifi, {}});
}

void NetworkPane::enterprise_choose(collab_doc::Document& doc) {
  if (!pressed(doc, control::kEnterpriseChoose)) return;
  if (m_chooser_open) return;  // one chooser at a time
  m_chooser_open = true;
  work().task<NetworkPane>(
      [chooser = m_providers.chooser]() -> std::expected<CaCertificateChoice, std::string> {
        return choose_ca_certificate_job(*chooser);
      },
      [](std::expected<CaCertificateChoice, std::string> choice, NetworkPane& pane, collab_doc::Document& doc) {
        pane.chooser_result(doc, std::move(choice));
      });
}

// ---- VPN -------------------------------------------------------------------------------------

void NetworkPane::vpn_switches(collab_doc::Document& doc) {
  for (const auto& vpn : m_vpns) {
    const std::string key = std::string(control::kVpnPrefix) + vpn.id;
    // A missing value is no change: a VPN that appeared since the controls were seeded is never
    // switched off for want of a control.
    const auto wanted = control_doc::to_optional(control_doc::get_bool(doc, control_doc::ROOT, key));
    if (!wanted || *wanted == shown_switch(key, vpn.active)) continue;
    // A flip while the VPN's change runs waits its turn in the work place, a newer one replacing
    // it: the last value asked is the one the VPN ends at.
    const bool value = *wanted;
    work().kept<NetworkKept>().asked.insert_or_assign(key, value);
    m_asked_shown.insert_or_assign(key, value);
    (void)work().change<NetworkPane>(
        key,
        counted(work(),
                [dispatcher = m_providers.dispatcher, service = m_providers.service, id = vpn.id,
                 value]() -> AppliedResult {
                  auto done = dispatcher->set_vpn_connection(id, value);
                  if (done) return Applied{std::move(done), std::nullopt};
                  std::optional<bool> now;
                  if (auto vpns = service->list_vpn_connections()) {
                    for (const auto& v : *vpns) {
                      if (v.id == id) now = v.active;
                    }
                  }
                  return Applied{std::move(done), now};
                }),
        [place = &work(), lines = outcomes(), id = vpn.id, key, value](AppliedResult result, NetworkPane* pane,
                                                                      collab_doc::Document* doc) {
          const Applied made = applied(std::move(result));
          const bool newer_waits = place->queued(key);
          if (!newer_waits) place->kept<NetworkKept>().asked.erase(key);
          if (!made.done) {
            base::log::warn("VPN action failed", {.op = "set_vpn_connection", .error = made.done.error(), .profile = id});
            // Said until a reading finds the VPN where the change was to take it.
            lines->keep(std::string(kStatusSlot),
                        settings_app::StatusLine::error(fmt::format("Could not {} VPN {}: {}",
                                                                    value ? "connect" : "disconnect", id,
                                                                    made.done.error())),
                        [place, id, value] {
                          const auto* shown = dynamic_cast<const NetworkPane*>(place->instance());
                          if (shown == nullptr) return true;
                          return std::ranges::none_of(shown->vpns(), [&](const auto& v) {
                            return v.id == id && v.active == value;
                          });
                        });
          }
          if (pane == nullptr || doc == nullptr) return;
          // The row may have gone with a refresh meanwhile.
          auto row = std::find_if(pane->m_vpns.begin(), pane->m_vpns.end(), [&](const auto& v) { return v.id == id; });
          if (row == pane->m_vpns.end()) return;
          if (made.done) {
            row->active = value;
          } else if (made.read_after) {
            row->active = *made.read_after;
          }
          if (!newer_waits) put(*doc, key, row->active);
          pane->request_rebuild();
        },
        fmt::format("the connection change of VPN {}", vpn.id));
  }
}

void NetworkPane::vpn_tools(collab_doc::Document& doc) {
  using os_actions::tool_intent::ToolIntent;
  // Opening the tool starts another program (on the simulated device, a change of the device):
  // on a worker. What the tool does is its own; a tool that cannot be opened is only logged.
  const auto open = [this](ToolIntent intent) {
    work().task<NetworkPane>(
        [open_tool = m_providers.open_tool, intent]() -> os_actions::tool_intent::Result {
          if (!open_tool) return std::unexpected(std::string("no tool opener"));
          return open_tool(intent);
        },
        [id = intent.id](os_actions::tool_intent::Result opened, NetworkPane& /*pane*/, collab_doc::Document& /*doc*/) {
          if (!opened) base::log::warn("could not open VPN Torvel", {.error = opened.error(), .profile = id.value_or("")});
        });
  };
  const auto rows = m_vpns;
  for (const auto& vpn : rows) {
    if (pressed(doc, std::string(control::kVpnToolPrefix) + vpn.id)) open(ToolIntent::vpn(vpn.id));
  }
  if (pressed(doc, control::kVpnToolOpen)) open(ToolIntent::vpn(std::nullopt));
}

// ---- work on workers -------------------------------------------------------------------------

Applied applied(AppliedResult result) {
  if (result) return std::move(*result);
  return Applied{std::unexpected(std::move(result.error())), std::nullopt};
}

// ---- captive portal --------------------------------------------------------------------------

void NetworkPane::captive_portal(collab_doc::Document& doc) {
  if (!pressed(doc, control::kCaptivePortal)) return;
  if (m_portal_running) return;  // the page is being opened already
  m_portal_running = true;
  work().task<NetworkPane>(
      [service = m_providers.service, opener = m_providers.opener]() -> std::expected<void, std::string> {
        auto uri = service->captive_portal_uri();
        if (!uri) return std::unexpected(uri.error());
        // Only a web page is handed to the opener: never a file, a script or a program's option.
        if (!runtime_portal_xdg::is_web_address(*uri)) return std::unexpected(std::string(kNotAWebAddress));
        if (auto opened = opener->open(*uri); !opened) {
          return std::unexpected("could not open browser through the desktop portal: " + opened.error().display());
        }
        return {};
      },
      [](std::expected<void, std::string> opened, NetworkPane& pane, collab_doc::Document&) {
        pane.m_portal_running = false;
        if (!opened) {
          pane.set_status_line("Could not open network sign-in: " + opened.error());
        } else {
          pane.request_rebuild();
        }
      });
}

// ---- diagnostics -----------------------------------------------------------------------------

void NetworkPane::run_diagnostics(collab_doc::Document& doc) {
  if (!pressed(doc, control::kDiagnostics)) return;
  // One run at a time, a request's too.
  if (m_diagnostics_running || work().running(kDiagnosticsRequestKey)) return;
  using Report = std::expected<os_actions::network::ConnectionDiagnostics, std::string>;
  m_diagnostics_running = true;
  say_refreshing();
  work().task<NetworkPane>([service = m_providers.service] { return service->connection_diagnostics(); },
                           [](Report report, NetworkPane& pane, collab_doc::Document&) {
                             pane.finish_diagnostics(std::move(report));
                           });
}

void NetworkPane::finish_diagnostics(std::expected<os_actions::network::ConnectionDiagnostics, std::string> report) {
  m_diagnostics_running = false;
  if (report) {
    m_diagnostics = std::move(*report);
  } else {
    // The last report stays on screen with the error.
    set_status_line("Diagnostics unavailable: " + report.error());
  }
  request_rebuild();
}

// ---- the lists a refresh request reads ----------------------------------------------------

using settings_app::ReadsInTurn;

RefreshReading RefreshReading::read(NetworkService& service, ReadsInTurn& ask) {
  RefreshReading r = failed(std::string());
  r.wifi = ask([&] { return service.list_wifi_networks(); });
  r.wired = ask([&] { return service.get_wired(); });
  r.radio = ask([&] { return service.get_radio_state(); });
  r.connectivity = ask([&] { return service.get_connectivity(); });
  r.profiles = ask([&] { return service.list_saved_network_profiles(); });
  if (r.profiles) {
    for (const SavedNetworkProfile& p : *r.profiles) {
      if (auto settings = ask([&] { return service.connection_profile_settings(p.uuid); })) {
        r.settings.insert_or_assign(p.uuid, std::move(*settings));
      }
    }
  }
  r.vpns = ask([&] { return service.list_vpn_connections(); });
  // The client list runs iw besides nmcli: read last and on a turn of its own, so that an iw
  // that hangs holds up no other list, while an nmcli that hung is not asked again.
  ReadsInTurn clients_turn = ask;
  r.clients = clients_turn([&] { return service.list_hotspot_clients(); });
  return r;
}

RefreshReading RefreshReading::read(NetworkService& service) {
  ReadsInTurn ask;
  return read(service, ask);
}

RefreshReading RefreshReading::failed(const std::string& e) {
  return RefreshReading{std::unexpected(e), std::unexpected(e), std::unexpected(e), std::unexpected(e),
                        std::unexpected(e), std::unexpected(e), {},                 std::unexpected(e)};
}

std::optional<std::string> RefreshReading::first_failure() const {
  for (const std::string* e : {wifi ? nullptr : &wifi.error(), wired ? nullptr : &wired.error(),
                               radio ? nullptr : &radio.error(), connectivity ? nullptr : &connectivity.error(),
                               profiles ? nullptr : &profiles.error(), vpns ? nullptr : &vpns.error()}) {
    if (e) return *e;
  }
  return std::nullopt;
}

// ---- Refresh, and what each part read -----------------------------------------------------

void NetworkPane::refresh(collab_doc::Document& doc) {
  if (!pressed(doc, control::kRefresh)) return;
  if (refuse_refresh_during_change()) return;
  // A part being read is not asked twice; its reading is the refresh. The others start now, so
  // that the line saying so is drawn with this pass.
  for (const std::string& id : parts().ids()) parts().refresh(id);
  parts().run(*this, work().ledger());
  say_refreshing();
}

std::string refresh_refused_text(std::string_view running_change) {
  return fmt::format("{}{} is still running; the list is read again when it ends", kRefreshRefusedStart,
                     running_change);
}

// A reading taken while a change runs would only be dropped: the press says which change runs,
// and the parts are read again once it has ended, as after every change.
bool NetworkPane::refuse_refresh_during_change() {
  std::optional<std::string> running;
  for (const std::string& key : work().ledger().running_keys()) {
    if (key == kRefreshRequestKey || key == kDiagnosticsRequestKey) continue;
    running = work().ledger().words_of(key);
    break;
  }
  if (!running) return false;
  outcomes()->keep(std::string(kStatusSlot), settings_app::StatusLine::info(refresh_refused_text(*running)),
                   [place = &work()] { return !place->ledger().idle(); });
  request_rebuild();
  return true;
}

void NetworkPane::take_wifi_power(collab_doc::Document& doc, bool on) {
  m_wifi_live = on;
  m_wifi_applied = on;
  if (!std::exchange(m_wifi_power_seeded, true)) {
    // A value restored from an earlier run is no change.
    const auto restored = control_doc::to_optional(control_doc::get_bool(doc, control_doc::ROOT, control::kWifiEnabled));
    if (restored) {
      m_wifi_applied = *restored;
      return;
    }
  }
  put_switch(doc, control::kWifiEnabled, on);
}

void NetworkPane::revalidate_selections() {
  for (auto [selected, type] : {std::pair{&m_selected_wifi, os_actions::network::kWifiProfileType},
                                std::pair{&m_selected_wired, os_actions::network::kWiredProfileType}}) {
    const bool kept = *selected && std::any_of(m_profiles.begin(), m_profiles.end(),
                                               [&](const SavedNetworkProfile& p) { return p.uuid == **selected; });
    if (!kept) *selected = first_of_type(m_profiles, type);
  }
}

// The switches of VPNs and profiles show the state just read, so none undoes a change made
// elsewhere (a VPN connected by another program stays connected). The buttons of rows that
// appeared since the first pass get their controls where nothing is there yet.
void NetworkPane::take_vpns(collab_doc::Document& doc, std::vector<os_actions::network::VpnConnection> read) {
  for (const auto& vpn : read) {
    const auto drawn = std::ranges::find(m_vpns, vpn.id, &os_actions::network::VpnConnection::id);
    if (part(part::kVpns).read && drawn != m_vpns.end()) {
      put_read_switch(doc, std::string(control::kVpnPrefix) + vpn.id, drawn->active, vpn.active);
    } else {
      put_switch(doc, std::string(control::kVpnPrefix) + vpn.id, vpn.active);
    }
    put_if_missing(doc, std::string(control::kVpnToolPrefix) + vpn.id, false);
  }
  m_vpns = std::move(read);
}

void NetworkPane::take_profiles(collab_doc::Document& doc, std::vector<SavedNetworkProfile> read,
                                std::map<std::string, ConnectionProfileSettings> settings) {
  m_profiles = std::move(read);
  m_settings = std::move(settings);
  revalidate_selections();
  for (const SavedNetworkProfile& p : m_profiles) seed_profile(doc, p);
  for (const auto& [selected, key] : {std::pair{&m_selected_wifi, control::kAdvancedProfile},
                                      std::pair{&m_selected_wired, control::kIpv4Profile}}) {
    if (!*selected) continue;
    for (const SavedNetworkProfile& p : m_profiles) {
      if (p.uuid == **selected) {
        put_if_missing(doc, key, collab_doc::ScalarValue(profile_label(p)));
        break;
      }
    }
  }
}

void NetworkPane::take_wired(collab_doc::Document& doc, WiredState read) {
  put_switch(doc, control::kWiredEnabled, read.enabled);
  m_wired = std::move(read);
}

}  // namespace panes::network
