// The Devices & Sync controller: each pass asks the place for the changes the pane's controls
// asked, carries out a device-mesh request left in the pane's own intent cell, reads again what a
// change of the place ended on, reacts to the pane's buttons, refreshes the relay state on a
// timer and checks one home server. Nothing here runs a command or waits: every change and every
// command is work of the pane's place.
#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/text.hpp"
#include "lib/control_doc.hpp"
#include "panes/device_mesh/device_mesh_pane.hpp"
#include "panes/device_mesh/fleet_revocation.hpp"
#include "runtime_identity/unix.hpp"
#include "zorv_relay_protocol/transport.hpp"

namespace panes::device_mesh {

namespace config = zorv_relay_protocol::config;
using records::DeviceMeshOperation;
using zorv_relay_protocol::home_peer::HomePeerRegistration;

namespace {

using control_doc::put;

bool take(collab_doc::Document& doc, std::string_view key) { return control_doc::take_flag(doc, control_doc::ROOT, key); }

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

constexpr std::string_view kInvalidCandidate = "Nearby discovery returned an invalid identity";
constexpr std::string_view kOwnControlPrefix = "device_mesh.";
constexpr std::string_view kContinuityControlPrefix = "device_mesh.continuity.";
constexpr std::string_view kWorkspaceControlPrefix = "device_mesh.workspace.";
constexpr std::string_view kStatusSubcommand = "home-peer-status";
constexpr std::string_view kStopped = "stopped";

// The relay or Continuity change a bound control of the pane asks for; none for any other.
std::optional<DeviceMeshOperation> operation_of(const zorv_ui::widget::ControlInvocation& inv) {
  if (!inv.action) return std::nullopt;
  const std::string_view id = inv.control_id;
  if (const bool* on = std::get_if<bool>(&inv.value)) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kServices = {{
        {control::kInboundRelay, "inbound_relay"},
        {control::kRemoteRelay, "remote_control_relay"},
        {control::kAppServing, "app_serving"},
        {control::kCompute, "compute"},
    }};
    for (const auto& [control_id, service] : kServices) {
      if (id == control_id) return DeviceMeshOperation{DeviceMeshOperation::SetService{std::string(service), *on}};
    }
    if (id.starts_with(kContinuityControlPrefix)) {
      return DeviceMeshOperation{DeviceMeshOperation::SetService{
          "continuity." + std::string(id.substr(kContinuityControlPrefix.size())), *on}};
    }
    if (id.starts_with(kWorkspaceControlPrefix)) {
      const std::string_view digits = id.substr(kWorkspaceControlPrefix.size());
      std::uint64_t workspace = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), workspace);
      if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
      return DeviceMeshOperation{DeviceMeshOperation::SetWorkspace{workspace, *on}};
    }
  }
  if (const std::string* chosen = std::get_if<std::string>(&inv.value)) {
    if (id == control::kRole) return DeviceMeshOperation{DeviceMeshOperation::SetRole{*chosen}};
    if (id == control::kReplication) return DeviceMeshOperation{DeviceMeshOperation::SetReplication{*chosen}};
  }
  return std::nullopt;
}

// What a relay administration brings back: the command's end, and when it said nothing of the
// server the last time it was seen (read from the health file).
struct AdminDone {
  PollResult out;
  std::optional<std::uint64_t> last_seen;
  // A person's command reads the home servers as it left them, for the pane to draw at once (its
  // part is read again only once every change has ended, and another may wait its turn).
  std::optional<HomeServersReading> after;
};

// After a command of the relay administration: the server's health is recorded when it answered.
AdminDone admin_done(PollResult out, const std::filesystem::path& health, const std::string& peer,
                     std::optional<std::uint64_t> now_ms) {
  AdminDone done{std::move(out), std::nullopt};
  HealthMap seen = read_health(health);
  if (done.out && done.out->exit_code == 0 && !peer.empty()) {
    seen[peer] = now_ms.value_or(0);
    if (auto written = write_health(health, seen); !written) {
      base::log::warn("home server health not recorded", {.op = "write_health", .error = written.error()});
    }
  }
  if (const auto it = seen.find(peer); it != seen.end()) done.last_seen = it->second;
  return done;
}

// What the server's availability says after a command of the relay administration.
std::string admin_status(const AdminDone& done) {
  if (!done.out) return "Offline \u00b7 " + done.out.error();
  const FinishedCommand& out = *done.out;
  if (out.exit_code != 0) {
    if (done.last_seen) return last_seen_text(*done.last_seen);
    return "Offline \u00b7 " + command_output_text(out.stderr_bytes, "not reachable");
  }
  const auto value = nlohmann::json::parse(out.stdout_bytes, nullptr, false);
  if (json_true(value, "decommissioned")) return "Removed";
  if (json_true(value, "files_ready")) return "Online \u00b7 Files ready";
  return "Online \u00b7 Syncing files";
}

}  // namespace

// The window carries out a control's press only when it names an action or a handler. The pane's
// buttons, its reason list and its name fields name neither but a key of the pane's document: the
// pane takes them here and writes them into its document on the next pass, before the buttons are
// read. Its relay and Continuity controls name their published actions, which another program
// invokes; clicked in the window, their change is asked of the pane's place here, so that it never
// waits for, nor is refused by, an apply another program's request runs.
std::optional<zorv_ui::widget::ControlInvocation> DeviceMeshPane::take_control_invocation() {
  if (!m_content) return std::nullopt;
  while (auto inv = m_content->take_control_invocation()) {
    if (auto operation = operation_of(*inv)) {
      m_asked.push_back(std::move(*operation));
      continue;
    }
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
  for (const DeviceMeshOperation& operation : std::exchange(m_asked, {})) ask(operation);
  // A request left in the pane's own cell (the root hands the application's to the place).
  if (m_intent_attached) {
    if (auto operation = local_state::take_device_mesh_intent(m_intent)) {
      perform_mesh_request(work(), *operation, m_status);
      show_asked();
      show_asked_continuity(m_continuity);
    }
  }
  if (m_needs_seeding) seed(doc);
  handle_buttons(doc);
  if (m_sources.steady_now() >= m_refresh_deadline) timer();

  {
    zorv_ui::widget::SyncContext child{&doc, ctx.now};
    sync_view(child);
  }
}

// ---- the relay and Continuity changes ------------------------------------------------------

void DeviceMeshPane::ask(const DeviceMeshOperation& operation) {
  if (auto change = continuity_switch_of(operation)) {
    // A switch the pane does not know is drawn again as stored.
    if (*change) ask_continuity(work(), **change, std::nullopt);
    show_asked_continuity(m_continuity);
    return;
  }
  if (relay_change_refusal(operation)) return;
  ask_relay_change(work(), RelayAsk{operation, std::nullopt});
  // The pane shows the change at once; the apply makes it again on the file as it is then.
  show_asked();
}

void DeviceMeshPane::take_relay_apply(std::expected<config::RelayConfig, config::ConfigError> read) {
  // The apply's own reading of the file shows what it came to; one that did not read, or a part
  // never read, waits for the part's reading, which the apply's end asks for.
  if (read && relay_read()) {
    take_relay_reading(std::move(*read));
  } else {
    // What was asked and has ended is no longer drawn as asked.
    show_asked();
  }
}

void DeviceMeshPane::take_continuity_save(const std::expected<ContinuityPrivacy, std::string>& saved) {
  // The switches and the audit show what is stored, not what was asked for: a save that failed
  // shows the part's next reading, which the change's end asks for.
  if (saved) show_asked_continuity(*saved);
}

void DeviceMeshPane::take_lists_changed(bool fleet, bool home_peers) {
  (void)fleet;
  (void)home_peers;
  // The pane base reads the lists again once the change has ended; new cards carry new controls,
  // whose values are written before anyone reads them.
  m_needs_seeding = true;
  request_rebuild();
}

std::string DeviceMeshPane::root_argument(bool* ok) const {
  auto text = root_text(m_sources.identity_root());
  *ok = text.has_value();
  return text ? *text : std::string();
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
  if (take(doc, control::kApproveEnrollmentEdit) && !enrollment_running()) run_enrollment(PairingMode::home_server);
  if (take(doc, control::kApprovePersonalEdit) && !enrollment_running()) run_enrollment(PairingMode::personal_device);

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

void DeviceMeshPane::take_fleet(std::vector<FleetDevice> fleet, collab_doc::Document& doc) {
  m_fleet = std::move(fleet);
  // New cards carry new controls; their values are written before anyone reads them.
  seed(doc);
  request_rebuild();
}

void DeviceMeshPane::revoke(const FleetDevice& device, const std::string& reason) {
  const std::string label = device.label;
  (void)work().change<DeviceMeshPane>(
      "device_mesh.revoke",
      [key = device.device_public_key, why = reason_of(reason),
       now = nanos_since_epoch(m_sources.wall_now())]() -> std::expected<std::string, std::string> {
        auto revoked = revoke_fleet_device(key, why, now);
        if (!revoked) return std::unexpected(revoked.error().text());
        return std::move(*revoked);
      },
      [shared = m_shared, lines = outcomes(), label](std::expected<std::string, std::string> revoked,
                                                     DeviceMeshPane* pane, collab_doc::Document*) {
        // Said beside the devices: the list still reads, what failed is this revocation.
        settings_app::StatusLine line = settings_app::StatusLine::info(label + " can no longer access your workspaces");
        if (!revoked) {
          base::log::warn("device access not revoked", {.op = "revoke", .error = revoked.error()});
          line = settings_app::StatusLine::error(label + "\u2019s access was not revoked: " + revoked.error());
        }
        lines->keep(std::string(kFleetLineId), line);
        if (pane == nullptr) return;
        pane->take_lists_changed(true, false);
        pane->set_status(std::move(line.text));
      },
      "revoking " + label, std::string(kFleetLane));
}

// ---- pairing ----------------------------------------------------------------------------

void DeviceMeshPane::run_enrollment(PairingMode mode) {
  if (enrollment_running()) return;
  MeshShared& shared = *m_shared;
  const auto say = [&](settings_app::StatusLine line) {
    outcomes()->keep(pairing_line_id(mode), line);
    set_status(std::move(line.text));
  };
  if (shared.candidate && mode != shared.pairing_mode) shared.candidate.reset();
  std::optional<CommandLine> line;
  settings_app::StatusLine under_way;
  if (shared.candidate) {
    bool root_ok = false;
    const std::string root = root_argument(&root_ok);
    if (!root_ok) return say(settings_app::StatusLine::error("Could not start pairing: " + std::string(kRootNotText)));
    std::expected<CommandLine, std::string> approval;
    if (mode == PairingMode::personal_device) {
      auto dir = runtime_identity::unix::identity_dir_from_env();
      if (!dir) return say(settings_app::StatusLine::error("Could not find your identity: " + dir.error().to_string()));
      auto dir_text = root_text(*dir);
      if (!dir_text) return say(settings_app::StatusLine::error("Could not find your identity: " + dir_text.error()));
      approval = personal_device_approval_command(m_sources.programs, root, *dir_text, *shared.candidate);
    } else {
      approval = home_server_approval_command(m_sources.programs, root, *shared.candidate,
                                              approval_workspace_ids(m_config, m_workspaces));
    }
    if (!approval) return say(settings_app::StatusLine::error(std::string(kInvalidCandidate)));
    line = std::move(*approval);
    shared.discovering = false;
    under_way = settings_app::StatusLine::info("Approving " + shown_text(shared.candidate->label) + " with code " +
                                               shown_text(shared.candidate->verification_code) + "\u2026");
  } else {
    shared.pairing_mode = mode;
    shared.discovering = true;
    line = discovery_command(m_sources.programs, mode);
    under_way = settings_app::StatusLine::info(mode == PairingMode::home_server ? "Looking for your new home server\u2026"
                                                                                : "Looking for your new device\u2026");
  }
  say(std::move(under_way));
  (void)work().change<DeviceMeshPane>(
      std::string(kPairingKey), [line = std::move(*line)] { return run_command(line); },
      [shared = m_shared, lines = outcomes(), mode](PollResult out, DeviceMeshPane* pane, collab_doc::Document*) {
        const bool discovering = std::exchange(shared->discovering, false);
        settings_app::StatusLine line;
        bool paired = false;
        if (!out) {
          line = settings_app::StatusLine::error("Pairing stopped: " + out.error() + ". Choose the pairing action to retry.");
        } else if (out->exit_code == 0 && discovering) {
          auto candidate = parse_pair_candidate(out->stdout_bytes);
          if (!candidate || !candidate_ids_valid(*candidate)) {
            line = settings_app::StatusLine::error(std::string(kInvalidCandidate));
          } else {
            shared->candidate = std::move(*candidate);
            line = settings_app::StatusLine::info("Found " + shown_text(shared->candidate->label) + ". Confirm code " +
                                                  shown_text(shared->candidate->verification_code) +
                                                  " on both devices, then approve.");
          }
        } else if (out->exit_code == 0) {
          paired = true;
          shared->candidate.reset();
          line = settings_app::StatusLine::info(mode == PairingMode::personal_device ? "Personal device added"
                                                                                     : "Home server paired");
        } else {
          // An approval that failed keeps its candidate: the same code can be approved again.
          line = settings_app::StatusLine::error(
              "Device was not paired: " +
              command_output_text(out->stderr_bytes, "the pairing window closed or was cancelled") +
              ". Choose the pairing action to retry.");
        }
        if (line.tone == settings_app::StatusTone::error) {
          base::log::warn("pairing failed", {.op = "pairing", .error = line.text});
        }
        lines->keep(pairing_line_id(mode), line);
        if (pane == nullptr) return;
        if (paired) pane->take_lists_changed(mode == PairingMode::personal_device, true);
        pane->set_status(std::move(line.text));
      },
      "pairing a device");
  request_rebuild();
}

// ---- home servers -----------------------------------------------------------------------

void DeviceMeshPane::run_relay_admin(const HomePeerRegistration& peer, std::string_view subcommand,
                                     const std::optional<std::string>& label) {
  const bool check = subcommand == kStatusSubcommand;
  // A status check only reads: it waits for nothing and is never asked twice at once.
  if (check && (m_checking || work().lane_busy(kAdminLane))) return;
  const std::string id = peer.device_node_id;
  auto& status = m_shared->peer_status;
  bool root_ok = false;
  const std::string root = root_argument(&root_ok);
  if (!root_ok) {
    status[id] = "Offline \u00b7 " + std::string(kRootNotText);
    request_rebuild();
    return;
  }
  auto line = relay_admin_command(m_sources.programs, subcommand, root, id, peer.relay_service_node_id, label);
  if (!line) {
    status[id] = "Offline \u00b7 " + line.error();
    request_rebuild();
    return;
  }
  if (check) {
    start_check(std::move(*line), id);
    return;
  }
  // A person's command never waits for a check, which only reads; one that comes while another
  // person's runs waits for it, in order.
  stop_check();
  status[id] = "Connecting\u2026";
  (void)work().change<DeviceMeshPane>(
      fmt::format("device_mesh.admin:{}:{}", id, subcommand),
      [line = std::move(*line), root = m_sources.identity_root(), id,
       wall = m_sources.wall_now]() -> std::expected<AdminDone, std::string> {
        auto out = run_command(line);
        AdminDone done = admin_done(std::move(out), root / kHealthFile, id, unix_millis(wall()));
        done.after = HomeServersReading{load_home_peers_at(root), read_health(root / kHealthFile),
                                        has_pending_removals(root)};
        return done;
      },
      [shared = m_shared, id](std::expected<AdminDone, std::string> done, DeviceMeshPane* pane,
                              collab_doc::Document* doc) {
        if (!done) done = AdminDone{std::unexpected(std::move(done.error())), std::nullopt, std::nullopt};
        shared->peer_status[id] = admin_status(*done);
        if (!done->out || done->out->exit_code != 0) {
          base::log::warn("home server administration failed", {.op = id, .error = shared->peer_status[id]});
        }
        if (pane == nullptr) return;
        if (done->after) pane->take_home_servers(std::move(*done->after), doc);
        pane->take_lists_changed(false, true);
      },
      fmt::format("{} of {}", subcommand, id), std::string(kAdminLane));
  request_rebuild();
}

void DeviceMeshPane::start_check(CommandLine line, std::optional<std::string> peer) {
  m_checking = true;
  m_check_peer = peer;
  m_check_stop = std::make_shared<std::atomic<bool>>(false);
  if (peer) m_shared->peer_status[*peer] = "Connecting\u2026";
  work().task<DeviceMeshPane>(
      [line = std::move(line), stop = m_check_stop, health = m_sources.identity_root() / kHealthFile,
       id = peer.value_or(std::string()), wall = m_sources.wall_now]() -> std::expected<AdminDone, std::string> {
        // A person's command came: the check, which only reads, gives way.
        auto out = run_command_until(line, *stop, kCommandPoll, kStopped);
        if (!out && stop->load(std::memory_order_acquire)) return std::unexpected(std::string(kStopped));
        return admin_done(std::move(out), health, id, unix_millis(wall()));
      },
      [stop = m_check_stop, peer](std::expected<AdminDone, std::string> done, DeviceMeshPane& pane,
                                  collab_doc::Document&) {
        // A check stopped for a person's command says nothing: the timer asks again.
        if (stop->load(std::memory_order_acquire)) return;
        pane.m_checking = false;
        pane.m_check_peer.reset();
        if (!done) done = AdminDone{std::unexpected(std::move(done.error())), std::nullopt, std::nullopt};
        if (peer) {
          pane.m_shared->peer_status[*peer] = admin_status(*done);
          if (done->last_seen) pane.m_last_seen[*peer] = *done->last_seen;
        }
        pane.parts().read_again(kHomeServersPart);
        pane.request_rebuild();
      });
  request_rebuild();
}

void DeviceMeshPane::stop_check() {
  if (!m_checking) return;
  // The check only reads, so nothing is lost: the timer asks again once the slot is free.
  *m_check_stop = true;
  m_checking = false;
  if (const auto peer = std::exchange(m_check_peer, std::nullopt)) {
    const auto seen = m_last_seen.find(*peer);
    if (seen != m_last_seen.end()) {
      m_shared->peer_status[*peer] = last_seen_text(seen->second);
    } else {
      m_shared->peer_status.erase(*peer);
    }
  }
  request_rebuild();
}

void DeviceMeshPane::timer() {
  m_refresh_deadline = m_sources.steady_now() + kRefreshInterval;
  if (m_checking || work().lane_busy(kAdminLane)) return;
  if (m_pending_removals_left) {
    bool root_ok = false;
    const std::string root_arg = root_argument(&root_ok);
    if (root_ok) start_check(retry_removals_command(m_sources.programs, root_arg), std::nullopt);
    return;
  }
  if (m_home_peers.empty()) return;
  const auto peer = m_home_peers[m_probe_cursor % m_home_peers.size()];
  ++m_probe_cursor;
  run_relay_admin(peer, kStatusSubcommand, std::nullopt);
}

}  // namespace panes::device_mesh
