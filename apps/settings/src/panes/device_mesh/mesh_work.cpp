#include "panes/device_mesh/mesh_work.hpp"

#include <algorithm>
#include <thread>
#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "actions/operation_keys.hpp"
#include "base/log.hpp"
#include "panes/device_mesh/device_mesh_pane.hpp"

namespace panes::device_mesh {

namespace config = zorv_relay_protocol::config;
using records::DeviceMeshOperation;

namespace {

constexpr std::string_view kContinuityPrefix = "continuity.";
constexpr std::string_view kApprovalRefused = "administrator approval was not granted";
constexpr std::string_view kUnreadableConfig = "Not saved: the relay configuration could not be read: ";
constexpr std::string_view kSavingLine = "Saving changes\u2026";
constexpr std::string_view kSavingLatestLine = "Saving latest changes\u2026";
constexpr std::string_view kSavedLine = "Saved";

struct MeshKept {
  std::shared_ptr<MeshShared> shared;
};

std::uint64_t seconds_since_epoch(std::chrono::system_clock::time_point now) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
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

// What one apply brings back: why each change it carried was refused on the file as it was then
// (none for those it carried), why the apply failed, and the file as it is afterwards.
struct ApplyDone {
  std::vector<std::optional<std::string>> refused;
  std::optional<std::string> failure;
  std::optional<std::expected<config::RelayConfig, config::ConfigError>> read;
  // The file as the apply found it, before it made the asked changes on it.
  std::optional<config::RelayConfig> found;
};

std::expected<ApplyDone, std::string> apply(const MeshSources& sources, const std::vector<RelayAsk>& batch) {
  ApplyDone done;
  done.refused.resize(batch.size());
  // Another tool may have changed the file since the changes were asked: the apply carries the
  // file as it is now with only the asked changes made on it. A file that no longer reads fails
  // every change, and nothing runs.
  auto fresh = read_relay_config(sources.config_path);
  if (!fresh) {
    done.failure = std::string(kUnreadableConfig) + fresh.error().to_string();
    done.read = std::move(fresh);
    return done;
  }
  done.found = *fresh;
  config::RelayConfig asked = *fresh;
  const auto workspaces = sources.workspaces(asked);
  bool carried = false;
  // A change the file as it is now refuses (its last workspace unbound meanwhile) ends alone.
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (auto changed = change_relay(batch[i].operation, asked, workspaces); !changed) {
      done.refused[i] = std::move(changed.error());
    } else {
      carried = true;
    }
  }
  if (!carried) {
    done.read = std::move(fresh);
    return done;
  }
  if (auto object = apply_object(sources.identity_root(), asked); !object) {
    done.failure = "Not saved: " + object.error();
  } else if (auto ran = run_command(apply_command(sources.programs, std::move(*object))); !ran) {
    done.failure = "Not saved: " + ran.error();
  } else if (ran->exit_code != 0) {
    done.failure = "Not saved: " + command_output_text(ran->stderr_bytes, kApprovalRefused);
  }
  // A command's exit status only says that it ended: the change counts as saved when the file
  // the pane reads holds it, whether this apply wrote it or it was already there.
  done.read = read_relay_config(sources.config_path);
  if (done.failure) return done;
  if (!*done.read) {
    done.failure = "Not saved: the relay configuration could not be read back: " + done.read->error().to_string();
  } else if (const auto differs = still_in_file(asked, **done.read); !differs.empty()) {
    done.failure = fmt::format("Not saved: the relay configuration still says {}", fmt::join(differs, ", "));
  }
  return done;
}

// The apply of `batch` ended: each change's line says what came of it, its request is answered,
// and the changes folded meanwhile are the ones the next apply carries.
settings_app::ChangeOutcome end_apply(settings_app::WorkPlace& work, MeshShared& shared, const std::vector<RelayAsk>& batch,
                                      std::expected<ApplyDone, std::string> result, DeviceMeshPane* pane) {
  ApplyDone done;
  if (result) {
    done = std::move(*result);
  } else {
    // Nothing was read back: the pane base reads the file again once the apply has ended.
    done.failure = "Not saved: " + result.error();
  }
  done.refused.resize(batch.size());
  const auto& lines = work.lines();
  // The file as this apply found it is a later reading than the one each kept "Saved" was judged
  // on: a part another tool changed since goes back to no line, even where this apply's own
  // changes make the file hold it again.
  if (done.found) (void)clear_saved_lines(shared, *lines, *done.found);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const RelayAsk& ask = batch[i];
    const std::optional<std::string>& failure = done.refused[i] ? done.refused[i] : done.failure;
    const auto part = static_cast<std::size_t>(part_of(ask.operation));
    const std::string line_id = relay_line_id(part_of(ask.operation));
    if (failure) {
      base::log::warn("relay change failed", {.op = actions::device_mesh_operation_key(ask.operation), .error = *failure});
      lines->keep(line_id, settings_app::StatusLine::error(*failure));
      shared.relay_saved[part].reset();
    } else {
      lines->keep(line_id, settings_app::StatusLine::info(std::string(kSavedLine)));
      // "Saved" holds while the file keeps what was saved; a later reading may show otherwise.
      if (done.read && *done.read) shared.relay_saved[part] = **done.read;
    }
    if (ask.request_key) {
      (void)local_state::publish_outcome(work.status(), *ask.request_key, !failure,
                                         failure ? *failure : std::string(kSavedMessage));
    }
  }
  // The apply folded into this one starts next, with the changes asked meanwhile.
  if (work.queued(kApplyKey)) {
    shared.applying = std::exchange(shared.folded, {});
    for (const RelayAsk& ask : shared.applying) {
      lines->keep(relay_line_id(part_of(ask.operation)), settings_app::StatusLine::info(std::string(kSavingLine)));
    }
  } else {
    shared.applying.clear();
  }
  if (pane != nullptr && done.read) pane->take_relay_apply(std::move(*done.read));
  if (done.failure) return {false, std::move(*done.failure)};
  return {true, std::string(kSavedMessage)};
}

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

bool clear_saved_lines(MeshShared& shared, settings_app::OutcomeSlots& lines, const config::RelayConfig& read) {
  bool cleared = false;
  for (std::size_t i = 0; i < kRelayPartCount; ++i) {
    auto& saved = shared.relay_saved[i];
    if (saved && !part_agrees(static_cast<RelayPart>(i), *saved, read)) {
      saved.reset();
      lines.clear(relay_line_id(static_cast<RelayPart>(i)));
      cleared = true;
    }
  }
  return cleared;
}

std::string relay_line_id(RelayPart part) {
  switch (part) {
    case RelayPart::role: return "device_mesh.relay-status.role";
    case RelayPart::replication: return "device_mesh.relay-status.replication";
    case RelayPart::services: return "device_mesh.relay-status.services";
    case RelayPart::workspaces: return "device_mesh.relay-status.workspaces";
  }
  return "device_mesh.relay-status";
}

RelayPart part_of(const DeviceMeshOperation& operation) {
  struct Visitor {
    RelayPart operator()(const DeviceMeshOperation::SetRole&) const { return RelayPart::role; }
    RelayPart operator()(const DeviceMeshOperation::SetReplication&) const { return RelayPart::replication; }
    RelayPart operator()(const DeviceMeshOperation::SetService&) const { return RelayPart::services; }
    RelayPart operator()(const DeviceMeshOperation::SetWorkspace&) const { return RelayPart::workspaces; }
  };
  return std::visit(Visitor{}, operation.value);
}

std::string pairing_line_id(PairingMode mode) {
  return mode == PairingMode::home_server ? "device_mesh.pairing-status.home-server"
                                          : "device_mesh.pairing-status.personal-device";
}

const std::shared_ptr<MeshShared>& mesh_shared(settings_app::WorkPlace& work, std::optional<MeshSources> sources) {
  MeshKept& kept = work.kept<MeshKept>();
  if (!kept.shared) {
    kept.shared = std::make_shared<MeshShared>();
    kept.shared->sources = sources ? std::move(*sources) : MeshSources::real();
  }
  return kept.shared;
}

std::expected<void, std::string> change_relay(const DeviceMeshOperation& operation, config::RelayConfig& cfg,
                                              const std::vector<WorkspaceEntry>& workspaces) {
  using Result = std::expected<void, std::string>;
  struct Visitor {
    config::RelayConfig& cfg;
    const std::vector<WorkspaceEntry>& workspaces;

    Result operator()(const DeviceMeshOperation::SetRole& op) const {
      std::optional<config::DeviceRole> role;
      for (auto r : {config::DeviceRole::Interactive, config::DeviceRole::Hybrid, config::DeviceRole::AlwaysOn}) {
        if (op.role == role_label(r)) role = r;
      }
      if (!role) return std::unexpected(std::string("unsupported device role"));
      if (*role == cfg.role) return {};
      const bool personal = *role == config::DeviceRole::Interactive;
      cfg.role = *role;
      cfg.serving = !personal;
      cfg.services.inbound_relay = !personal;
      for (auto& binding : cfg.workspaces) binding.serving = !personal;
      if (*role == config::DeviceRole::AlwaysOn) {
        if (cfg.workspaces.empty()) {
          for (const auto& workspace : workspaces) {
            cfg.workspaces.push_back({config::ReplicationPolicy::Full, workspace.id, true, {}});
          }
        }
        cfg.full_content = true;
        for (auto& binding : cfg.workspaces) binding.replication = config::ReplicationPolicy::Full;
      } else {
        cfg.full_content = false;
      }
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
      const bool known = std::ranges::any_of(workspaces, [&](const auto& w) { return w.id == op.id; });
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
  return std::visit(Visitor{cfg, workspaces}, operation.value);
}

std::optional<std::expected<ContinuitySwitch, std::string>> continuity_switch_of(const DeviceMeshOperation& operation) {
  const auto* op = std::get_if<DeviceMeshOperation::SetService>(&operation.value);
  if (op == nullptr || !std::string_view(op->service).starts_with(kContinuityPrefix)) return std::nullopt;
  const auto key = std::string_view(op->service).substr(kContinuityPrefix.size());
  if (key == "enabled") return ContinuitySwitch{std::nullopt, op->enabled};
  const auto capability = continuity_capability_from_key(key);
  if (!capability) return std::unexpected(std::string("unsupported Continuity capability"));
  return ContinuitySwitch{*capability, op->enabled};
}

std::optional<std::string> relay_change_refusal(const DeviceMeshOperation& operation) {
  struct Visitor {
    std::optional<std::string> operator()(const DeviceMeshOperation::SetRole& op) const {
      for (auto r : {config::DeviceRole::Interactive, config::DeviceRole::Hybrid, config::DeviceRole::AlwaysOn}) {
        if (op.role == role_label(r)) return std::nullopt;
      }
      return "unsupported device role";
    }
    std::optional<std::string> operator()(const DeviceMeshOperation::SetReplication& op) const {
      for (auto p : {config::ReplicationPolicy::OnDemand, config::ReplicationPolicy::WorkspaceOnly,
                     config::ReplicationPolicy::Full}) {
        if (op.replication == replication_label(p)) return std::nullopt;
      }
      return "unsupported replication policy";
    }
    std::optional<std::string> operator()(const DeviceMeshOperation::SetService& op) const {
      for (std::string_view service : {"inbound_relay", "remote_control_relay", "app_serving", "compute"}) {
        if (op.service == service) return std::nullopt;
      }
      return "unsupported device service";
    }
    std::optional<std::string> operator()(const DeviceMeshOperation::SetWorkspace&) const { return std::nullopt; }
  };
  return std::visit(Visitor{}, operation.value);
}

void ask_relay_change(settings_app::WorkPlace& work, RelayAsk ask) {
  const std::shared_ptr<MeshShared> shared = mesh_shared(work);
  const std::optional<std::string> request_key = ask.request_key;
  const std::string line_id = relay_line_id(part_of(ask.operation));
  std::vector<RelayAsk> batch;
  // An apply runs, whoever started it: the change goes with the one that follows it, which
  // carries every change folded so far (the place keeps one apply waiting its turn).
  if (work.lane_busy(kApplyKey)) {
    shared->folded.push_back(std::move(ask));
    batch = shared->folded;
    work.lines()->keep(line_id, settings_app::StatusLine::info(std::string(kSavingLatestLine)));
  } else {
    shared->applying = {std::move(ask)};
    batch = shared->applying;
    work.lines()->keep(line_id, settings_app::StatusLine::info(std::string(kSavingLine)));
  }
  (void)work.change<DeviceMeshPane>(
      std::string(kApplyKey),
      [sources = shared->sources, batch]() -> std::expected<ApplyDone, std::string> { return apply(sources, batch); },
      // The finish runs inside this place's `take_results`, so the place outlives it.
      [place = &work, shared, batch](std::expected<ApplyDone, std::string> done, DeviceMeshPane* pane,
                                     collab_doc::Document*) {
        return end_apply(*place, *shared, batch, std::move(done), pane);
      },
      "applying the relay configuration");
  if (request_key) (void)work.wait(kApplyKey, *request_key);
}

void ask_continuity(settings_app::WorkPlace& work, ContinuitySwitch change, std::optional<std::string> request_key) {
  const std::shared_ptr<MeshShared> shared = mesh_shared(work);
  const std::string member(change.capability ? kContinuityCapabilities[static_cast<std::size_t>(*change.capability)].key
                                             : std::string_view("enabled"));
  const std::string key = "device_mesh.continuity:" + member;
  shared->continuity_asked[member] = change;
  (void)work.change<DeviceMeshPane>(
      key,
      [path = shared->sources.settings_path, change, now = seconds_since_epoch(shared->sources.wall_now())] {
        return save_continuity_switch(path, change, now);
      },
      [place = &work, shared, key, member](std::expected<ContinuityPrivacy, std::string> saved, DeviceMeshPane* pane,
                                           collab_doc::Document*) {
        // A later value of the same switch waiting its turn is still the one shown.
        if (!place->queued(key)) shared->continuity_asked.erase(member);
        if (saved) {
          shared->continuity_error.reset();
        } else {
          base::log::warn("continuity choice not saved", {.op = key, .error = saved.error()});
          shared->continuity_error = saved.error();
        }
        if (pane != nullptr) pane->take_continuity_save(saved);
        if (!saved) return settings_app::ChangeOutcome{false, saved.error()};
        return settings_app::ChangeOutcome{true, std::string(kSavedMessage)};
      },
      "saving a Continuity choice", std::string(kContinuityLane));
  if (request_key) (void)work.wait(key, std::move(*request_key));
}

void perform_mesh_request(settings_app::WorkPlace& work, const DeviceMeshOperation& operation,
                          const settings_app::StatusCell& status) {
  const std::string request_key = actions::device_mesh_operation_key(operation);
  // A request no longer running (withdrawn meanwhile) is not carried out.
  if (!local_state::get_status(status).is_running(request_key)) return;
  // A Continuity switch is kept in the settings document, which the relay never reads: it is
  // saved there alone, with no privileged apply.
  if (auto change = continuity_switch_of(operation)) {
    if (!*change) {
      (void)local_state::publish_outcome(status, request_key, false, change->error());
      return;
    }
    ask_continuity(work, **change, request_key);
    return;
  }
  // What no relay configuration could hold is refused at once, and nothing runs.
  if (auto refused = relay_change_refusal(operation)) {
    (void)local_state::publish_outcome(status, request_key, false, std::move(*refused));
    return;
  }
  ask_relay_change(work, RelayAsk{operation, request_key});
}

PollResult run_command(const CommandLine& line) {
  std::optional<std::string_view> input;
  if (line.stdin_bytes) input = *line.stdin_bytes;
  auto out = bounded_command::run(line.program, line.args, input, kCommandOutputCap,
                                  std::chrono::duration_cast<std::chrono::milliseconds>(line.limit));
  if (!out) return std::unexpected(out.error().text());
  return FinishedCommand{out->stdout_bytes, out->stderr_bytes, out->status.signal != 0 ? -1 : out->status.code};
}

PollResult run_command_until(const CommandLine& line, const std::atomic<bool>& stop, std::chrono::milliseconds step,
                             std::string_view stopped_text) {
  std::optional<std::string_view> input;
  if (line.stdin_bytes) input = *line.stdin_bytes;
  auto spawned = bounded_command::Spawned::start(line.program, line.args, input, kCommandOutputCap,
                                                 std::chrono::duration_cast<std::chrono::milliseconds>(line.limit));
  if (!spawned) return std::unexpected(spawned.error().text());
  for (;;) {
    if (auto out = spawned->try_wait()) {
      if (!*out) return std::unexpected((*out).error().text());
      return FinishedCommand{(*out)->stdout_bytes, (*out)->stderr_bytes,
                             (*out)->status.signal != 0 ? -1 : (*out)->status.code};
    }
    if (stop.load(std::memory_order_acquire)) {
      spawned->kill();
      return std::unexpected(std::string(stopped_text));
    }
    std::this_thread::sleep_for(step);
  }
}

}  // namespace panes::device_mesh
