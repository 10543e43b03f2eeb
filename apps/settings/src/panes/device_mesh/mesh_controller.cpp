// The Devices & Sync controller: each pass collects the outcome of the pane's three commands and
// of its Continuity save, performs a device-mesh request from the runner, reacts to the pane's
// buttons, refreshes the relay state on a timer and probes one home server.
#include <algorithm>
#include <array>
#include <tuple>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "actions/operation_keys.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "lib/control_doc.hpp"
#include "panes/device_mesh/device_mesh_pane.hpp"
#include "panes/device_mesh/fleet_revocation.hpp"
#include "pane_support/workers.hpp"
#include "runtime_identity/unix.hpp"
#include "zorv_relay_protocol/transport.hpp"

namespace panes::device_mesh {

namespace config = zorv_relay_protocol::config;
using records::DeviceMeshOperation;
using zorv_relay_protocol::home_peer::HomePeerRegistration;

namespace {

using control_doc::put;

constexpr std::string_view kContinuityPrefix = "continuity.";
constexpr std::string_view kApprovalRefused = "administrator approval was not granted";

bool take(collab_doc::Document& doc, std::string_view key) { return control_doc::take_flag(doc, control_doc::ROOT, key); }

std::uint64_t seconds_since_epoch(std::chrono::system_clock::time_point now) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::uint64_t nanos_since_epoch(std::chrono::system_clock::time_point now) {
  const auto since = now.time_since_epoch();
  if (since.count() < 0) return 0;
  // Saturates instead of wrapping for a clock far in the future.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  if (static_cast<std::uint64_t>(secs) >= std::numeric_limits<std::uint64_t>::max() / 1'000'000'000ULL) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

zorv_user_identity::revocation::RevocationReason reason_of(const std::optional<std::string>& text) {
  using R = zorv_user_identity::revocation::RevocationReason;
  if (text == "Lost") return R::Lost;
  if (text == "Stolen") return R::Stolen;
  if (text == "Compromised") return R::Compromised;
  return R::Retired;
}

bool json_true(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return false;
  const auto it = value.find(key);
  return it != value.end() && it->is_boolean() && it->get<bool>();
}

bool candidate_ids_valid(const PairCandidate& candidate) {
  return zorv_relay_protocol::transport::is_node_id(candidate.device_node_id) &&
         zorv_relay_protocol::transport::is_node_id(candidate.relay_service_node_id);
}

// What an apply carries, in the words of a failure: where the file differs from it.
std::vector<std::string> still_in_file(const config::RelayConfig& asked, const config::RelayConfig& file) {
  std::vector<std::string> parts;
  if (file.role != asked.role) parts.push_back(fmt::format("role {}", role_label(file.role)));
  const auto ids = [](const config::RelayConfig& c) {
    std::vector<std::uint64_t> out;
    for (const auto& binding : c.workspaces) out.push_back(binding.workspace_id);
    return out;
  };
  if (ids(file) != ids(asked)) {
    parts.push_back(file.workspaces.empty() ? std::string("no workspaces") : fmt::format("workspaces {}", fmt::join(ids(file), ", ")));
  }
  // The apply carries one policy for every binding, the first one's.
  const auto policy = [](const config::RelayConfig& c) {
    return c.workspaces.empty() ? config::ReplicationPolicy::OnDemand : c.workspaces.front().replication;
  };
  if (policy(file) != policy(asked)) parts.push_back(fmt::format("replication {}", replication_label(policy(file))));
  const std::array<std::tuple<std::string_view, bool, bool>, 4> services = {{
      {"collaboration and chat relay", file.services.inbound_relay, asked.services.inbound_relay},
      {"remote-control relay", file.services.remote_control_relay, asked.services.remote_control_relay},
      {"serve app backends", file.services.app_serving, asked.services.app_serving},
      {"accept distributed jobs", file.services.compute, asked.services.compute},
  }};
  for (const auto& [name, in_file, wanted] : services) {
    if (in_file != wanted) parts.push_back(fmt::format("{} {}", name, in_file ? "on" : "off"));
  }
  return parts;
}

// The Continuity switch an operation asks for: none when it asks for no Continuity switch, a
// failure when it names no capability the pane knows.
std::optional<std::expected<ContinuitySwitch, std::string>> continuity_switch_of(const DeviceMeshOperation& operation) {
  const auto* op = std::get_if<DeviceMeshOperation::SetService>(&operation.value);
  if (op == nullptr || !std::string_view(op->service).starts_with(kContinuityPrefix)) return std::nullopt;
  const auto key = std::string_view(op->service).substr(kContinuityPrefix.size());
  if (key == "enabled") return ContinuitySwitch{std::nullopt, op->enabled};
  const auto capability = continuity_capability_from_key(key);
  if (!capability) return std::unexpected(std::string("unsupported Continuity capability"));
  return ContinuitySwitch{*capability, op->enabled};
}

// The part whose control asks for a relay change.
RelayPart part_of(const DeviceMeshOperation& operation) {
  struct Visitor {
    RelayPart operator()(const DeviceMeshOperation::SetRole&) const { return RelayPart::role; }
    RelayPart operator()(const DeviceMeshOperation::SetReplication&) const { return RelayPart::replication; }
    RelayPart operator()(const DeviceMeshOperation::SetService&) const { return RelayPart::services; }
    RelayPart operator()(const DeviceMeshOperation::SetWorkspace&) const { return RelayPart::workspaces; }
  };
  return std::visit(Visitor{}, operation.value);
}

constexpr std::string_view kSavingLine = "Saving changes\u2026";
constexpr std::string_view kSavingLatestLine = "Saving latest changes\u2026";
constexpr std::string_view kSavedLine = "Saved";
constexpr std::string_view kInvalidCandidate = "Nearby discovery returned an invalid identity";
constexpr std::string_view kUnreadableConfig = "Not saved: the relay configuration could not be read: ";

constexpr std::string_view kContinuityThread = "settings-continuity";

constexpr std::string_view kOwnControlPrefix = "device_mesh.";
constexpr std::string_view kStatusSubcommand = "home-peer-status";

}  // namespace

// The window carries out a control's press only when it names an action or a handler; the pane's
// buttons, its reason list and its name fields name neither but a key of the pane's document.
// The pane takes them here and writes them into its document on the next pass, before the
// buttons are read; dropped, no pairing, removal or decommission could start from the window.
std::optional<zorv_ui::widget::ControlInvocation> DeviceMeshPane::take_control_invocation() {
  if (!m_content) return std::nullopt;
  while (auto inv = m_content->take_control_invocation()) {
    if (!inv->action && !inv->handler && inv->document_key && inv->document_key->starts_with(kOwnControlPrefix) &&
        !std::holds_alternative<std::monostate>(inv->value)) {
      m_handed.emplace_back(std::move(*inv->document_key), std::move(inv->value));
      continue;
    }
    return inv;
  }
  return std::nullopt;
}

void DeviceMeshPane::sync(zorv_ui::widget::SyncContext& ctx) {
  control_doc::SyncPass pass(m_doc, ctx.document, m_intent_attached);
  collab_doc::Document& doc = pass.document();
  write_control_input(doc);

  for (auto& [key, value] : std::exchange(m_handed, {})) {
    std::visit(
        [&](auto& v) {
          if constexpr (!std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) {
            put(doc, key, collab_doc::ScalarValue(std::move(v)));
          }
        },
        value);
  }

  poll_apply();
  poll_continuity_save();
  poll_enrollment();
  poll_admin();
  start_waiting_admin();
  if (m_intent_attached) {
    if (auto operation = local_state::take_device_mesh_intent(m_intent)) perform(*operation);
  }
  if (m_needs_seeding) seed(doc);
  handle_buttons(doc);
  if (m_sources.steady_now() >= m_refresh_deadline) timer();

  {
    zorv_ui::widget::SyncContext child{&doc, ctx.now};
    sync_view(child);
  }
}

// ---- the apply and the requests waiting for it ------------------------------------------

std::optional<std::chrono::milliseconds> DeviceMeshPane::hand_over(std::string_view running_key,
                                                                   const settings_app::StatusCell& status) {
  const auto is_running = [&](const DeviceMeshOperation& op) {
    return actions::device_mesh_operation_key(op) == running_key;
  };
  const auto waits = [&](const std::vector<DeviceMeshOperation>& list) { return std::ranges::any_of(list, is_running); };
  const bool apply_waits = m_apply && (waits(m_waiting_current) || waits(m_waiting_next));
  const bool save_waits = std::ranges::any_of(m_continuity_waiting, [&](const auto& w) { return is_running(w.first); });
  if (!apply_waits && !save_waits) return std::nullopt;
  m_status = status;
  m_status_attached = true;
  m_intent = local_state::new_device_mesh_intent();
  m_intent_attached = false;
  // The running apply and one more for the changes folded into it, each with a margin to reap.
  return std::chrono::duration_cast<std::chrono::milliseconds>(2 * (kApplyLimit + std::chrono::seconds(10)));
}

void DeviceMeshPane::continue_handed() {
  poll_apply();
  poll_continuity_save();
}

bool DeviceMeshPane::take_alongside(const DeviceMeshOperation& operation, const settings_app::StatusCell& status) {
  if (!takes_changes_alongside()) return false;
  m_alongside.emplace_back(actions::device_mesh_operation_key(operation), status);
  perform(operation);
  return true;
}

void DeviceMeshPane::post_saved(const DeviceMeshOperation& operation, bool succeeded, std::string message) {
  const std::string key = actions::device_mesh_operation_key(operation);
  const auto alongside = std::ranges::find_if(m_alongside, [&](const auto& a) { return a.first == key; });
  if (alongside != m_alongside.end()) {
    (void)local_state::publish_outcome(alongside->second, key, succeeded, message);
    m_alongside.erase(alongside);
  }
  // Only while the request still runs under its own key: a late outcome must never overwrite
  // another request's status.
  (void)local_state::publish_outcome(m_status, key, succeeded, std::move(message));
}

void DeviceMeshPane::set_relay_line(const DeviceMeshOperation& operation, settings_app::StatusLine line) {
  const auto part = static_cast<std::size_t>(part_of(operation));
  m_relay_lines[part] = std::move(line);
  m_relay_saved[part].reset();
  request_rebuild();
}

void DeviceMeshPane::end_relay_change(const DeviceMeshOperation& operation, bool succeeded, std::string message) {
  set_relay_line(operation, succeeded ? settings_app::StatusLine::info(std::string(kSavedLine))
                                      : settings_app::StatusLine::error(message));
  // "Saved" holds while the file keeps what was saved; a later reading may show otherwise.
  if (succeeded) m_relay_saved[static_cast<std::size_t>(part_of(operation))] = m_config;
  post_saved(operation, succeeded, std::move(message));
}

void DeviceMeshPane::finish_waiting(bool succeeded, const std::string& message) {
  auto current = std::exchange(m_waiting_current, {});
  auto next = std::exchange(m_waiting_next, {});
  for (const auto& op : current) end_relay_change(op, succeeded, message);
  for (const auto& op : next) end_relay_change(op, succeeded, message);
}

std::string DeviceMeshPane::root_argument(bool* ok) const {
  auto text = root_text(m_sources.identity_root());
  *ok = text.has_value();
  return text ? *text : std::string();
}

void DeviceMeshPane::apply_home_peer_config() {
  // Another tool may have changed the file since the pane read it: the apply carries the file as
  // it is now with only the asked changes made on it. A file that no longer reads keeps the
  // values last read on screen, and nothing runs.
  auto fresh = read_relay_config(m_sources.config_path);
  if (!fresh) {
    const std::string text = std::string(kUnreadableConfig) + fresh.error().to_string();
    take_relay_reading(std::move(fresh));
    finish_waiting(false, text);
    return;
  }
  m_relay.take(*fresh);
  // A change the file as it is now refuses (its last workspace unbound meanwhile) ends alone.
  std::vector<DeviceMeshOperation> carried;
  for (auto& op : std::exchange(m_waiting_current, {})) {
    if (auto changed = perform_change(op, *fresh); !changed) {
      end_relay_change(op, false, std::move(changed.error()));
    } else {
      carried.push_back(std::move(op));
    }
  }
  m_waiting_current = std::move(carried);
  m_config = std::move(*fresh);
  if (m_waiting_current.empty()) return;
  auto object = apply_object(m_sources.identity_root(), m_config);
  if (!object) {
    finish_waiting(false, "Not saved: " + object.error());
    return;
  }
  auto started = start_command(apply_command(m_sources.programs, std::move(*object)));
  if (!started) {
    finish_waiting(false, "Not saved: could not start system setup: " + started.error().text());
    return;
  }
  m_apply = std::move(*started);
  m_applied = m_config;
  for (const auto& op : m_waiting_current) set_relay_line(op, settings_app::StatusLine::info(std::string(kSavingLine)));
}

// A command's exit status only says that it ended: the change counts as saved when the file the
// pane reads holds it, whether this apply wrote it or it was already there.
std::optional<std::string> DeviceMeshPane::check_applied() {
  auto in_file = read_relay_config(m_sources.config_path);
  if (!in_file) return "Not saved: the relay configuration could not be read back: " + in_file.error().to_string();
  m_relay.take(*in_file);
  const auto differs = still_in_file(m_applied, *in_file);
  if (differs.empty()) return std::nullopt;
  return fmt::format("Not saved: the relay configuration still says {}", fmt::join(differs, ", "));
}

// Every request waiting on the apply fails with the text, and the pane shows what the file holds
// (what it asked for was not saved); a file that does not read leaves the values last read.
void DeviceMeshPane::fail_apply(std::string text) {
  m_apply_again = false;
  take_relay_reading(read_relay_config(m_sources.config_path));
  finish_waiting(false, text);
}

void DeviceMeshPane::poll_apply() {
  auto polled = poll_command(m_apply);
  if (!polled) return;
  m_apply.reset();
  if (!*polled) {
    fail_apply("Not saved: " + polled->error());
    return;
  }
  const FinishedCommand& out = **polled;
  if (out.exit_code != 0) {
    fail_apply("Not saved: " + command_output_text(out.stderr_bytes, kApprovalRefused));
    return;
  }
  if (auto unsaved = check_applied()) {
    fail_apply(std::move(*unsaved));
    return;
  }
  if (m_apply_again) {
    m_apply_again = false;
    // What this apply carried is in effect; the changes folded in go with the next one.
    for (const auto& op : std::exchange(m_waiting_current, std::move(m_waiting_next))) {
      end_relay_change(op, true, std::string(kSavedMessage));
    }
    m_waiting_next.clear();
    apply_home_peer_config();
    return;
  }
  finish_waiting(true, std::string(kSavedMessage));
}

// ---- requests from the runner -----------------------------------------------------------

void DeviceMeshPane::perform(const DeviceMeshOperation& operation) {
  // A Continuity switch is kept in the settings document, which the relay never reads: it is
  // saved there alone, with no privileged apply.
  if (auto change = continuity_switch_of(operation)) {
    if (!*change) {
      post_saved(operation, false, change->error());
      return;
    }
    set_switch(m_continuity, **change);
    m_continuity_waiting.emplace_back(operation, **change);
    if (!m_continuity_save) start_continuity_save();
    request_rebuild();
    return;
  }
  // A change is judged on the file as it is now (another tool may have changed it since the pane
  // read it), or, while an apply runs, on what that apply will leave; a file that does not read
  // fails the change, and nothing runs.
  if (!m_apply) take_relay_reading(read_relay_config(m_sources.config_path));
  if (m_relay.failed()) {
    end_relay_change(operation, false, std::string(kUnreadableConfig) + *m_relay.failure);
    return;
  }
  // The pane shows the change at once; the apply makes it again on the file as it is then.
  config::RelayConfig shown = m_config;
  auto changed = perform_change(operation, shown);
  if (!changed) {
    end_relay_change(operation, false, std::move(changed.error()));
    return;
  }
  m_config = std::move(shown);
  if (m_apply) {
    m_apply_again = true;
    m_waiting_next.push_back(operation);
    set_relay_line(operation, settings_app::StatusLine::info(std::string(kSavingLatestLine)));
  } else {
    m_waiting_current.push_back(operation);
    apply_home_peer_config();
  }
  request_rebuild();
}

std::expected<void, std::string> DeviceMeshPane::perform_change(const DeviceMeshOperation& operation,
                                                                 config::RelayConfig& config) {
  using Result = std::expected<void, std::string>;
  struct Visitor {
    DeviceMeshPane& pane;
    config::RelayConfig& cfg;

    Result operator()(const DeviceMeshOperation::SetRole& op) const {
      std::optional<config::DeviceRole> role;
      for (auto r : {config::DeviceRole::Interactive, config::DeviceRole::Hybrid, config::DeviceRole::AlwaysOn}) {
        if (op.role == role_label(r)) role = r;
      }
      if (!role) return std::unexpected(std::string("unsupported device role"));
      if (*role == cfg.role) return {};
      const bool was_personal = cfg.role == config::DeviceRole::Interactive;
      const bool personal = *role == config::DeviceRole::Interactive;
      if (was_personal != personal) pane.request_rebuild();
      cfg.role = *role;
      cfg.serving = !personal;
      cfg.services.inbound_relay = !personal;
      for (auto& binding : cfg.workspaces) binding.serving = !personal;
      if (*role == config::DeviceRole::AlwaysOn) {
        if (cfg.workspaces.empty()) {
          for (const auto& workspace : pane.m_workspaces) {
            cfg.workspaces.push_back({config::ReplicationPolicy::Full, workspace.id, true, {}});
          }
        }
        cfg.full_content = true;
        for (auto& binding : cfg.workspaces) binding.replication = config::ReplicationPolicy::Full;
      } else {
        cfg.full_content = false;
      }
      pane.m_refresh_deadline = pane.m_sources.steady_now();
      return {};
    }

    Result operator()(const DeviceMeshOperation::SetReplication& op) const {
      std::optional<config::ReplicationPolicy> policy;
      for (auto p : {config::ReplicationPolicy::OnDemand, config::ReplicationPolicy::WorkspaceOnly,
                     config::ReplicationPolicy::Full}) {
        if (op.replication == replication_label(p)) policy = p;
      }
      if (!policy) return std::unexpected(std::string("unsupported replication policy"));
      // The policy is one of each binding: with none there is nothing it could change.
      if (cfg.workspaces.empty()) return std::unexpected(std::string(kNoBoundWorkspace));
      for (auto& binding : cfg.workspaces) binding.replication = *policy;
      cfg.full_content = *policy == config::ReplicationPolicy::Full;
      return {};
    }

    Result operator()(const DeviceMeshOperation::SetService& op) const {
      auto& services = cfg.services;
      if (op.service == "inbound_relay") {
        services.inbound_relay = op.enabled;
      } else if (op.service == "remote_control_relay") {
        services.remote_control_relay = op.enabled;
      } else if (op.service == "app_serving") {
        services.app_serving = op.enabled;
      } else if (op.service == "compute") {
        services.compute = op.enabled;
      } else {
        return std::unexpected(std::string("unsupported device service"));
      }
      return {};
    }

    Result operator()(const DeviceMeshOperation::SetWorkspace& op) const {
      const bool known = std::ranges::any_of(pane.m_workspaces, [&](const auto& w) { return w.id == op.id; });
      if (!known) return std::unexpected(std::string("workspace is no longer available on this device"));
      if (op.enabled) {
        const bool bound = std::ranges::any_of(cfg.workspaces, [&](const auto& b) { return b.workspace_id == op.id; });
        if (!bound) {
          cfg.workspaces.push_back(
              {config::ReplicationPolicy::OnDemand, op.id, cfg.role != config::DeviceRole::Interactive, {}});
        }
      } else {
        (void)cfg.remove_workspace(op.id);
      }
      return {};
    }
  };
  return std::visit(Visitor{*this, config}, operation.value);
}

// ---- the Continuity switches ------------------------------------------------------------

void DeviceMeshPane::start_continuity_save() {
  if (m_continuity_waiting.empty()) return;
  const ContinuitySwitch change = m_continuity_waiting.front().second;
  auto [tx, rx] = base::channel<std::expected<ContinuityPrivacy, std::string>>();
  m_continuity_save.emplace(std::move(rx));
  // The save may wait up to its limit for a lock another program holds: it runs on a worker,
  // which owns copies of what it needs and wakes the loop once it has answered.
  const auto& spawner = m_sources.spawn ? m_sources.spawn : settings_app::workers::Spawner(&settings_app::workers::spawn);
  const bool started = settings_app::workers::start_one_shot(
      std::string(kContinuityThread), std::string(kContinuityNotSaved) + "the save", std::move(tx),
      [path = m_sources.settings_path, change, now = seconds_since_epoch(m_sources.wall_now())] {
        return save_continuity_switch(path, change, now);
      },
      zorv_ui::wake::WakeHandle::create(), spawner);
  if (!started) {
    auto [fail_tx, fail_rx] = base::channel<std::expected<ContinuityPrivacy, std::string>>();
    (void)fail_tx.send(std::unexpected(std::string(kContinuityNotSaved) + "could not start a worker"));
    m_continuity_save.emplace(std::move(fail_rx));
  }
}

void DeviceMeshPane::poll_continuity_save() {
  if (!m_continuity_save) return;
  auto message = m_continuity_save->try_recv();
  if (!message && message.error() == base::RecvError::empty) return;
  m_continuity_save.reset();
  const DeviceMeshOperation operation = std::move(m_continuity_waiting.front().first);
  m_continuity_waiting.pop_front();
  std::expected<ContinuityPrivacy, std::string> saved =
      std::unexpected(std::string(kContinuityNotSaved) + "the save ended without a result");
  if (message) saved = std::move(*message);
  if (saved) {
    m_continuity = std::move(*saved);
    m_continuity_error.reset();
    post_saved(operation, true, std::string(kSavedMessage));
  } else {
    // The switches and the audit show what is stored, not what was asked for.
    m_continuity = load_continuity(m_sources.settings_path);
    m_continuity_error = saved.error();
    post_saved(operation, false, std::move(saved.error()));
  }
  // The switches still waiting stay shown as asked until their own saves end.
  for (const auto& waiting : m_continuity_waiting) set_switch(m_continuity, waiting.second);
  request_rebuild();
  start_continuity_save();
}

// ---- the pane's own controls ------------------------------------------------------------

void DeviceMeshPane::seed(collab_doc::Document& doc) {
  for (const auto& peer : m_home_peers) {
    put(doc, device_mesh::control_id("name", peer.device_node_id), peer.label);
    for (std::string_view field : {"rename", "remove", "cancel_remove"}) put(doc, device_mesh::control_id(field, peer.device_node_id), false);
  }
  for (const auto& device : m_fleet) {
    put(doc, personal_device_control_id("revoke", device.device_public_key), false);
    put(doc, personal_device_control_id("cancel", device.device_public_key), false);
    put(doc, personal_device_control_id("reason", device.device_public_key), std::string("Retired"));
  }
  put(doc, control::kApproveEnrollmentEdit, false);
  put(doc, control::kApprovePersonalEdit, false);
  m_needs_seeding = false;
}

void DeviceMeshPane::handle_buttons(collab_doc::Document& doc) {
  if (take(doc, control::kApproveEnrollmentEdit) && !m_enrollment) run_enrollment(PairingMode::home_server);
  if (take(doc, control::kApprovePersonalEdit) && !m_enrollment) run_enrollment(PairingMode::personal_device);

  const std::vector<FleetDevice> fleet = m_fleet;  // a revocation reloads the list
  for (const auto& device : fleet) {
    const auto& key = device.device_public_key;
    if (take(doc, personal_device_control_id("cancel", key))) {
      m_pending_revocations.erase(key);
      request_rebuild();
    }
    if (take(doc, personal_device_control_id("revoke", key))) {
      if (m_pending_revocations.erase(key) > 0) {
        revoke(device, control_doc::get_text(doc, control_doc::ROOT, personal_device_control_id("reason", key))
                           .value_or(std::string()));
      } else if (!device.this_device && !device.revoked) {
        m_pending_revocations.insert(key);
      }
      request_rebuild();
    }
  }

  const std::vector<HomePeerRegistration> peers = m_home_peers;
  for (const auto& peer : peers) {
    const std::string& id = peer.device_node_id;
    if (take(doc, device_mesh::control_id("rename", id))) {
      const auto name = control_doc::get_text(doc, control_doc::ROOT, device_mesh::control_id("name", id));
      if (name && zorv_relay_protocol::home_peer::valid_home_peer_label(*name)) {
        run_relay_admin(peer, "home-peer-rename", std::string(base::text::trim(*name)));
      }
    }
    if (take(doc, device_mesh::control_id("cancel_remove", id))) {
      m_pending_removals.erase(id);
      request_rebuild();
    }
    if (take(doc, device_mesh::control_id("remove", id))) {
      if (m_pending_removals.erase(id) > 0) {
        run_relay_admin(peer, "home-peer-remove", std::nullopt);
      } else {
        m_pending_removals.insert(id);
        set_status("Review the file-copy warning, then choose Revoke & remove to stop " + peer.label + " permanently");
      }
    }
  }
}

void DeviceMeshPane::revoke(const FleetDevice& device, const std::string& reason) {
  auto revoked = revoke_fleet_device(device.device_public_key, reason_of(reason), nanos_since_epoch(m_sources.wall_now()));
  if (!revoked) {
    // The list still reads; what failed is this revocation, said beside the devices.
    m_fleet_line = settings_app::StatusLine::error(device.label + "\u2019s access was not revoked: " + revoked.error().text());
    set_status(m_fleet_line->text);
    return;
  }
  m_fleet_error.reset();
  auto fleet = check_device_fleet();
  m_fleet = fleet ? std::move(*fleet) : std::vector<FleetDevice>{};
  m_fleet_line = settings_app::StatusLine::info(device.label + " can no longer access your workspaces");
  set_status(m_fleet_line->text);
}

// ---- pairing ----------------------------------------------------------------------------

void DeviceMeshPane::run_enrollment(PairingMode mode) {
  if (m_enrollment) return;
  if (m_candidate && mode != m_pairing_mode) m_candidate.reset();
  if (m_candidate) {
    bool root_ok = false;
    const std::string root = root_argument(&root_ok);
    if (!root_ok) {
      set_pairing_line(mode, settings_app::StatusLine::error("Could not start pairing: " + std::string(kRootNotText)));
      return;
    }
    std::expected<CommandLine, std::string> line;
    if (mode == PairingMode::personal_device) {
      auto dir = runtime_identity::unix::identity_dir_from_env();
      if (!dir) {
        set_pairing_line(mode, settings_app::StatusLine::error("Could not find your identity: " + dir.error().to_string()));
        return;
      }
      auto dir_text = root_text(*dir);
      if (!dir_text) {
        set_pairing_line(mode, settings_app::StatusLine::error("Could not find your identity: " + dir_text.error()));
        return;
      }
      line = personal_device_approval_command(m_sources.programs, root, *dir_text, *m_candidate);
    } else {
      line = home_server_approval_command(m_sources.programs, root, *m_candidate,
                                          approval_workspace_ids(m_config, m_workspaces));
    }
    if (!line) {
      set_pairing_line(mode, settings_app::StatusLine::error(std::string(kInvalidCandidate)));
      return;
    }
    auto started = start_command(*line);
    if (!started) {
      set_pairing_line(mode, settings_app::StatusLine::error("Could not start pairing: " + started.error().text()));
      return;
    }
    m_enrollment = std::move(*started);
    m_discovering = false;
    set_pairing_line(mode, settings_app::StatusLine::info("Approving " + shown_text(m_candidate->label) + " with code " +
                                                          shown_text(m_candidate->verification_code) + "\u2026"));
    return;
  }
  m_pairing_mode = mode;
  auto started = start_command(discovery_command(m_sources.programs, mode));
  if (!started) {
    set_pairing_line(mode, settings_app::StatusLine::error("Could not start nearby discovery: " + started.error().text()));
    return;
  }
  m_enrollment = std::move(*started);
  m_discovering = true;
  set_pairing_line(mode, settings_app::StatusLine::info(mode == PairingMode::home_server
                                                            ? "Looking for your new home server\u2026"
                                                            : "Looking for your new device\u2026"));
}

void DeviceMeshPane::poll_enrollment() {
  auto polled = poll_command(m_enrollment);
  if (!polled) return;
  m_enrollment.reset();
  if (!*polled) {
    m_discovering = false;
    set_pairing_line(m_pairing_mode, settings_app::StatusLine::error("Pairing stopped: " + polled->error() +
                                                                     ". Choose the pairing action to retry."));
    return;
  }
  const FinishedCommand& out = **polled;
  if (out.exit_code == 0 && m_discovering) {
    auto candidate = parse_pair_candidate(out.stdout_bytes);
    if (!candidate || !candidate_ids_valid(*candidate)) {
      set_pairing_line(m_pairing_mode, settings_app::StatusLine::error(std::string(kInvalidCandidate)));
    } else {
      m_candidate = std::move(*candidate);
      set_pairing_line(m_pairing_mode, settings_app::StatusLine::info("Found " + shown_text(m_candidate->label) +
                                                                      ". Confirm code " +
                                                                      shown_text(m_candidate->verification_code) +
                                                                      " on both devices, then approve."));
    }
  } else if (out.exit_code == 0) {
    reload_home_peers();
    refresh_status();
    if (m_pairing_mode == PairingMode::personal_device) {
      if (auto fleet = check_device_fleet()) {
        m_fleet = std::move(*fleet);
        m_fleet_error.reset();
      } else {
        m_fleet_error = fleet.error().text();
      }
      set_pairing_line(m_pairing_mode, settings_app::StatusLine::info("Personal device added"));
    } else {
      set_pairing_line(m_pairing_mode, settings_app::StatusLine::info("Home server paired"));
    }
    m_candidate.reset();
    // New cards carry new controls; their values are written before anyone reads them.
    m_needs_seeding = true;
  } else {
    // An approval that failed keeps its candidate: the same code can be approved again.
    set_pairing_line(m_pairing_mode,
                     settings_app::StatusLine::error(
                         "Device was not paired: " +
                         command_output_text(out.stderr_bytes, "the pairing window closed or was cancelled") +
                         ". Choose the pairing action to retry."));
  }
  m_discovering = false;
}

// ---- home servers -----------------------------------------------------------------------

void DeviceMeshPane::reload_home_peers() {
  m_home_peers = load_home_peers_at(m_sources.identity_root());
  m_home_peer_count = m_home_peers.size();
  request_rebuild();
}

void DeviceMeshPane::run_relay_admin(const HomePeerRegistration& peer, std::string_view subcommand,
                                     const std::optional<std::string>& label) {
  const bool check = subcommand == kStatusSubcommand;
  if (m_admin) {
    if (check) return;
    if (!m_admin_checks) {
      // A person's command is never dropped: it starts when the one before it ends.
      m_admin_waiting.push_back({peer.device_node_id, std::string(subcommand), label});
      return;
    }
    stop_status_check();
  }
  const std::string& id = peer.device_node_id;
  bool root_ok = false;
  const std::string root = root_argument(&root_ok);
  if (!root_ok) {
    m_peer_status[id] = "Offline \u00b7 " + std::string(kRootNotText);
    request_rebuild();
    return;
  }
  auto line = relay_admin_command(m_sources.programs, subcommand, root, id, peer.relay_service_node_id, label);
  if (!line) {
    m_peer_status[id] = "Offline \u00b7 " + line.error();
    request_rebuild();
    return;
  }
  auto started = start_command(*line);
  if (!started) {
    m_peer_status[id] = "Offline \u00b7 " + started.error().text();
  } else {
    m_admin = std::move(*started);
    m_admin_peer = id;
    m_admin_checks = check;
    m_peer_status[id] = "Connecting\u2026";
  }
  request_rebuild();
}

void DeviceMeshPane::stop_status_check() {
  // The check only reads, so nothing is lost: the timer asks again once the slot is free.
  if (m_admin) m_admin->kill();
  m_admin.reset();
  m_admin_checks = false;
  const std::string peer = std::exchange(m_admin_peer, std::nullopt).value_or(std::string());
  const auto seen = m_last_seen.find(peer);
  if (seen != m_last_seen.end()) {
    m_peer_status[peer] = last_seen_text(seen->second);
  } else {
    m_peer_status.erase(peer);
  }
  request_rebuild();
}

void DeviceMeshPane::start_waiting_admin() {
  while (!m_admin && !m_admin_waiting.empty()) {
    WaitingAdmin next = std::move(m_admin_waiting.front());
    m_admin_waiting.pop_front();
    // A home server removed meanwhile has nothing left to change.
    const auto peer = std::ranges::find_if(m_home_peers, [&](const HomePeerRegistration& p) {
      return p.device_node_id == next.peer;
    });
    if (peer == m_home_peers.end()) continue;
    run_relay_admin(*peer, next.subcommand, next.label);
  }
}

void DeviceMeshPane::poll_admin() {
  auto polled = poll_command(m_admin);
  if (!polled) return;
  m_admin.reset();
  m_admin_checks = false;
  const std::string peer = std::exchange(m_admin_peer, std::nullopt).value_or(std::string());
  request_rebuild();
  if (!*polled) {
    if (!peer.empty()) m_peer_status[peer] = "Offline \u00b7 " + polled->error();
    return;
  }
  const FinishedCommand& out = **polled;
  if (out.exit_code != 0) {
    const std::string text = command_output_text(out.stderr_bytes, "not reachable");
    const auto seen = m_last_seen.find(peer);
    m_peer_status[peer] = seen != m_last_seen.end() ? last_seen_text(seen->second) : "Offline \u00b7 " + text;
    return;
  }
  const auto value = nlohmann::json::parse(out.stdout_bytes, nullptr, false);
  if (value.is_discarded()) return;
  if (json_true(value, "decommissioned")) {
    m_peer_status[peer] = "Removed";
  } else if (json_true(value, "files_ready")) {
    m_peer_status[peer] = "Online \u00b7 Files ready";
  } else {
    m_peer_status[peer] = "Online \u00b7 Syncing files";
  }
  m_last_seen[peer] = unix_millis(m_sources.wall_now()).value_or(0);
  const auto root = m_sources.identity_root();
  if (auto written = write_health(root / kHealthFile, m_last_seen); !written) {
    base::log::warn("home server health not recorded", {.op = "write_health", .error = written.error()});
  }
  reload_home_peers();
}

void DeviceMeshPane::timer() {
  // A relay configuration that did not read is asked again, so that a mended file is drawn.
  if (m_relay.failed() && !m_apply) take_relay_reading(read_relay_config(m_sources.config_path));
  refresh_status();
  if (m_admin || !m_admin_waiting.empty()) return;
  const auto root = m_sources.identity_root();
  if (has_pending_removals(root)) {
    bool root_ok = false;
    const std::string root_arg = root_argument(&root_ok);
    if (!root_ok) return;
    if (auto started = start_command(retry_removals_command(m_sources.programs, root_arg))) {
      m_admin = std::move(*started);
      m_admin_peer = std::string(kPendingAdminPeer);
    }
    return;
  }
  if (m_home_peers.empty()) return;
  const auto peer = m_home_peers[m_probe_cursor % m_home_peers.size()];
  ++m_probe_cursor;
  run_relay_admin(peer, kStatusSubcommand, std::nullopt);
}

}  // namespace panes::device_mesh
