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

#include "base/channel.hpp"
#include "base/secret_buffer.hpp"
#include "settings_app/account_services.hpp"
#include "zorv_ui/wake/wake.hpp"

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

// The account connection check: signs in with the account's secret through the shared prober.
void account_check(const AccountProberHandle& prober, const AccountRecord& account, const base::SecretBuffer& secret,
                   const base::Sender<CheckResult>& tx);

// Starts the account check on a thread of its own; false when the thread could not be started.
bool spawn_account_check(AccountProberHandle prober, AccountRecord account, base::SecretBuffer secret,
                         base::Sender<CheckResult> tx);

}  // namespace settings_app::workers
