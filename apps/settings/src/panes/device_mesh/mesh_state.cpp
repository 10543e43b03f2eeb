// Loading the Devices & Sync pane, its cells, the periodic refresh and its wake deadline.
#include <algorithm>

#include <fmt/format.h>

#include "lib/control_doc.hpp"
#include "panes/device_mesh/device_mesh_pane.hpp"
#include "panes/device_mesh/mesh_locations.hpp"
#include "settings_store/paths.hpp"
#include "settings_store/roaming_provenance.hpp"

namespace panes::device_mesh {

namespace config = zorv_relay_protocol::config;

namespace {

struct RoleInfo {
  config::DeviceRole role;
  std::string_view label;
};
constexpr std::array<RoleInfo, 3> kRoles = {{
    {config::DeviceRole::Interactive, "Personal device"},
    {config::DeviceRole::AlwaysOn, "Always-on server"},
    {config::DeviceRole::Hybrid, "Available while active"},
}};

struct PolicyInfo {
  config::ReplicationPolicy policy;
  std::string_view label;
};
constexpr std::array<PolicyInfo, 3> kPolicies = {{
    {config::ReplicationPolicy::WorkspaceOnly, "Workspace state"},
    {config::ReplicationPolicy::OnDemand, "On demand"},
    {config::ReplicationPolicy::Full, "Full workspace copy"},
}};

constexpr std::string_view kHexDigits = "0123456789abcdef";

config::RelayConfig not_configured() {
  config::RelayConfig cfg;
  cfg.role = config::DeviceRole::Interactive;
  cfg.serving = false;
  cfg.full_content = false;
  cfg.services = config::Services{false, false, false, false};
  return cfg;
}

}  // namespace

std::expected<config::RelayConfig, config::ConfigError> read_relay_config(const std::filesystem::path& path) {
  auto loaded = config::RelayConfig::load(path);
  if (!loaded && loaded.error().is_not_found()) return not_configured();
  return loaded;
}

std::string_view role_label(config::DeviceRole role) {
  for (const auto& r : kRoles) {
    if (r.role == role) return r.label;
  }
  return kRoles[0].label;
}

std::string_view replication_label(config::ReplicationPolicy policy) {
  for (const auto& p : kPolicies) {
    if (p.policy == policy) return p.label;
  }
  return kPolicies[1].label;
}

std::string personal_device_control_id(std::string_view field, const PublicKey& key) {
  std::string hex;
  hex.reserve(64);
  for (std::uint8_t byte : key) {
    hex.push_back(kHexDigits[byte >> 4]);
    hex.push_back(kHexDigits[byte & 0x0F]);
  }
  return fmt::format("device_mesh.personal_device.{}.{}.edit", field, hex);
}

std::string control_id(std::string_view field, std::string_view device_node_id) {
  return fmt::format("device_mesh.home_peer.{}.{}.edit", field, device_node_id);
}

std::string workspace_control_id(std::uint64_t id) { return fmt::format("device_mesh.workspace.{}", id); }

MeshSources MeshSources::real() {
  MeshSources sources;
  auto chosen = locations();
  sources.config_path = std::move(chosen.config_path);
  sources.programs = std::move(chosen.programs);
  sources.settings_path = settings_store::settings_path();
  sources.provenance_path = settings_store::roaming_provenance::path();
  return sources;
}

DeviceMeshPane::DeviceMeshPane(MeshSources sources)
    : m_doc(control_doc::new_document()),
      m_intent(local_state::new_device_mesh_intent()),
      m_status(local_state::new_status()) {
  // The place keeps what its first instance was built over: the requests it carries out with no
  // instance read and run the same.
  m_shared = mesh_shared(work(), std::move(sources));
  m_sources = m_shared->sources;
  set_commits_on_handled(true);
  m_status_text = std::string(settings_app::kPartChecking);
  m_refresh_deadline = m_sources.steady_now() + kRefreshInterval;
  add_parts();
  // Drawn until this instance's own reading is taken, which waits for a change that runs.
  if (m_shared->relay_last) {
    m_relay = m_shared->relay_last;
    m_workspaces = m_shared->workspaces_last;
    m_relay_state = m_shared->relay_state_last;
    show_asked();
  }
}

// The place's work goes on without the pane; a status check only read, and stops with it.
DeviceMeshPane::~DeviceMeshPane() { stop_check(); }

void DeviceMeshPane::add_parts() {
  using settings_app::PartSpec;
  add_part<DeviceMeshPane>(
      PartSpec{.id = std::string(kRelayPart), .what = std::string(kRelayConfigurationWhat), .service = {}},
      [path = m_sources.config_path, workspaces = m_sources.workspaces,
       wall = m_sources.wall_now]() -> std::expected<RelayReading, std::string> {
        auto loaded = config::RelayConfig::load(path);
        const bool configured = loaded || !loaded.error().is_not_found();
        if (!configured) loaded = not_configured();
        if (!loaded) return std::unexpected(loaded.error().to_string());
        RelayReading reading{.config = std::move(*loaded), .configured = configured};
        reading.workspaces = workspaces(reading.config);
        reading.state = load_relay_metrics(reading.config, wall());
        return reading;
      },
      // Quiet: while the device serves, the part is looked at again every interval, and a reading
      // that finds the file and the relay as they were draws nothing.
      [](RelayReading reading, DeviceMeshPane& pane, collab_doc::Document*) { return pane.take_relay(std::move(reading)); });
  add_part<DeviceMeshPane>(
      PartSpec{.id = std::string(kFleetPart), .what = std::string(kFleetWhat), .service = {}},
      // Finding the active identity lists the person's identity folder.
      [read = m_sources.fleet]() -> std::expected<std::vector<FleetDevice>, std::string> {
        auto fleet = read();
        if (fleet) return std::move(*fleet);
        // No identity or no fleet yet: no device to list, and nothing wrong.
        if (fleet.error().kind == FleetError::Kind::NotFound) return std::vector<FleetDevice>{};
        return std::unexpected(fleet.error().text());
      },
      [](std::vector<FleetDevice> fleet, DeviceMeshPane& pane, collab_doc::Document& doc) {
        pane.take_fleet(std::move(fleet), doc);
      });
  add_part<DeviceMeshPane>(
      PartSpec{.id = std::string(kHomeServersPart), .what = std::string(kHomeServersWhat), .service = {}},
      [root = m_sources.identity_root]() -> std::expected<HomeServersReading, std::string> {
        const auto at = root();
        return HomeServersReading{load_home_peers_at(at), read_health(at / kHealthFile), has_pending_removals(at)};
      },
      [](HomeServersReading reading, DeviceMeshPane& pane, collab_doc::Document& doc) {
        pane.take_home_servers(std::move(reading), &doc);
      });
  add_part<DeviceMeshPane>(
      PartSpec{.id = std::string(kContinuityPart), .what = std::string(kContinuityWhat), .service = {}},
      [path = m_sources.settings_path]() -> std::expected<ContinuityPrivacy, std::string> {
        return load_continuity(path);
      },
      [](ContinuityPrivacy record, DeviceMeshPane& pane, collab_doc::Document&) {
        pane.show_asked_continuity(std::move(record));
      });
  add_part<DeviceMeshPane>(
      PartSpec{.id = std::string(kRoamingPart), .what = std::string(kRoamingWhat), .service = {}},
      [path = m_sources.provenance_path]() -> std::expected<ProvenanceReading, std::string> {
        return load_roaming_provenance(path);
      },
      [](ProvenanceReading reading, DeviceMeshPane& pane, collab_doc::Document*) {
        if (reading == pane.m_provenance) return false;
        pane.m_provenance = std::move(reading);
        return true;
      });
}

bool DeviceMeshPane::reading() const {
  return std::ranges::any_of(parts().ids(), [this](const std::string& id) { return part(id).reading; });
}

void DeviceMeshPane::attach_intent_cell(settings_app::DeviceMeshIntentCell cell) {
  m_intent = std::move(cell);
  m_intent_attached = true;
}

void DeviceMeshPane::attach_status_cell(settings_app::StatusCell cell) {
  m_status = cell;
  m_status_attached = true;
  work().publish_into(std::move(cell));
}

bool DeviceMeshPane::apply_running() const { return work().running(kApplyKey); }
bool DeviceMeshPane::apply_again() const { return work().queued(kApplyKey); }
bool DeviceMeshPane::continuity_saving() const { return work().lane_busy(kContinuityLane); }
bool DeviceMeshPane::enrollment_running() const { return work().running(kPairingKey); }
bool DeviceMeshPane::admin_running() const { return m_checking || work().lane_busy(kAdminLane); }

bool DeviceMeshPane::clear_saved_lines(const config::RelayConfig& read) {
  return device_mesh::clear_saved_lines(*m_shared, *outcomes(), read);
}

void DeviceMeshPane::take_relay_reading(config::RelayConfig read) {
  (void)clear_saved_lines(read);
  m_relay = std::move(read);
  m_shared->relay_last = m_relay;
  show_asked();
}

bool DeviceMeshPane::take_relay(RelayReading reading) {
  const bool cleared = clear_saved_lines(reading.config);
  if (!cleared && m_relay && *m_relay == reading.config && m_workspaces == reading.workspaces &&
      m_relay_state == reading.state && m_status_text != settings_app::kPartChecking) {
    return false;
  }
  m_workspaces = std::move(reading.workspaces);
  m_relay_state = reading.state;
  m_shared->workspaces_last = m_workspaces;
  m_shared->relay_state_last = m_relay_state;
  take_relay_reading(std::move(reading.config));
  // Said of the first reading only: what a pairing or a removal came to stays said.
  if (m_status_text == settings_app::kPartChecking) {
    m_status_text = reading.configured ? "Configuration loaded" : "Not configured on this device";
  }
  return true;
}

void DeviceMeshPane::take_home_servers(HomeServersReading reading, collab_doc::Document* doc) {
  const bool others = reading.peers.size() != m_home_peers.size();
  m_home_peers = std::move(reading.peers);
  m_home_peer_count = m_home_peers.size();
  m_last_seen = std::move(reading.seen);
  m_pending_removals_left = reading.pending_removals;
  // New cards carry new controls; their values are written before anyone reads them.
  if (others || m_needs_seeding) {
    if (doc != nullptr) {
      seed(*doc);
    } else {
      m_needs_seeding = true;
    }
  }
  request_rebuild();
}

void DeviceMeshPane::show_asked() {
  const bool was_personal = m_config.role == config::DeviceRole::Interactive;
  m_config = m_relay.value_or(config::RelayConfig{});
  if (m_relay) {
    for (const auto* asked : {&m_shared->applying, &m_shared->folded}) {
      for (const RelayAsk& ask : *asked) (void)change_relay(ask.operation, m_config, m_workspaces);
    }
  }
  // While the device serves, its relay's state and the roaming decisions are looked at again
  // every interval; a role that serves, or stops serving, looks at its home servers at once.
  const bool serves = m_relay && m_config.role != config::DeviceRole::Interactive;
  const std::optional<std::chrono::milliseconds> every =
      serves ? std::optional<std::chrono::milliseconds>(kRefreshInterval) : std::nullopt;
  parts().poll(kRelayPart, every);
  parts().poll(kRoamingPart, every);
  if ((m_config.role == config::DeviceRole::Interactive) != was_personal) m_refresh_deadline = m_sources.steady_now();
  request_rebuild();
}

void DeviceMeshPane::show_asked_continuity(ContinuityPrivacy record) {
  // The switches still waiting stay shown as asked until their own saves end.
  for (const auto& [member, change] : m_shared->continuity_asked) set_switch(record, change);
  m_continuity = std::move(record);
  request_rebuild();
}

std::optional<settings_app::StatusLine> DeviceMeshPane::relay_line(RelayPart part) const {
  return outcomes()->line(relay_line_id(part));
}

std::optional<settings_app::StatusLine> DeviceMeshPane::pairing_line(PairingMode mode) const {
  return outcomes()->line(pairing_line_id(mode));
}

std::optional<settings_app::StatusLine> DeviceMeshPane::fleet_line() const { return outcomes()->line(kFleetLineId); }

void DeviceMeshPane::refresh_status() {
  // The relay's state is read with its configuration, the roaming decisions from their own file.
  if (!part(kRelayPart).reading) parts().read_again(kRelayPart);
  if (!part(kRoamingPart).reading) parts().read_again(kRoamingPart);
  m_refresh_deadline = m_sources.steady_now() + kRefreshInterval;
}

std::optional<zorv_ui::widget::Deadline> DeviceMeshPane::next_wake_deadline() const {
  // A status check that runs is looked at for a person's command only when one comes. A part
  // that is not read is asked again by the pane base.
  const auto parts_due = PaneWidget::next_wake_deadline();
  if (!m_relay || m_config.role == config::DeviceRole::Interactive) return parts_due;
  // Only a home server to look at, or removals to retry, asks the timer for a pass.
  if (m_home_peers.empty() && !m_pending_removals_left) return parts_due;
  return settings_app::earlier(parts_due, zorv_ui::widget::Deadline::from(m_refresh_deadline));
}

std::optional<zorv_ui::widget::CommitTarget> DeviceMeshPane::commit_target() {
  return commit_preference("devices-sync", "Devices & Sync", "Change device mesh settings", true);
}

void DeviceMeshPane::set_status(std::string text) {
  m_status_text = std::move(text);
  request_rebuild();
}

std::unique_ptr<DeviceMeshPane> load_state_with(MeshSources sources) {
  return std::make_unique<DeviceMeshPane>(std::move(sources));
}

std::unique_ptr<DeviceMeshPane> load_state() { return load_state_with(MeshSources::real()); }

std::unique_ptr<DeviceMeshPane> attach_app_wake_slot(std::unique_ptr<DeviceMeshPane> pane,
                                                     settings_app::DeviceMeshIntentCell intent) {
  pane->attach_intent_cell(std::move(intent));
  return pane;
}

std::unique_ptr<DeviceMeshPane> attach_app_operation_slot(std::unique_ptr<DeviceMeshPane> pane,
                                                          settings_app::StatusCell status) {
  pane->attach_status_cell(std::move(status));
  return pane;
}

std::unique_ptr<DeviceMeshPane> load_attached(settings_app::DeviceMeshIntentCell intent,
                                              settings_app::StatusCell status) {
  return attach_app_operation_slot(attach_app_wake_slot(load_state(), std::move(intent)), std::move(status));
}

}  // namespace panes::device_mesh
