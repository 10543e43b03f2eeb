// Enterprise Wi-Fi (the form, its connect job and the CA-certificate chooser), the refresh that
// re-reads every list, diagnostics, the captive portal's sign-in page, and the VPN switches and
// the hand-over to the VPN tool.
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
using records::NetworkOperation;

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

void connect_enterprise_job(const base::Sender<NetworkJobOutcome>& tx, const EnterpriseWifiConfig& config,
                            base::SecretBuffer password, NetworkService& service) {
  NetworkJobResult outcome{NetworkJobResult::Kind::failed, std::nullopt};
  try {
    auto connected = service.connect_enterprise_wifi(config, password);
    outcome = connected ? NetworkJobResult{NetworkJobResult::Kind::done, "Enterprise Wi-Fi connected."}
                        : NetworkJobResult{NetworkJobResult::Kind::failed, connected.error()};
  } catch (const std::exception& e) {
    outcome.text = e.what();
  }
  password.zero();
  (void)tx.send(NetworkJobOutcome{NetworkJob{NetworkJob::Kind::enterprise_wifi, {}}, std::move(outcome)});
}

void choose_ca_certificate_job(const base::Sender<CaCertificateChoice>& tx, runtime_portal_xdg::FileChooser& chooser) {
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
  (void)tx.send(std::move(choice));
}

// ---- enterprise Wi-Fi ------------------------------------------------------------------------

void NetworkPane::chooser_result(collab_doc::Document& doc) {
  if (!m_ca_rx) return;
  auto choice = m_ca_rx->try_recv();
  if (!choice) {
    // Nothing yet; a chooser whose worker went without a word is given up.
    if (choice.error() == base::RecvError::empty) return;
    choice = CaCertificateChoice{CaCertificateChoice::Kind::error, "the file chooser ended without an answer"};
  }
  switch (choice->kind) {
    case CaCertificateChoice::Kind::error:
      m_status_line = "Could not choose certificate: " + choice->text;
      break;
    case CaCertificateChoice::Kind::path:
      // The whole field becomes the path, spaces and all.
      put(doc, control::kEnterpriseCa, collab_doc::ScalarValue(choice->text));
      (void)control_doc::seed_text_object(doc, control_doc::ROOT, control::kEnterpriseCa);
      m_status_line = "CA certificate selected.";
      break;
    case CaCertificateChoice::Kind::none:
      break;
  }
  m_ca_rx.reset();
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
  set_status_line("Connecting to enterprise Wi-Fi\u2026");
  const bool started = settings_app::workers::spawn(
      std::nullopt, [tx = m_tx, config = std::move(config), password, service = m_providers.service, wake = m_wake] {
        connect_enterprise_job(tx, config, password, *service);
        if (wake) wake->wake();
      });
  if (!started) {
    password.zero();
    set_status_line("Could not configure enterprise Wi-Fi: no worker thread could be started");
  }
}

void NetworkPane::enterprise_choose(collab_doc::Document& doc) {
  if (!pressed(doc, control::kEnterpriseChoose)) return;
  if (m_ca_rx) return;  // one chooser at a time
  auto [tx, rx] = base::channel<CaCertificateChoice>();
  const bool started =
      settings_app::workers::spawn(std::nullopt, [tx = std::move(tx), chooser = m_providers.chooser, wake = m_wake] {
        choose_ca_certificate_job(tx, *chooser);
        if (wake) wake->wake();
      });
  if (started) {
    m_ca_rx.emplace(std::move(rx));
  } else {
    set_status_line("Could not choose certificate: no worker thread could be started");
  }
}

// ---- VPN -------------------------------------------------------------------------------------

void NetworkPane::vpn_switches(collab_doc::Document& doc) {
  for (const auto& vpn : m_vpns) {
    const std::string key = std::string(control::kVpnPrefix) + vpn.id;
    // A missing value is no change: a VPN that appeared since the controls were seeded is never
    // switched off for want of a control.
    const auto wanted = control_doc::to_optional(control_doc::get_bool(doc, control_doc::ROOT, key));
    if (!wanted || *wanted == vpn.active || m_changes->running(key)) continue;
    (void)m_changes->start(key, this);
    const bool value = *wanted;
    auto finish = [id = vpn.id, value](std::expected<void, std::string> done, std::optional<bool> read_after) -> PaneTask {
      return [id, value, done = std::move(done), read_after](NetworkPane& pane, collab_doc::Document& doc) mutable {
        pane.finish_vpn(doc, id, value, std::move(done), read_after);
      };
    };
    const bool started = start_task(
        [dispatcher = m_providers.dispatcher, service = m_providers.service, id = vpn.id, value, finish] {
          auto done = dispatcher->set_vpn_connection(id, value);
          if (done) return finish(std::move(done), std::nullopt);
          std::optional<bool> now;
          if (auto vpns = service->list_vpn_connections()) {
            for (const auto& v : *vpns) {
              if (v.id == id) now = v.active;
            }
          }
          return finish(std::move(done), now);
        },
        [finish](std::string e) { return finish(std::unexpected(std::move(e)), std::nullopt); });
    if (!started) {
      finish_vpn(doc, vpn.id, value, std::unexpected(std::string("no worker thread could be started")), std::nullopt);
    }
  }
}

void NetworkPane::finish_vpn(collab_doc::Document& doc, const std::string& id, bool value,
                             std::expected<void, std::string> done, std::optional<bool> read_after) {
  const std::string key = std::string(control::kVpnPrefix) + id;
  m_changes->finish(key);
  // The row may have gone with a refresh meanwhile.
  auto row = std::find_if(m_vpns.begin(), m_vpns.end(), [&](const auto& vpn) { return vpn.id == id; });
  if (done) {
    if (row != m_vpns.end()) row->active = value;
  } else {
    base::log::warn("VPN action failed", {.op = "set_vpn_connection", .error = done.error(), .profile = id});
    if (row != m_vpns.end() && read_after) row->active = *read_after;
  }
  if (row != m_vpns.end()) put(doc, key, row->active);
  finish_checking_line();
}

void NetworkPane::vpn_tools(collab_doc::Document& doc) {
  using os_actions::tool_intent::ToolIntent;
  const auto rows = m_vpns;
  for (const auto& vpn : rows) {
    if (!pressed(doc, std::string(control::kVpnToolPrefix) + vpn.id)) continue;
    if (auto opened = m_providers.open_tool(ToolIntent::vpn(vpn.id)); !opened) {
      base::log::warn("could not open VPN Torvel", {.error = opened.error(), .profile = vpn.id});
    }
  }
  if (pressed(doc, control::kVpnToolOpen)) {
    if (auto opened = m_providers.open_tool(ToolIntent::vpn(std::nullopt)); !opened) {
      base::log::warn("could not open VPN Torvel", {.error = opened.error()});
    }
  }
}

// ---- work on workers -------------------------------------------------------------------------

bool NetworkPane::start_task(std::move_only_function<PaneTask()> work,
                             std::move_only_function<PaneTask(std::string)> failed) {
  const bool started = settings_app::workers::spawn(
      std::nullopt, [tx = m_tasks.first, work = std::move(work), failed = std::move(failed), wake = m_wake]() mutable {
        PaneTask task;
        try {
          task = work();
        } catch (const std::exception& e) {
          task = failed(e.what());
        } catch (...) {
          task = failed("unknown error");
        }
        (void)tx.send(std::move(task));
        // The result shows without waiting for the next input.
        if (wake) wake->wake();
      });
  if (started) ++m_tasks_running;
  return started;
}

void NetworkPane::drain_tasks(collab_doc::Document& doc) {
  while (auto task = m_tasks.second.try_recv()) {
    --m_tasks_running;
    if (*task) (*task)(*this, doc);
  }
}

// The loading line goes once its work is done, unless something else took its place.
void NetworkPane::finish_loading_line() {
  if (m_status_line == kRefreshingText && !m_refresh_running && !m_diagnostics_running && !m_loading) {
    m_status_line.reset();
  }
  request_rebuild();
}

// ---- captive portal --------------------------------------------------------------------------

void NetworkPane::captive_portal(collab_doc::Document& doc) {
  if (!pressed(doc, control::kCaptivePortal)) return;
  if (m_portal_running) return;  // the page is being opened already
  auto failed_with = [](std::string error) -> PaneTask {
    return [error = std::move(error)](NetworkPane& pane, collab_doc::Document&) {
      pane.m_portal_running = false;
      pane.set_status_line("Could not open network sign-in: " + error);
    };
  };
  m_portal_running = true;
  const bool started = start_task(
      [service = m_providers.service, opener = m_providers.opener, failed_with]() -> PaneTask {
        auto uri = service->captive_portal_uri();
        if (!uri) return failed_with(uri.error());
        // Only a web page is handed to the opener: never a file, a script or a program's option.
        if (!runtime_portal_xdg::is_web_address(*uri)) return failed_with(std::string(kNotAWebAddress));
        if (auto opened = opener->open(*uri); !opened) {
          return failed_with("could not open browser through the desktop portal: " + opened.error().display());
        }
        return [](NetworkPane& pane, collab_doc::Document&) {
          pane.m_portal_running = false;
          pane.request_rebuild();
        };
      },
      failed_with);
  if (!started) failed_with("no worker thread could be started")(*this, doc);
}

// ---- diagnostics -----------------------------------------------------------------------------

void NetworkPane::run_diagnostics(collab_doc::Document& doc) {
  if (!pressed(doc, control::kDiagnostics)) return;
  // One run at a time; its outcome answers a request that came in meanwhile too.
  if (m_diagnostics_running) return;
  using Report = std::expected<os_actions::network::ConnectionDiagnostics, std::string>;
  auto finish = [](Report report) -> PaneTask {
    return [report = std::move(report)](NetworkPane& pane, collab_doc::Document&) mutable {
      pane.finish_diagnostics(std::move(report));
    };
  };
  m_diagnostics_running = true;
  set_status_line(std::string(kRefreshingText));
  const bool started = start_task([service = m_providers.service, finish]() { return finish(service->connection_diagnostics()); },
                                  [finish](std::string e) { return finish(std::unexpected(std::move(e))); });
  if (!started) finish_diagnostics(std::unexpected(std::string("no worker thread could be started")));
}

void NetworkPane::finish_diagnostics(std::expected<os_actions::network::ConnectionDiagnostics, std::string> report) {
  const NetworkOperation operation{NetworkOperation::RunDiagnostics{}};
  m_diagnostics_running = false;
  if (report) {
    m_diagnostics = std::move(*report);
    finish_loading_line();
    publish_operation_status(operation, true, "Network diagnostics completed.");
  } else {
    // The last report stays on screen with the error.
    set_status_line("Diagnostics unavailable: " + report.error());
    publish_operation_status(operation, false, *m_status_line);
  }
  request_rebuild();
}

// ---- refresh ---------------------------------------------------------------------------------

using settings_app::ReadsInTurn;

// Every list a refresh reads, read on a worker.
struct RefreshReading {
  std::expected<std::vector<WifiNetwork>, std::string> wifi;
  std::expected<WiredState, std::string> wired;
  std::expected<os_actions::network::RadioState, std::string> radio;
  std::expected<std::vector<os_actions::network::HotspotClient>, std::string> clients;
  std::expected<os_actions::network::ConnectivityState, std::string> connectivity;
  std::expected<std::vector<SavedNetworkProfile>, std::string> profiles;
  std::map<std::string, ConnectionProfileSettings> settings;
  std::expected<std::vector<os_actions::network::VpnConnection>, std::string> vpns;

  static RefreshReading read(NetworkService& service, ReadsInTurn& ask) {
    RefreshReading r = failed(std::string());
    r.wifi = ask([&] { return service.list_wifi_networks(); });
    r.wired = ask([&] { return service.get_wired(); });
    r.radio = ask([&] { return service.get_radio_state(); });
    r.clients = ask([&] { return service.list_hotspot_clients(); });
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
    return r;
  }
  static RefreshReading read(NetworkService& service) {
    ReadsInTurn ask;
    return read(service, ask);
  }
  static RefreshReading failed(const std::string& e) {
    return RefreshReading{std::unexpected(e), std::unexpected(e), std::unexpected(e), std::unexpected(e),
                          std::unexpected(e), std::unexpected(e), {},                 std::unexpected(e)};
  }
};

void NetworkPane::refresh(collab_doc::Document& doc) {
  if (!pressed(doc, control::kRefresh)) return;
  // One refresh at a time; its outcome answers a request that came in meanwhile too.
  if (m_refresh_running) return;
  set_status_line(std::string(kRefreshingText));
  start_refresh_reading(doc);
}

void NetworkPane::start_refresh_reading(collab_doc::Document& doc) {
  auto finish = [mark = m_changes->mark()](RefreshReading reading) -> PaneTask {
    return [reading = std::move(reading), mark](NetworkPane& pane, collab_doc::Document& doc) mutable {
      pane.finish_refresh(doc, std::move(reading), mark);
    };
  };
  m_refresh_running = true;
  const bool started = start_task([service = m_providers.service, finish]() { return finish(RefreshReading::read(*service)); },
                                  [finish](std::string e) { return finish(RefreshReading::failed(e)); });
  if (!started) finish_refresh(doc, RefreshReading::failed("no worker thread could be started"), m_changes->mark());
}

bool NetworkPane::reading_applies(collab_doc::Document& doc, Mark mark) {
  switch (m_changes->judge(mark)) {
    case settings_app::ChangeLedger::Verdict::apply:
      return true;
    case settings_app::ChangeLedger::Verdict::read_again:
      if (!m_refresh_running) start_refresh_reading(doc);
      return false;
    case settings_app::ChangeLedger::Verdict::after_changes:
      return false;
  }
  return false;
}

namespace {
// The first failure of a reading, if any list failed.
std::optional<std::string> first_failure(const RefreshReading& r) {
  for (const std::string* e : {r.wifi ? nullptr : &r.wifi.error(), r.wired ? nullptr : &r.wired.error(),
                               r.radio ? nullptr : &r.radio.error(), r.clients ? nullptr : &r.clients.error(),
                               r.connectivity ? nullptr : &r.connectivity.error(),
                               r.profiles ? nullptr : &r.profiles.error(), r.vpns ? nullptr : &r.vpns.error()}) {
    if (e) return *e;
  }
  return std::nullopt;
}
}  // namespace

void NetworkPane::finish_refresh(collab_doc::Document& doc, RefreshReading reading, Mark mark) {
  const NetworkOperation operation{NetworkOperation::Refresh{}};
  // A reading a change of the pane overtook would undo that change: a fresh one answers instead.
  // The refresh counts as running until then.
  m_refresh_running = false;
  if (!reading_applies(doc, mark)) {
    m_refresh_running = true;
    return;
  }
  // Each list that read is taken; one that failed keeps its last good value, drawn beside the
  // failure, never an empty list or a "not checked".
  if (reading.wifi) m_wifi = std::move(*reading.wifi);
  if (reading.wired) take_wired(doc, std::move(*reading.wired));
  if (reading.radio) take_radio(doc, *reading.radio);
  if (reading.clients) m_hotspot_clients = std::move(*reading.clients);
  if (reading.connectivity) m_connectivity = *reading.connectivity;
  if (reading.profiles) take_profiles(doc, std::move(*reading.profiles), std::move(reading.settings));
  if (reading.vpns) take_vpns(doc, std::move(*reading.vpns));
  m_unread = first_failure(reading);
  finish_loading_line();
  if (m_unread) {
    base::log::warn("network reading failed", {.op = "refresh", .error = *m_unread});
    publish_operation_status(operation, false, settings_app::unreadable_text(kDetailsWhat, *m_unread));
  } else {
    publish_operation_status(operation, true, "Network list refreshed.");
  }
  // The refreshed lists show at once.
  request_rebuild();
}

// ---- loading ---------------------------------------------------------------------------------

// Everything the pane shows, read on a worker when the pane is built.
struct LoadReading {
  RefreshReading lists;
  std::expected<bool, std::string> wifi_on;
  std::optional<std::expected<std::vector<os_actions::modem::MobileSim>, std::string>> sims;
};

void NetworkPane::start_load() {
  m_loading = true;
  m_status_line = std::string(kRefreshingText);
  auto finish = [](LoadReading reading) -> PaneTask {
    return [reading = std::move(reading)](NetworkPane& pane, collab_doc::Document&) mutable {
      pane.finish_load(std::move(reading));
    };
  };
  // A load a change overtook is read again; its mark is taken before the worker starts.
  m_load_mark = m_changes->mark();
  const bool started = start_task(
      [service = m_providers.service, sims = m_providers.sims, finish] {
        ReadsInTurn ask;
        LoadReading reading{RefreshReading::read(*service, ask), ask([&] { return service->get_wifi(); }), std::nullopt};
        if (sims) reading.sims = sims();
        return finish(std::move(reading));
      },
      [finish](std::string e) {
        return finish(LoadReading{RefreshReading::failed(e), std::unexpected(e), std::nullopt});
      });
  if (!started) finish_load(LoadReading{RefreshReading::failed("no worker thread could be started"),
                                        std::unexpected(std::string("no worker thread could be started")), std::nullopt});
}

// Every failed read has its fallback: what the pane starts with.
void NetworkPane::finish_load(LoadReading reading) {
  // A handed-over predecessor's change that ended meanwhile may not show in this reading.
  switch (m_changes->judge(m_load_mark)) {
    case settings_app::ChangeLedger::Verdict::apply:
      break;
    case settings_app::ChangeLedger::Verdict::read_again:
      start_load();
      return;
    case settings_app::ChangeLedger::Verdict::after_changes:
      return;
  }
  RefreshReading& r = reading.lists;
  m_unread = first_failure(r);
  if (r.wifi) m_wifi = std::move(*r.wifi);
  if (reading.wifi_on) m_wifi_live = *reading.wifi_on;
  if (r.wired) m_wired = std::move(*r.wired);
  if (r.radio) m_radio = *r.radio;
  if (r.connectivity) m_connectivity = *r.connectivity;
  if (r.profiles) {
    m_profiles = std::move(*r.profiles);
    m_settings = std::move(r.settings);
  }
  revalidate_selections();
  if (r.vpns) m_vpns = std::move(*r.vpns);
  if (reading.sims && *reading.sims) m_sims = std::move(**reading.sims);
  if (r.clients) m_hotspot_clients = std::move(*r.clients);
  m_wifi_applied = m_wifi_live;
  m_loading = false;
  finish_loading_line();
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
    put(doc, std::string(control::kVpnPrefix) + vpn.id, vpn.active);
    put_if_missing(doc, std::string(control::kVpnToolPrefix) + vpn.id, false);
  }
  m_vpns = std::move(read);
}

void NetworkPane::take_profiles(collab_doc::Document& doc, std::vector<SavedNetworkProfile> read,
                                std::map<std::string, ConnectionProfileSettings> settings) {
  for (const SavedNetworkProfile& p : read) {
    put(doc, std::string(control::kAutoconnectPrefix) + p.uuid, p.autoconnect);
    put_if_missing(doc, std::string(control::kForgetPrefix) + p.uuid, false);
    put_if_missing(doc, std::string(control::kSharePrefix) + p.uuid, false);
  }
  m_profiles = std::move(read);
  m_settings = std::move(settings);
  revalidate_selections();
}

void NetworkPane::take_wired(collab_doc::Document& doc, WiredState read) {
  put(doc, control::kWiredEnabled, read.enabled);
  m_wired = std::move(read);
}

}  // namespace panes::network
