#include "pane_support/workers.hpp"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <list>
#include <mutex>
#include <system_error>

#include "base/log.hpp"

namespace settings_app::workers {

CheckResult check_account(const AccountProberHandle& prober, const AccountRecord& account,
                          const base::SecretBuffer& secret) {
  try {
    if (!prober) return std::unexpected(std::string("account connection checks are not available"));
    return prober->probe_account(account, secret);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(kAccountCheckFailed) + e.what());
  } catch (...) {
    return std::unexpected(std::string(kAccountCheckFailed) + "unknown error");
  }
}

void account_check(const AccountProberHandle& prober, const AccountRecord& account, const base::SecretBuffer& secret,
                   const base::Sender<CheckResult>& tx) {
  (void)tx.send(check_account(prober, account, secret));
}

namespace {

// Workers, and the programs they start, run as batch work: they take their share of the
// processors but never preempt a running thread when they wake. Woken by the interface thread,
// they would otherwise land on its processor and hold a pane switch up while they start.
void run_as_batch_work() {
  const sched_param none{};
  (void)pthread_setschedparam(pthread_self(), SCHED_BATCH, &none);
}

// How long the program's end through exit() waits for its workers.
constexpr std::chrono::seconds kStaticExitGrace{3};

// Every worker asked for and not yet joined. The threads are started and joined by a starter
// thread of the registry's own, never by the caller: a pane asks for its workers on the interface
// thread as it is shown, and making a thread (its stack mapped while other workers start
// programs) or joining one that has just ended (its exit still under way) would hold the pane
// switch up for as long as those take. Asking costs a lock and a wake-up.
class WorkerRegistry {
 public:
  // Reached only when the process ends through exit() rather than main's own end, which waits
  // for the workers itself. A worker still running after the grace is never joined: the process
  // ends at once, before the static objects it may use are destroyed under it.
  ~WorkerRegistry() {
    if (!finish(kStaticExitGrace)) {
      (void)std::fflush(nullptr);
      std::_Exit(EXIT_FAILURE);
    }
    {
      std::lock_guard lock(m_mutex);
      m_stopping = true;
    }
    m_work.notify_all();
    if (m_starter.joinable()) m_starter.join();
    // A worker asked for while the program ended: it is never joined either.
    std::lock_guard lock(m_mutex);
    if (!m_workers.empty()) {
      (void)std::fflush(nullptr);
      std::_Exit(EXIT_FAILURE);
    }
  }

  bool start(std::optional<std::string> name, std::move_only_function<void()> body) {
    // The worker runs with the signals the caller blocks, as a thread the caller made would.
    sigset_t mask;
    (void)pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    {
      std::lock_guard lock(m_mutex);
      if (starter_running()) {
        m_workers.push_back(Worker{.name = std::move(name), .body = std::move(body), .mask = mask});
        m_work.notify_one();
        return true;
      }
    }
    // No starter could be made: the caller starts the thread itself.
    return start_here(std::move(name), std::move(body), mask);
  }

  bool finish(std::chrono::milliseconds grace) {
    std::unique_lock lock(m_mutex);
    m_ended.wait_for(lock, grace, [this] {
      return std::ranges::all_of(m_workers, [](const Worker& w) { return w.ended && w.launched; });
    });
    std::list<Worker> joined = take_ended();
    lock.unlock();
    join(joined);
    lock.lock();
    return m_workers.empty();
  }

 private:
  struct Worker {
    std::optional<std::string> name;
    std::move_only_function<void()> body;  // dropped on the worker's own thread once it has run
    sigset_t mask{};
    std::thread thread;
    bool launched = false;  // the starter has made its thread (or run it, when none could be made)
    bool ended = false;
  };

  // Under the lock: the starter runs, or is made now (once, with every signal blocked, so that
  // it and the threads it makes before they take their caller's mask never take a signal meant
  // for the program's own watcher).
  bool starter_running() {
    if (m_starter.joinable()) return true;
    if (m_starter_failed) return false;
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    (void)pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
      m_starter = std::thread([this] { run_starter(); });
      (void)pthread_setname_np(m_starter.native_handle(), "settings-start");
    } catch (const std::system_error&) {
      m_starter_failed = true;
    }
    (void)pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return m_starter.joinable();
  }

  void run_starter() {
    // The workers it makes inherit it.
    run_as_batch_work();
    std::unique_lock lock(m_mutex);
    for (;;) {
      m_work.wait(lock, [this] { return m_stopping || m_ended_unjoined || next_unlaunched() != m_workers.end(); });
      // Making the threads asked for comes first: a thread slow to end must not delay them.
      if (const auto next = next_unlaunched(); next != m_workers.end()) {
        lock.unlock();
        launch(*next);
        lock.lock();
        continue;
      }
      std::list<Worker> ended = take_ended();
      if (ended.empty() && m_stopping) return;
      lock.unlock();
      join(ended);
      lock.lock();
    }
  }

  // The thread of a worker the starter took; the entry stays where it is (a std::list), so the
  // thread can mark it from its side.
  void launch(Worker& worker) {
    std::thread thread;
    try {
      thread = std::thread([this, &worker] { run(worker); });
    } catch (const std::system_error&) {
      // The body still runs, here: later workers wait for it, but none is lost and nothing that
      // waits for its answer is left waiting.
      base::log::warn("no thread for a worker; it runs on the starter",
                      {.op = worker.name ? std::string_view(*worker.name) : "worker"});
      {
        std::lock_guard lock(m_mutex);
        worker.launched = true;
      }
      run_and_mark(worker);
      return;
    }
    std::lock_guard lock(m_mutex);
    worker.thread = std::move(thread);
    worker.launched = true;
    if (worker.ended) {
      m_ended_unjoined = true;
      m_ended.notify_all();
    }
  }

  void run(Worker& worker) {
    run_as_batch_work();
    (void)pthread_sigmask(SIG_SETMASK, &worker.mask, nullptr);
    // Linux keeps at most 15 bytes of a thread name.
    if (worker.name) (void)pthread_setname_np(pthread_self(), worker.name->substr(0, 15).c_str());
    run_and_mark(worker);
  }

  void run_and_mark(Worker& worker) {
    run_body(worker.name, worker.body);
    std::lock_guard ended(m_mutex);
    worker.ended = true;
    if (worker.launched) m_ended_unjoined = true;
    m_ended.notify_all();
    m_work.notify_one();
  }

  static void run_body(const std::optional<std::string>& name, std::move_only_function<void()>& body) {
    try {
      body();
    } catch (const std::exception& e) {
      base::log::warn("worker failed", {.op = name ? std::string_view(*name) : "worker", .error = e.what()});
    } catch (...) {
      base::log::warn("worker failed", {.op = name ? std::string_view(*name) : "worker", .error = "unknown error"});
    }
    body = nullptr;  // what the job captured goes here, on the worker's own thread
  }

  // Where no starter could be made: the thread is made on the caller's thread.
  bool start_here(std::optional<std::string> name, std::move_only_function<void()> body, const sigset_t& mask) {
    std::unique_lock lock(m_mutex);
    std::list<Worker> ended = take_ended();
    lock.unlock();
    join(ended);
    lock.lock();
    m_workers.push_back(Worker{.name = std::move(name), .body = std::move(body), .mask = mask});
    Worker& worker = m_workers.back();
    try {
      worker.thread = std::thread([this, &worker] { run(worker); });
    } catch (const std::system_error&) {
      m_workers.pop_back();
      return false;
    }
    worker.launched = true;
    return true;
  }

  // Under the lock.
  std::list<Worker>::iterator next_unlaunched() {
    return std::ranges::find_if(m_workers, [](const Worker& w) { return !w.launched; });
  }

  // Under the lock: the ended workers whose thread is made, out of the list, to be joined outside
  // it. An ended worker has only its return left, so their joins are short.
  std::list<Worker> take_ended() {
    std::list<Worker> ended;
    for (auto it = m_workers.begin(); it != m_workers.end();) {
      const auto here = it++;
      if (here->ended && here->launched) ended.splice(ended.end(), m_workers, here);
    }
    m_ended_unjoined = false;
    return ended;
  }

  static void join(std::list<Worker>& workers) {
    for (Worker& worker : workers) {
      if (worker.thread.joinable()) worker.thread.join();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_work;   // the starter's: a worker to make, one to join, or the end
  std::condition_variable m_ended;  // a worker ended
  std::list<Worker> m_workers;      // stable addresses: each thread marks its own entry
  std::thread m_starter;
  bool m_starter_failed = false;
  bool m_stopping = false;
  bool m_ended_unjoined = false;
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

}  // namespace settings_app::workers
