#pragma once
// Worker bodies of the program: each runs one job on a thread of its own, on copies and shared
// handles it owns, sends one message back over its channel and ends. A body never lets an
// exception out: a failure of the job, thrown or returned, travels in the message. A send that
// fails (the receiving pane is gone) drops the message silently.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

#include "base/channel.hpp"
#include "base/secret_buffer.hpp"
#include "settings_app/account_services.hpp"
#include "zorv_ui/wake/wake.hpp"
#include "zorv_ui/widget/types.hpp"

namespace settings_app::workers {

using CheckResult = std::expected<std::string, std::string>;

// Runs `job` and sends its result; an exception becomes a failure with its text. Wakes the UI
// loop after sending when a wake handle is given, whether or not the send succeeded.
template <class Result, class Job, class OnException>
void run_one_shot(const base::Sender<Result>& tx, Job&& job, OnException&& on_exception,
                  const std::optional<zorv_ui::wake::WakeHandle>& wake = std::nullopt) {
  std::optional<Result> message;
  try {
    message.emplace(job());
  } catch (const std::exception& e) {
    message.emplace(on_exception(std::string(e.what())));
  } catch (...) {
    message.emplace(on_exception(std::string("unknown error")));
  }
  (void)tx.send(std::move(*message));
  if (wake) wake->wake();
}

// Starts `body` on a thread of its own, named when `name` is given; false when no thread could
// be started (the body and everything it captured are dropped then).
bool spawn(std::optional<std::string> name, std::function<void()> body);

// ---- the pane workers, over the backends their panes hand them ----

// Printer status: the queues, then the jobs, then the scanners, sent together.
template <class Backend>
auto printer_status(const std::shared_ptr<const Backend>& backend) {
  // One statement each: the order of arguments in a call is not fixed.
  auto queues = backend->queues();
  auto jobs = backend->jobs();
  auto scanners = backend->scanners();
  return std::make_tuple(std::move(queues), std::move(jobs), std::move(scanners));
}

// Bluetooth pairing: the device id with the pairing result.
template <class Backend>
auto bluetooth_pair(const std::shared_ptr<const Backend>& backend, const std::string& device_id) {
  return std::make_pair(device_id, backend->pair(device_id));
}

// What the update check sends: the failure text of the deployment update, or the release, the
// status text and the update-service status.
template <class ServiceStatus>
struct UpdateCheckReport {
  std::string os_release;
  std::optional<std::string> status_text;
  ServiceStatus service_status;
};
template <class ServiceStatus>
using UpdateCheckResult = std::expected<UpdateCheckReport<ServiceStatus>, std::string>;

// The update check: a failed deployment update ends the job with its failure text and reads
// nothing else.
template <class Backend>
auto update_check(const Backend& backend) -> UpdateCheckResult<decltype(backend.probe_update_service_status(
                                             std::optional<std::string>{}))> {
  if (auto failure = backend.run_deployment_update()) return std::unexpected(*failure);
  std::string release = backend.read_os_release();
  std::optional<std::string> status = backend.read_update_status();
  auto service = backend.probe_update_service_status(status);
  return UpdateCheckReport<decltype(service)>{std::move(release), std::move(status), std::move(service)};
}

// The brightness loop: applies the levels in the order sent, one at a time, and answers each
// with the level divided by 100 or the error text; ends once the level channel is closed and
// drained.
using BrightnessSetter = std::function<std::expected<void, std::string>(float)>;
using BrightnessResult = std::expected<float, std::string>;
void brightness_loop(base::Receiver<float> levels, const base::Sender<BrightnessResult>& results,
                     const BrightnessSetter& set_brightness);

// The account connection check: signs in with the account's secret through the shared prober.
void account_check(const AccountProberHandle& prober, const AccountRecord& account, const base::SecretBuffer& secret,
                   const base::Sender<CheckResult>& tx);

// The outcome of an account check as far as its channel tells, without waiting: none while the
// worker is still at it; succeeded with its text, or failed with "account_connection_failed" and
// its message; failed as well when the worker ended without a word.
[[nodiscard]] std::optional<zorv_ui::widget::OperationOutcome> poll_account_check(base::Receiver<CheckResult>& result);

// Starts the account check on a thread of its own; false when the thread could not be started.
bool spawn_account_check(AccountProberHandle prober, AccountRecord account, base::SecretBuffer secret,
                         base::Sender<CheckResult> tx);

}  // namespace settings_app::workers
