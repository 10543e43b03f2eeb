// The Network pane's state: its parts, each one call of the network or modem service read on a
// worker of the pane's work place, the application's status cell, and the secret buffers, all
// zeroed when the pane goes.
#include <algorithm>

#include "lib/control_doc.hpp"
#include "panes/network/network_pane.hpp"

namespace panes::network {

NetworkProviders NetworkProviders::system() {
  // Designated initialisers must follow the order in which the struct declares its members; a
  // member moved there has to move here too.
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

// Only a plain Wi-Fi connection is named by its network; the other kinds get fixed words, so their
// label does not depend on ssid being filled in. The switch has no default, which lets a compiler
// warn when a new kind lacks a case, and the last return covers a value outside the enum.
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

// Fills only what the caller left empty, so a caller can replace one provider, say the service,
// and still get the system's own for the others handled here. The continuity provider is not
// filled in: whoever builds the struct by hand sets it, as system() does.
void NetworkProviders::complete() {
  if (!dispatcher) dispatcher = std::make_shared<os_actions::RealDispatcher>();
  if (!service) service = os_actions::network::backend();
  if (!unlock_sim) {
    unlock_sim = [](const std::string& target, const base::SecretBuffer& pin) {
      return os_actions::modem::unlock_mobile_sim_on(target, pin);
    };
  }
  if (!sims) sims = [] { return os_actions::modem::list_mobile_sims(); };
  if (!chooser) chooser = runtime_portal_xdg::file_chooser();
  if (!opener) opener = runtime_portal_xdg::uri_opener();
  if (!open_tool) {
    open_tool = [](const os_actions::tool_intent::ToolIntent& intent) { return os_actions::tool_intent::open_tool(intent); };
  }
}

NetworkPane::NetworkPane(NetworkProviders providers)
    : m_providers(std::move(providers)), m_doc(control_doc::new_document()) {
  // Has to come before add_parts(), which copies the service and the SIM reader into the parts'
  // read functions; a provider filled in later would not reach them.
  m_providers.complete();
  // Both entries exist from the start because users look them up by name: enterprise_connect()
  // goes on with an empty password when it finds no entry.
  m_fixed_buffers.emplace(std::string(kMobilePinBuffer), base::SecretBuffer());
  m_fixed_buffers.emplace(std::string(kEnterprisePasswordBuffer), base::SecretBuffer());
  add_parts();
  say_refreshing();
}

// Each part is one call of the service, read on its own worker: a call that hangs or fails holds
// up no other part, and what it would show is drawn as not read until it answers.
void NetworkPane::add_parts() {
  using settings_app::PartSpec;
  const auto spec = [](std::string_view id, std::string_view what) {
    return PartSpec{.id = std::string(id), .what = std::string(what), .service = std::nullopt};
  };
  // The read functions run on workers and capture this copy, not the pane. Pane fields and the
  // document are touched only in the second function of each part, which is handed both; keep that
  // split when adding a part.
  const auto service = m_providers.service;
  // The first reading does not overwrite a switch value restored from an earlier run. With power
  // read as on and false restored, take_wifi_power() sets m_wifi_live to true and m_wifi_applied
  // to false and leaves the document alone; the next reading puts its own value into the switch.
  add_part<NetworkPane>(
      spec(part::kWifiPower, "Wi-Fi power"), [service] { return service->get_wifi(); },
      [](bool on, NetworkPane& pane, collab_doc::Document& doc) { pane.take_wifi_power(doc, on); });
  add_part<NetworkPane>(spec(part::kWifiNetworks, "Wi-Fi networks"), [service] { return service->list_wifi_networks(); },
                        [](std::vector<WifiNetwork> read, NetworkPane& pane, collab_doc::Document&) {
                          pane.m_wifi = std::move(read);
                        });
  add_part<NetworkPane>(spec(part::kConnectivity, "Internet connectivity"),
                        [service] { return service->get_connectivity(); },
                        [](os_actions::network::ConnectivityState read, NetworkPane& pane, collab_doc::Document&) {
                          pane.m_connectivity = read;
                        });
  add_part<NetworkPane>(spec(part::kWired, "Wired networking"), [service] { return service->get_wired(); },
                        [](WiredState read, NetworkPane& pane, collab_doc::Document& doc) {
                          pane.take_wired(doc, std::move(read));
                        });
  add_part<NetworkPane>(spec(part::kRadios, "Airplane mode, hotspot and mobile broadband"),
                        [service] { return service->get_radio_state(); },
                        [](os_actions::network::RadioState read, NetworkPane& pane, collab_doc::Document& doc) {
                          pane.take_radio(doc, read);
                        });
  add_part<NetworkPane>(spec(part::kHotspotClients, "Connected devices"),
                        [service] { return service->list_hotspot_clients(); },
                        [](std::vector<os_actions::network::HotspotClient> read, NetworkPane& pane,
                           collab_doc::Document&) { pane.m_hotspot_clients = std::move(read); });
  struct Profiles {
    std::vector<SavedNetworkProfile> profiles;
    std::map<std::string, ConnectionProfileSettings> settings;
  };
  // One call lists the profiles and one more per profile reads its settings, so three profiles
  // take four calls on the same worker. A failed list fails the whole part, while failed settings
  // only leave that uuid out of the map, so a lookup there must expect no entry.
  add_part<NetworkPane>(
      spec(part::kProfiles, "Saved connection profiles"),
      [service]() -> std::expected<Profiles, std::string> {
        auto profiles = service->list_saved_network_profiles();
        if (!profiles) return std::unexpected(std::move(profiles.error()));
        Profiles read{std::move(*profiles), {}};
        for (const SavedNetworkProfile& p : read.profiles) {
          // A later duplicate replaces the earlier entry; one whose settings do not read is drawn
          // as such by the editors, which then change nothing of it.
          if (auto settings = service->connection_profile_settings(p.uuid)) {
            read.settings.insert_or_assign(p.uuid, std::move(*settings));
          }
        }
        return read;
      },
      [](Profiles read, NetworkPane& pane, collab_doc::Document& doc) {
        pane.take_profiles(doc, std::move(read.profiles), std::move(read.settings));
      });
  add_part<NetworkPane>(spec(part::kVpns, "VPN profiles"), [service] { return service->list_vpn_connections(); },
                        [](std::vector<os_actions::network::VpnConnection> read, NetworkPane& pane,
                           collab_doc::Document& doc) { pane.take_vpns(doc, std::move(read)); });
  add_part<NetworkPane>(spec(part::kSims, "SIMs"), [sims = m_providers.sims] { return sims(); },
                        [](std::vector<os_actions::modem::MobileSim> read, NetworkPane& pane,
                           collab_doc::Document& doc) {
                          pane.m_sims = std::move(read);
                          // The check guards front(), which is undefined on an empty list. The
                          // first SIM's label is only a starting choice: put_if_missing keeps one
                          // that is already in the document, so reading again does not reset it.
                          if (!pane.m_sims.empty()) {
                            control_doc::put_if_missing(doc, control::kMobileSim,
                                                        collab_doc::ScalarValue(pane.m_sims.front().label));
                          }
                        });
}

// True only while a part that has no reading yet is being read. A part with read and reading both
// set counts for reading_parts() but not here, and a part with neither set counts for neither, so
// a failed first read does not keep this true.
bool NetworkPane::loading() const {
  return std::ranges::any_of(parts().ids(), [&](const std::string& id) {
    const settings_app::PartState& state = part(id);
    return !state.read && state.reading;
  });
}

bool NetworkPane::reading_parts() const {
  return std::ranges::any_of(parts().ids(), [&](const std::string& id) { return part(id).reading; });
}

// A secret kept in a new member outside these two maps needs its own zero() call here.
NetworkPane::~NetworkPane() {
  m_hotspot_password.zero();
  for (auto& [name, buffer] : m_fixed_buffers) buffer.zero();
  for (auto& [ssid, buffer] : m_wifi_passwords) buffer.zero();
}

std::unique_ptr<NetworkPane> NetworkPane::load(NetworkProviders providers) {
  return std::make_unique<NetworkPane>(std::move(providers));
}

// Takes the pane and hands the same one back, so calls can be chained. A null pane comes back as
// null and the cell is then not attached to anything.
std::unique_ptr<NetworkPane> NetworkPane::with_operation_status_cell(std::unique_ptr<NetworkPane> pane,
                                                                     settings_app::StatusCell cell) {
  if (pane) {
    pane->work().publish_into(std::move(cell));
    pane->m_status_attached = true;
  }
  return pane;
}

// Uses find because operator[] would add an entry and cannot be called on a const map. An unknown
// network yields an empty buffer, so the caller cannot tell it from one whose password was never
// typed.
base::SecretBuffer NetworkPane::password_buffer(std::string_view ssid) const {
  auto it = m_wifi_passwords.find(ssid);
  return it == m_wifi_passwords.end() ? base::SecretBuffer() : it->second;
}

std::unique_ptr<NetworkPane> load_attached(settings_app::StatusCell status) {
  return NetworkPane::with_operation_status_cell(NetworkPane::load(), std::move(status));
}

}  // namespace panes::network
