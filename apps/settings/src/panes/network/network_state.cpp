// The Network pane's state: loading from the network service on a worker with a fallback for every
// failed read, the application's cells, and the secret buffers, all zeroed when the pane goes.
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

NetworkPane::NetworkPane(NetworkProviders providers) : NetworkPane(std::move(providers), base::channel<NetworkJobOutcome>()) {}

NetworkPane::NetworkPane(NetworkProviders providers, OutcomeChannel channel)
    : m_providers(std::move(providers)),
      m_doc(control_doc::new_document()),
      m_tx(std::move(channel.first)),
      m_rx(std::move(channel.second)),
      m_status(local_state::new_status()),
      m_intent(local_state::new_intent()) {
  if (!m_providers.dispatcher) m_providers.dispatcher = std::make_shared<os_actions::RealDispatcher>();
  if (!m_providers.service) m_providers.service = os_actions::network::backend();
  if (!m_providers.unlock_sim) {
    m_providers.unlock_sim = [](const std::string& target, const base::SecretBuffer& pin) {
      return os_actions::modem::unlock_mobile_sim_on(target, pin);
    };
  }
  if (!m_providers.chooser) m_providers.chooser = runtime_portal_xdg::file_chooser();
  if (!m_providers.opener) m_providers.opener = runtime_portal_xdg::uri_opener();
  if (!m_providers.open_tool) {
    m_providers.open_tool = [](const os_actions::tool_intent::ToolIntent& intent) {
      return os_actions::tool_intent::open_tool(intent);
    };
  }
  m_fixed_buffers.emplace(std::string(kMobilePinBuffer), base::SecretBuffer());
  m_fixed_buffers.emplace(std::string(kEnterprisePasswordBuffer), base::SecretBuffer());
  // A worker's result wakes the loop current while the pane is built, so a join shows at once.
  m_work.set_wake(zorv_ui::wake::WakeHandle::create());
  // A request that waited on a change ends with that change's outcome, under its own key.
  m_work.set_publish([this](const std::string& key, const settings_app::ChangeOutcome& outcome) {
    publish_change_outcome(key, outcome);
  });
  // The service can hang, so what the pane shows is read on a worker; until it is back the pane
  // shows its loading line and takes no request.
  start_load();
}

NetworkPane::~NetworkPane() {
  m_hotspot_password.zero();
  for (auto& [name, buffer] : m_fixed_buffers) buffer.zero();
  for (auto& [ssid, buffer] : m_wifi_passwords) buffer.zero();
}

std::unique_ptr<NetworkPane> NetworkPane::load(NetworkProviders providers) {
  return std::make_unique<NetworkPane>(std::move(providers));
}

std::unique_ptr<NetworkPane> NetworkPane::with_operation_intent_cell(std::unique_ptr<NetworkPane> pane,
                                                                     settings_app::IntentCell cell) {
  if (pane) {
    pane->m_intent = std::move(cell);
    pane->m_intent_attached = true;
  }
  return pane;
}

std::unique_ptr<NetworkPane> NetworkPane::with_operation_status_cell(std::unique_ptr<NetworkPane> pane,
                                                                     settings_app::StatusCell cell) {
  if (pane) {
    pane->m_status = std::move(cell);
    pane->m_status_attached = true;
  }
  return pane;
}

base::SecretBuffer NetworkPane::password_buffer(std::string_view ssid) const {
  auto it = m_wifi_passwords.find(ssid);
  return it == m_wifi_passwords.end() ? base::SecretBuffer() : it->second;
}

std::unique_ptr<NetworkPane> load_attached(settings_app::IntentCell intent, settings_app::StatusCell status) {
  return NetworkPane::with_operation_status_cell(
      NetworkPane::with_operation_intent_cell(NetworkPane::load(), std::move(intent)), std::move(status));
}

}  // namespace panes::network
