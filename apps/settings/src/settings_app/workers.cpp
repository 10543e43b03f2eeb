/*
 * Holds the worker code that needs no template, and starts threads for it. The threads are
 * detached, so nothing can join them and an answer comes back through a channel alone. For an
 * account check, spawn_account_check moves its inputs into a thread, account_check sends one
 * message, and poll_account_check turns the state of the channel into an outcome for the pane.
 */
#include "settings_app/workers.hpp"

#include <pthread.h>

#include <system_error>

namespace settings_app::workers {

void account_check(const AccountProberHandle& prober, const AccountRecord& account, const base::SecretBuffer& secret,
                   const base::Sender<CheckResult>& tx) {
  // The job may capture by reference because run_one_shot calls it before returning. No wake
  // handle is passed, so the result waits in the channel until it is polled.
  run_one_shot<CheckResult>(
      tx,
      [&]() -> CheckResult {
        if (!prober) return std::unexpected(std::string("account connection checks are not available"));
        return prober->probe_account(account, secret);
      },
      [](std::string error) -> CheckResult { return std::unexpected("account check failed: " + std::move(error)); });
}

// True means that the thread started, not that the body succeeded. The catch covers starting the
// thread; an exception leaving the body would end the whole program.
bool spawn(std::optional<std::string> name, std::function<void()> body) {
  try {
    std::thread([name = std::move(name), body = std::move(body)] {
      // Linux keeps at most 15 bytes of a thread name.
      if (name) (void)pthread_setname_np(pthread_self(), name->substr(0, 15).c_str());
      body();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void brightness_loop(base::Receiver<float> levels, const base::Sender<BrightnessResult>& results,
                     const BrightnessSetter& set_brightness) {
  for (;;) {
    auto level = levels.recv();
    if (!level) return;  // the pane is gone and nothing is left to apply
    BrightnessResult result = std::unexpected(std::string("brightness could not be set"));
    // Caught inside the loop, so a setter that throws costs one level and the later ones are still
    // applied.
    try {
      auto applied = set_brightness(*level);
      if (applied) {
        result = *level / 100.0F;
      } else {
        result = std::unexpected(std::move(applied.error()));
      }
    } catch (const std::exception& e) {
      result = std::unexpected(std::string(e.what()));
    }
    (void)results.send(std::move(result));
  }
}

// Taking the message empties the channel, so a poll after the outcome would find it closed and
// report a failure; stop at the first outcome.
std::optional<zorv_ui::widget::OperationOutcome> poll_account_check(base::Receiver<CheckResult>& result) {
  using Outcome = zorv_ui::widget::OperationOutcome;
  static constexpr std::string_view kFailedCode = "account_connection_failed";
  auto received = result.try_recv();
  if (!received) {
    if (received.error() == base::RecvError::empty) return std::nullopt;
    return Outcome{Outcome::Kind::failed, std::string(kFailedCode),
                   "the account connection check ended without a result"};
  }
  if (*received) return Outcome{Outcome::Kind::succeeded, {}, std::move(**received)};
  return Outcome{Outcome::Kind::failed, std::string(kFailedCode), std::move(received->error())};
}

// The closure owns the sender, so the channel closes when the thread ends, and also when it could
// not be started.
bool spawn_account_check(AccountProberHandle prober, AccountRecord account, base::SecretBuffer secret,
                         base::Sender<CheckResult> tx) {
  try {
    std::thread([prober = std::move(prober), account = std::move(account), secret = std::move(secret),
                 tx = std::move(tx)] { account_check(prober, account, secret, tx); })
        .detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace settings_app::workers
