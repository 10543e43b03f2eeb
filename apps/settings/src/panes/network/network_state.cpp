// The Network pane's state: loading from the network service on a worker with a fallback for every
// failed read, the application's status cell, and the secret buffers, all zeroed when the pane goes.
#include "lib/control_doc.hpp"
#include "panes/network/network_pane.hpp"

namespace panes::network {

NetworkProviders NetworkProviders::system() {
  return NetworkProviders{
      .service = os_actions::network::backend(),
      .dispatcher = std::make_shared<os_actions::RealDispatcher>(),
      .continuity = [](const broker::ContinuityRequest& request) { return broker::wifi_continuity_command(request); },
      .sims = [] { return os_actions::modem::list_mobile_sims(); },
      .unlock_sim = [](const std::string& target,
                       const base::SecretBuffer& pin) { return os_actions::modem::unlock_mobile_sim_on(target, pin); },
      .chooser = runtime_portal_xdg::file_chooser(),
      .opener = runtime_portal_xdg::uri_opener(),
      .open_tool = [](const os_actions::tool_intent::ToolIntent& intent) {
        return os_actions::tool_intent::open_tool(intent);
      },
  };
}

std::string NetworkJob::label() const {
  switch (kind) {
    case Kind::wifi_connect:
      return ssid;
    case Kind::saved_wifi_profile:
      return "saved Wi-Fi profile";
    case Kind::mobile_profile:
      return "mobile profile";
    case Kind::sim:
      return "SIM";
    case Kind::enterprise_wifi:
      return "enterprise Wi-Fi";
  }
  return ssid;
}

void NetworkProviders::complete() {
  if (!dispatcher) dispatcher = std::make_shared<os_actions::RealDispatcher>();
  if (!service) service = os_actions::network::backend();
  if (!unlock_sim) {
    unlock_sim = [](const std::string& target, const base::SecretBuffer& pin) {
      return os_actions::modem::unlock_mobile_sim_on(target, pin);
    };
  }
  if (!chooser) chooser = runtime_portal_xdg::file_chooser();
  if (!opener) opener = runtime_portal_xdg::uri_opener();
  if (!open_tool) {
    open_tool = [](const os_actions::tool_intent::ToolIntent& intent) { return os_actions::tool_intent::open_tool(intent); };
  }
}

NetworkPane::NetworkPane(NetworkProviders providers)
    : m_providers(std::move(providers)), m_doc(control_doc::new_document()) {
  m_providers.complete();
  m_fixed_buffers.emplace(std::string(kMobilePinBuffer), base::SecretBuffer());
  m_fixed_buffers.emplace(std::string(kEnterprisePasswordBuffer), base::SecretBuffer());
  // The service can hang, so what the pane shows is read on a worker; until it is back the pane
  // shows its loading line and takes no press.
  start_load();
}

NetworkPane::~NetworkPane() {
  // The line that says this instance reads goes with it; the readings it started are dropped.
  *m_reading_flag = false;
  m_hotspot_password.zero();
  for (auto& [name, buffer] : m_fixed_buffers) buffer.zero();
  for (auto& [ssid, buffer] : m_wifi_passwords) buffer.zero();
}

std::unique_ptr<NetworkPane> NetworkPane::load(NetworkProviders providers) {
  return std::make_unique<NetworkPane>(std::move(providers));
}

std::unique_ptr<NetworkPane> NetworkPane::with_operation_status_cell(std::unique_ptr<NetworkPane> pane,
                                                                     settings_app::StatusCell cell) {
  if (pane) {
    pane->work().publish_into(std::move(cell));
    pane->m_status_attached = true;
  }
  return pane;
}

base::SecretBuffer NetworkPane::password_buffer(std::string_view ssid) const {
  auto it = m_wifi_passwords.find(ssid);
  return it == m_wifi_passwords.end() ? base::SecretBuffer() : it->second;
}

std::unique_ptr<NetworkPane> load_attached(settings_app::StatusCell status) {
  return NetworkPane::with_operation_status_cell(NetworkPane::load(), std::move(status));
}

}  // namespace panes::network
