#pragma once
// Worker bodies of the program: each runs one job on a thread of its own, on copies and shared
// handles it owns, sends one message back over its channel and ends. A body never lets an
// exception out: a failure of the job, thrown or returned, travels in the message. A send that
// fails (the receiving pane is gone) drops the message silently.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/channel.hpp"
#include "base/secret_buffer.hpp"
#include "os_actions/printing.hpp"
#include "pane_support/account_services.hpp"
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

// What a save of a preference answers: nothing, or why it was not made.
using SaveResult = std::expected<void, std::string>;

// The body of a save a pane starts on the file's writer: runs `save`, sends its result (what it
// threw as the failure) and wakes the UI when `wake` is given, whether or not the send succeeded.
template <class Save>
auto save_body(Save save, base::Sender<SaveResult> tx, std::optional<zorv_ui::wake::WakeHandle> wake) {
  return [save = std::move(save), tx = std::move(tx), wake = std::move(wake)]() mutable {
    run_one_shot<SaveResult>(tx, save, [](const std::string& error) -> SaveResult { return std::unexpected(error); },
                             wake);
  };
}

// Takes the saves whose result has come, in the order they were asked (the order a file's writer
// ends them in), out of `saves` (each with a `saved` receiver) and hands each to `ended` with its
// result; one whose worker ended without a result, or never started, fails with `without`. Stops
// at the first still running.
template <class Save, class Ended>
void take_ended_saves(std::vector<Save>& saves, std::string_view without, const Ended& ended) {
  while (!saves.empty()) {
    auto received = saves.front().saved.try_recv();
    if (!received && received.error() == base::RecvError::empty) return;
    Save save = std::move(saves.front());
    saves.erase(saves.begin());
    ended(std::move(save), received ? std::move(*received) : SaveResult(std::unexpected(std::string(without))));
  }
}


// Starts `body` on a thread of its own, named when `name` is given; false when no thread could
// be started (the body and everything it captured are dropped then). An exception that leaves
// the body is logged and ends that worker only. The body's captures are dropped on the worker's
// own thread before it counts as ended, and every worker is joined by `finish_workers` (or, as a
// last resort, when the program's static objects go), so none outlives what it holds.
bool spawn(std::optional<std::string> name, std::move_only_function<void()> body);

// How a pane starts its workers: `spawn` in the program; tests hand in their own.
using Spawner = std::function<bool(std::optional<std::string> name, std::move_only_function<void()> body)>;

// Waits up to `grace` for the running workers to end and joins those that did; true when none is
// left. The program calls it after its loop has ended: a worker still blocked after the grace
// (a command near its time limit) keeps the program from running its static destructors under
// it, so the program then ends without them.
bool finish_workers(std::chrono::milliseconds grace);

// The message a one-shot worker sends when its job threw: the failure text in every result it
// carries (an expected, or a tuple or pair of them).
template <class Message>
Message failure_message(const std::string& text);

template <class Message, std::size_t... I>
Message failure_parts(const std::string& text, std::index_sequence<I...> /*parts*/) {
  return Message(failure_message<std::tuple_element_t<I, Message>>(text)...);
}

template <class Message>
Message failure_message(const std::string& text) {
  if constexpr (std::is_constructible_v<Message, std::unexpected<std::string>>) {
    return Message(std::unexpected(text));
  } else {
    return failure_parts<Message>(text, std::make_index_sequence<std::tuple_size_v<Message>>{});
  }
}

// Starts a one-shot worker: runs `job` on its own thread, sends the result (or, when the job
// throws, `failure_message` of "<what> failed: <exception>") and wakes the UI when `wake` is given.
template <class Job, class Message = std::invoke_result_t<Job&>>
bool start_one_shot(std::optional<std::string> name, std::string what, base::Sender<Message> tx, Job job,
                    std::optional<zorv_ui::wake::WakeHandle> wake, const Spawner& spawner = &spawn) {
  return spawner(std::move(name), [what = std::move(what), tx = std::move(tx), job = std::move(job),
                                 wake = std::move(wake)]() mutable {
    run_one_shot<Message>(tx, job, [&](const std::string& error) { return failure_message<Message>(what + " failed: " + error); },
                          wake);
  });
}

// ---- the pane workers, over the backends their panes hand them ----

// Printer status: the queues, then the jobs, then the scanners, sent together. When the print
// service did not answer for the queues within its time limit, the jobs are not asked for and
// take its error: the service hangs, and asking again would only wait out the limit once more.
// The scanners come from another service and are read all the same.
template <class Backend>
auto printer_status(const std::shared_ptr<const Backend>& backend) {
  // One statement each: the order of arguments in a call is not fixed.
  auto queues = backend->queues();
  using Jobs = decltype(backend->jobs());
  auto jobs = !queues && os_actions::printing::names_time_limit(queues.error()) ? Jobs(std::unexpected(queues.error()))
                                                                                : backend->jobs();
  auto scanners = backend->scanners();
  return std::make_tuple(std::move(queues), std::move(jobs), std::move(scanners));
}

// Printer discovery: the driverless printers found on the network.
template <class Backend>
auto printer_discovery(const std::shared_ptr<const Backend>& backend) {
  return backend->discover_driverless();
}

// What the update check sends: the failure text of the deployment update, or the system's state
// read again once it ended: the release with its staged update, the rollback image, the
// update-service status and the time the check ended, as the pane shows it.
template <class Release, class ServiceStatus>
struct UpdateCheckReport {
  Release os_release;
  // None when no previous image is kept; why not, when `bootc status` could not be read (then the
  // release and the status beside it say nothing either).
  std::expected<std::optional<std::string>, std::string> rollback;
  ServiceStatus service_status;
  std::string checked_at;
};
template <class Release, class ServiceStatus>
using UpdateCheckResult = std::expected<UpdateCheckReport<Release, ServiceStatus>, std::string>;

// The update check: fetch and stage through the backend, then read the release, the rollback
// image and, with that image, the update-service status, in that order, and stamp the end. A
// failed deployment update ends the job with its failure text and reads nothing else. The stamp
// asks the time service for the device's zone, so it is made here rather than on the UI thread.
template <class Backend, class ReadRelease, class Probe, class Stamp,
          class Release = std::invoke_result_t<const ReadRelease&>,
          class ServiceStatus = std::invoke_result_t<const Probe&, const std::optional<std::string>&>>
auto update_check(const Backend& backend, const ReadRelease& read_os_release, const Probe& probe, const Stamp& stamp)
    -> UpdateCheckResult<Release, ServiceStatus> {
  if (auto done = backend.run_deployment_update(); !done) return std::unexpected(std::move(done.error()));
  Release release = read_os_release();
  std::expected<std::optional<std::string>, std::string> rollback = backend.read_update_status();
  ServiceStatus service = probe(rollback ? *rollback : std::nullopt);
  return UpdateCheckReport<Release, ServiceStatus>{std::move(release), std::move(rollback), std::move(service),
                                                   std::string(stamp())};
}

// The firmware refresh: the inventory of updates, history and refreshed metadata, as the backend
// gives it in one call.
template <class Backend>
auto firmware_refresh(const Backend& backend) {
  return backend.firmware_inventory();
}

// How an account check that threw says so, before what it threw.
inline constexpr std::string_view kAccountCheckFailed = "account check failed: ";

// The account connection check, on the calling thread: signs in with the account's secret through
// the shared prober. What the prober throws is a failure, "account check failed: <what>".
[[nodiscard]] CheckResult check_account(const AccountProberHandle& prober, const AccountRecord& account,
                                        const base::SecretBuffer& secret);
// The same check, its result sent over `tx`.
void account_check(const AccountProberHandle& prober, const AccountRecord& account, const base::SecretBuffer& secret,
                   const base::Sender<CheckResult>& tx);

// The outcome of an account check as far as its channel tells, without waiting: none while the
// worker is still at it; succeeded with its text, or failed with "account_connection_failed" and
// its message; failed as well when the worker ended without a word.
[[nodiscard]] std::optional<zorv_ui::widget::OperationOutcome> poll_account_check(base::Receiver<CheckResult>& result);


}  // namespace settings_app::workers
