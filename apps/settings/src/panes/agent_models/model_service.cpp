/*
 * Runs the model manager's command line and turns each run into a value or a failure text.
 * CommandModelService builds the arguments and passes them to its ManagerRun; plain_result reads
 * the outcome of the changes, while snapshot also decodes standard output as JSON. Apart from
 * that, one process-wide cache keeps a snapshot for the action catalogue, read through
 * snapshot_for_actions and renewed by refresh_snapshot_for_actions.
 */
#include "panes/agent_models/model_service.hpp"

#include "base/programs.hpp"
#include <optional>

#include "base/json/codec.hpp"
#include "base/text.hpp"
#include "pane_support/snapshot_cache.hpp"

namespace panes::agent_models {

namespace {

std::string unavailable(const bounded_command::Error& error) {
  return std::string(kUnavailablePrefix) + error.text();
}

// Success, or the runner's failure, or `refused` for a non-zero exit status.
ServiceResult plain_result(const bounded_command::Result& result, std::string_view refused) {
  // A run that failed in the runner has no exit status, so this test must come before the next.
  if (!result) return std::unexpected(unavailable(result.error()));
  if (!result->status.success()) return std::unexpected(std::string(refused));
  return {};
}

}  // namespace

bounded_command::Result run_model_manager(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
  return bounded_command::run(programs::path(kManagerProgram), args, std::nullopt, kManagerOutputCap, timeout);
}

std::string snapshot_failure_text(std::string_view stderr_bytes) {
  // Cut first, trimmed after: leading blanks use up part of the 512 characters.
  return std::string(base::text::trim(base::text::truncate_chars(stderr_bytes, kSnapshotErrorChars)));
}

SnapshotResult CommandModelService::snapshot() {
  const auto result = m_run({"snapshot", "--format", "json"}, kSnapshotTimeout);
  if (!result) return std::unexpected(unavailable(result.error()));
  if (!result->status.success()) return std::unexpected(snapshot_failure_text(result->stderr_bytes));
  auto snapshot = base::json::from_text<LocalModelSnapshot>(result->stdout_bytes, kManagerOutputCap);
  if (!snapshot) return std::unexpected(std::string(kInvalidStatusPrefix) + snapshot.error().to_string());
  return std::move(*snapshot);
}

ServiceResult CommandModelService::install(const LocalModelPackage& package) {
  // The licence flag is passed on each run, so callers must have the person's acceptance before
  // they come here.
  return plain_result(
      m_run({"install", "--model", package.id, "--revision", package.revision, "--accept-license"}, kInstallTimeout),
      kInstallRefused);
}

ServiceResult CommandModelService::stage_accelerator() {
  return plain_result(m_run({"stage-accelerator"}, kStageTimeout), kStageRefused);
}

ServiceResult CommandModelService::run_model_command(std::string_view verb, std::string_view model_id) const {
  // The verb serves twice: "stop" is the subcommand and also ends the text "model service refused
  // stop".
  return plain_result(m_run({std::string(verb), "--model", std::string(model_id)}, kLifecycleTimeout),
                      std::string(kRefusedPrefix) + std::string(verb));
}

std::shared_ptr<LocalModelService> command_model_service() { return std::make_shared<CommandModelService>(); }

namespace {

// Bound to the shipped manager whatever service a pane was given; a new service per reading costs
// nothing, as it holds no state.
settings_app::SnapshotCache<LocalModelSnapshot>& snapshot_cache() {
  // Never destroyed: a worker may still use it while the program's static objects go at exit.
  static auto& cache = *new settings_app::SnapshotCache<LocalModelSnapshot>(
      "model-snapshot", [](const std::optional<LocalModelSnapshot>&) { return CommandModelService().snapshot(); });
  return cache;
}

}  // namespace

SnapshotResult snapshot_for_actions() {
  auto reading = snapshot_cache().listed();
  // No reading yet comes out as a failure with the pending text; snapshot_answered tells it from a
  // real one.
  if (!reading) return std::unexpected(std::string(kSnapshotPending));
  return std::move(*reading);
}

void refresh_snapshot_for_actions() { snapshot_cache().refresh(); }

bool snapshot_answered() { return snapshot_cache().answered(); }

}  // namespace panes::agent_models
