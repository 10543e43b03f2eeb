#pragma once
// The Agent Models pane's way to the local model manager, "zorv-model-manager": a separate
// program of the desktop that knows the device's local models, the recommended package and the
// accelerator set-up. Every reading and every change is one run of that program with its argument
// list (never a shell), a time limit and an output cap; the manager accepts a request and returns,
// and the work it started shows in later snapshots.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/bounded_command.hpp"
#include "records/local_model_records.hpp"

namespace panes::agent_models {

using records::LocalModelPackage;
using records::LocalModelSnapshot;

inline constexpr std::string_view kManagerProgram = "zorv-model-manager";
inline constexpr std::size_t kManagerOutputCap = 1024 * 1024;
inline constexpr std::chrono::milliseconds kSnapshotTimeout{10'000};
inline constexpr std::chrono::milliseconds kInstallTimeout{1'800'000};
inline constexpr std::chrono::milliseconds kLifecycleTimeout{600'000};
inline constexpr std::chrono::milliseconds kStageTimeout{1'800'000};
// The failure texts of a snapshot exit status keep this many characters of standard error.
inline constexpr std::size_t kSnapshotErrorChars = 512;

inline constexpr std::string_view kUnavailablePrefix = "model service is unavailable: ";
inline constexpr std::string_view kInvalidStatusPrefix = "model service returned invalid status: ";
inline constexpr std::string_view kInstallRefused = "model service refused the installation";
inline constexpr std::string_view kRefusedPrefix = "model service refused ";
inline constexpr std::string_view kStageRefused = "accelerator setup service refused the request";

using ServiceResult = std::expected<void, std::string>;
using SnapshotResult = std::expected<LocalModelSnapshot, std::string>;

class LocalModelService {
 public:
  virtual ~LocalModelService() = default;
  [[nodiscard]] virtual SnapshotResult snapshot() = 0;
  // Installs (or retries) the package; the licence has been accepted by then.
  [[nodiscard]] virtual ServiceResult install(const LocalModelPackage& package) = 0;
  [[nodiscard]] virtual ServiceResult start(std::string_view model_id) = 0;
  [[nodiscard]] virtual ServiceResult stop(std::string_view model_id) = 0;
  [[nodiscard]] virtual ServiceResult remove(std::string_view model_id) = 0;
  [[nodiscard]] virtual ServiceResult stage_accelerator() = 0;
};

// One run of the manager with these arguments and time limit, no standard input and the 1 MiB
// output cap.
using ManagerRun =
    std::function<bounded_command::Result(const std::vector<std::string>& args, std::chrono::milliseconds timeout)>;

// "zorv-model-manager" from the table of programs, through bounded_command::run.
[[nodiscard]] bounded_command::Result run_model_manager(const std::vector<std::string>& args,
                                                       std::chrono::milliseconds timeout);

// The failure text of a snapshot that exited with a non-zero status: standard error decoded
// (invalid sequences replaced), its first 512 characters, trimmed; possibly empty.
[[nodiscard]] std::string snapshot_failure_text(std::string_view stderr_bytes);

// The service over the manager's command line. Holds no state; any number of holders may share it.
class CommandModelService final : public LocalModelService {
 public:
  explicit CommandModelService(ManagerRun run = &run_model_manager) : m_run(std::move(run)) {}

  SnapshotResult snapshot() override;
  ServiceResult install(const LocalModelPackage& package) override;
  ServiceResult start(std::string_view model_id) override { return run_model_command("start", model_id); }
  ServiceResult stop(std::string_view model_id) override { return run_model_command("stop", model_id); }
  ServiceResult remove(std::string_view model_id) override { return run_model_command("remove", model_id); }
  ServiceResult stage_accelerator() override;

  // "start", "stop" or "remove" with "--model" and the id, 600 s; refused as "model service
  // refused " and the verb.
  [[nodiscard]] ServiceResult run_model_command(std::string_view verb, std::string_view model_id) const;

 private:
  ManagerRun m_run;
};

[[nodiscard]] std::shared_ptr<LocalModelService> command_model_service();

// The snapshot the catalogue lists the model actions from, at once on the UI thread: the last good
// reading (else the last failure, else "Checking…" before the first one came back). Each call
// starts the next reading on a worker, which runs the manager with its own time limit.
[[nodiscard]] SnapshotResult snapshot_for_actions();
// Starts a reading of that snapshot unless one runs (a model request ended).
void refresh_snapshot_for_actions();
// Whether a reading of that snapshot has come back yet, with the models or a failure.
[[nodiscard]] bool snapshot_answered();
// The service the models and the recommendation come from, as a refusal names it.
inline constexpr std::string_view kModelServiceName = "model";
inline constexpr std::string_view kSnapshotPending = "Checking\u2026";

}  // namespace panes::agent_models
