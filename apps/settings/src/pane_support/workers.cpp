#include "pane_support/workers.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <list>
#include <mutex>
#include <system_error>

#include "base/log.hpp"

namespace settings_app::workers {

void account_check(const AccountProberHandle& prober, const AccountRecord& account, const base::SecretBuffer& secret,
                   const base::Sender<CheckResult>& tx) {
  run_one_shot<CheckResult>(
      tx,
      [&]() -> CheckResult {
        if (!prober) return std::unexpected(std::string("account connection checks are not available"));
        return prober->probe_account(account, secret);
      },
      [](std::string error) -> CheckResult { return std::unexpected("account check failed: " + std::move(error)); });
}

namespace {

// How long the program's end through exit() waits for its workers.
constexpr std::chrono::seconds kStaticExitGrace{3};

// Every worker started and not yet joined. Joined workers leave the list at the next start or at
// `finish_workers`; whatever is left when the program's static objects go gets a last grace.
class WorkerRegistry {
 public:
  // Reached only when the process ends through exit() rather than main's own end, which waits
  // for the workers itself. A worker still running after the grace is never joined: the process
  // ends at once, before the static objects it may use are destroyed under it.
  ~WorkerRegistry() {
    if (finish(kStaticExitGrace)) return;
    (void)std::fflush(nullptr);
    std::_Exit(EXIT_FAILURE);
  }

  bool start(std::optional<std::string> name, std::move_only_function<void()> body) {
    std::lock_guard lock(m_mutex);
    join_ended();
    m_workers.emplace_back();
    Worker& worker = m_workers.back();
    try {
      worker.thread = std::thread([this, &worker, name = std::move(name), body = std::move(body)]() mutable {
        // Linux keeps at most 15 bytes of a thread name.
        if (name) (void)pthread_setname_np(pthread_self(), name->substr(0, 15).c_str());
        try {
          body();
        } catch (const std::exception& e) {
          base::log::warn("worker failed", {.op = name ? std::string_view(*name) : "worker", .error = e.what()});
        } catch (...) {
          base::log::warn("worker failed", {.op = name ? std::string_view(*name) : "worker", .error = "unknown error"});
        }
        body = nullptr;  // what the job captured goes here, on the worker's own thread
        std::lock_guard ended(m_mutex);
        worker.ended = true;
        m_ended.notify_all();
      });
    } catch (const std::system_error&) {
      m_workers.pop_back();
      return false;
    }
    return true;
  }

  bool finish(std::chrono::milliseconds grace) {
    std::unique_lock lock(m_mutex);
    m_ended.wait_for(lock, grace, [this] {
      return std::ranges::all_of(m_workers, [](const Worker& w) { return w.ended; });
    });
    join_ended();
    return m_workers.empty();
  }

 private:
  struct Worker {
    std::thread thread;
    bool ended = false;
  };

  // Under the lock. An ended worker has only its return left, so the join is short.
  void join_ended() {
    for (auto it = m_workers.begin(); it != m_workers.end();) {
      if (!it->ended) {
        ++it;
        continue;
      }
      it->thread.join();
      it = m_workers.erase(it);
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_ended;
  std::list<Worker> m_workers;  // stable addresses: each thread marks its own entry
};

WorkerRegistry& registry() {
  static WorkerRegistry workers;
  return workers;
}

}  // namespace

bool spawn(std::optional<std::string> name, std::move_only_function<void()> body) {
  return registry().start(std::move(name), std::move(body));
}

bool finish_workers(std::chrono::milliseconds grace) { return registry().finish(grace); }

bool start_brightness_apply(base::Receiver<float> levels, base::Sender<BrightnessResult> results,
                            BrightnessSetter set_brightness, std::optional<zorv_ui::wake::WakeHandle> wake) {
  // The loop ends when the pane drops its sender, or with the UI loop.
  auto alive = std::make_shared<int>(0);
  if (wake) wake->on_shut_down(alive, levels.closer());
  return spawn(std::string(kBrightnessThread), [levels = std::move(levels), results = std::move(results),
                                                set = std::move(set_brightness), wake = std::move(wake),
                                                alive = std::move(alive)]() mutable {
    brightness_loop(std::move(levels), results, set, wake);
  });
}

void brightness_loop(base::Receiver<float> levels, const base::Sender<BrightnessResult>& results,
                     const BrightnessSetter& set_brightness, const std::optional<zorv_ui::wake::WakeHandle>& wake) {
  for (;;) {
    auto level = levels.recv();
    if (!level) return;  // the pane is gone and nothing is left to apply
    BrightnessResult result = std::unexpected(std::string("brightness could not be set"));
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
    if (wake) wake->wake();
  }
}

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

bool spawn_account_check(AccountProberHandle prober, AccountRecord account, base::SecretBuffer secret,
                         base::Sender<CheckResult> tx, std::optional<zorv_ui::wake::WakeHandle> wake) {
  return spawn(std::nullopt, [prober = std::move(prober), account = std::move(account), secret = std::move(secret),
                              tx = std::move(tx), wake = std::move(wake)] {
    account_check(prober, account, secret, tx);
    if (wake) wake->wake();
  });
}

}  // namespace settings_app::workers
