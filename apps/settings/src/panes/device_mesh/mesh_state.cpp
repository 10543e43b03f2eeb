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
  m_changes_seen = m_shared->changes_ended;
  set_commits_on_handled(true);
  load();
}

// The place's work goes on without the pane; a status check only read, and stops with it.
DeviceMeshPane::~DeviceMeshPane() { stop_check(); }

void DeviceMeshPane::load() {
  auto loaded = config::RelayConfig::load(m_sources.config_path);
  if (loaded) {
    m_status_text = "Configuration loaded";
  } else if (loaded.error().is_not_found()) {
    m_status_text = "Not configured on this device";
  } else {
    m_status_text = "Configuration could not be read: " + loaded.error().to_string();
  }
  if (!loaded && loaded.error().is_not_found()) loaded = not_configured();
  m_workspaces = m_sources.workspaces(loaded ? *loaded : config::RelayConfig{});
  take_relay_reading(std::move(loaded));
  m_relay_state = load_relay_metrics(m_config, m_sources.wall_now());
  const auto root = m_sources.identity_root();
  m_home_peers = load_home_peers_at(root);
  m_home_peer_count = m_home_peers.size();
  reload_fleet();
  show_asked_continuity(load_continuity(m_sources.settings_path));
  m_provenance = load_roaming_provenance(m_sources.provenance_path);
  m_last_seen = read_health(root / kHealthFile);
  m_refresh_deadline = m_sources.steady_now() + kRefreshInterval;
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

namespace {

// Whether two readings of the relay configuration agree on what a part's controls show.
bool part_agrees(RelayPart part, const config::RelayConfig& a, const config::RelayConfig& b) {
  const auto replication = [](const config::RelayConfig& c) {
    return c.workspaces.empty() ? config::ReplicationPolicy::OnDemand : c.workspaces.front().replication;
  };
  const auto bound = [](const config::RelayConfig& c) {
    std::vector<std::uint64_t> ids;
    for (const auto& w : c.workspaces) ids.push_back(w.workspace_id);
    std::ranges::sort(ids);
    return ids;
  };
  switch (part) {
    case RelayPart::role: return a.role == b.role;
    case RelayPart::replication: return replication(a) == replication(b);
    case RelayPart::services: return a.services == b.services;
    case RelayPart::workspaces: return bound(a) == bound(b);
  }
  return false;
}

}  // namespace

void DeviceMeshPane::take_relay_reading(std::expected<config::RelayConfig, config::ConfigError> read) {
  if (read) {
    // A part's "Saved" goes once the file no longer holds what was saved (another tool changed it).
    for (std::size_t i = 0; i < kRelayPartCount; ++i) {
      auto& saved = m_shared->relay_saved[i];
      if (saved && !part_agrees(static_cast<RelayPart>(i), *saved, *read)) {
        saved.reset();
        outcomes()->clear(relay_line_id(static_cast<RelayPart>(i)));
      }
    }
    m_relay.take(std::move(*read));
  } else {
    m_relay.take(std::unexpected(read.error().to_string()));
  }
  show_asked();
}

void DeviceMeshPane::show_asked() {
  const bool was_personal = m_config.role == config::DeviceRole::Interactive;
  m_config = m_relay.last.value_or(config::RelayConfig{});
  // A reading that failed drops the changes asked since: they were not saved.
  if (!m_relay.failed()) {
    for (const auto* asked : {&m_shared->applying, &m_shared->folded}) {
      for (const RelayAsk& ask : *asked) (void)change_relay(ask.operation, m_config, m_workspaces);
    }
  }
  // A role that serves, or stops serving, shows its state at once.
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
  if ((part == RelayPart::role || part == RelayPart::services) && m_relay.failed()) {
    return settings_app::StatusLine::error(settings_app::unreadable_text(kRelayConfigurationWhat, *m_relay.failure));
  }
  return outcomes()->line(relay_line_id(part));
}

std::optional<settings_app::StatusLine> DeviceMeshPane::pairing_line(PairingMode mode) const {
  return outcomes()->line(pairing_line_id(mode));
}

std::optional<settings_app::StatusLine> DeviceMeshPane::fleet_line() const { return outcomes()->line(kFleetLineId); }

void DeviceMeshPane::refresh_status() {
  const RelayState state = load_relay_metrics(m_config, m_sources.wall_now());
  if (state != m_relay_state) {
    m_relay_state = state;
    request_rebuild();
  }
  if (m_sources.provenance_path) {
    std::error_code ec;
    std::optional<std::filesystem::file_time_type> modified;
    const auto time = std::filesystem::last_write_time(*m_sources.provenance_path, ec);
    if (!ec) modified = time;
    if (modified != m_provenance.modified) {
      m_provenance = load_roaming_provenance(m_sources.provenance_path);
      request_rebuild();
    }
  }
  m_refresh_deadline = m_sources.steady_now() + kRefreshInterval;
}

std::optional<zorv_ui::widget::Deadline> DeviceMeshPane::next_wake_deadline() const {
  // A status check that runs is looked at for a person's command only when one comes.
  // A relay configuration that did not read is read again at each refresh, whatever the role.
  if (m_config.role == config::DeviceRole::Interactive && !m_relay.failed()) return std::nullopt;
  return zorv_ui::widget::Deadline::from(m_refresh_deadline);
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
