#include "pane_support/workers.hpp"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <system_error>

#include <openssl/crypto.h>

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

// How long a thread whose job ended waits for the next one before it ends. A pane that reads its
// service every few seconds then runs each reading on a thread it had: making a thread and
// unmapping its stack cost far more than the reading itself, and a pane at rest costs next to
// nothing.
constexpr std::chrono::seconds kIdleLimit{10};

// Every job asked for and every thread that runs them. The threads are made and joined by a
// starter thread of the registry's own, never by the caller: a pane asks for its workers on the
// interface thread as it is shown, and making a thread (its stack mapped while other workers
// start programs) or joining one that has just ended (its exit still under way) would hold the
// pane switch up for as long as those take. Asking costs a lock and a wake-up.
class WorkerRegistry {
 public:
  // Reached only when the process ends through exit() rather than main's own end, which waits
  // for the workers itself. A job still running after the grace is never joined: the process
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
    m_jobs.notify_all();
    m_starter_work.notify_all();
    if (m_starter.joinable()) m_starter.join();
    // A job asked for while the program ended: it is never joined either.
    std::lock_guard lock(m_mutex);
    if (!m_pending.empty() || m_running > 0 || !m_threads.empty()) {
      (void)std::fflush(nullptr);
      std::_Exit(EXIT_FAILURE);
    }
  }

  bool start(std::optional<std::string> name, std::move_only_function<void()> body) {
    // The job runs with the signals the caller blocks, as a thread the caller made would.
    sigset_t mask;
    (void)pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    std::unique_lock lock(m_mutex);
    const bool starter = starter_running();
    m_pending.push_back(Job{.name = std::move(name), .body = std::move(body), .mask = mask});
    if (m_idle >= m_pending.size()) {
      m_jobs.notify_one();
      return true;
    }
    if (starter) {
      m_starter_work.notify_one();
      return true;
    }
    // No starter could be made: the caller makes the thread itself.
    if (make_thread(lock)) return true;
    m_pending.pop_back();
    return false;
  }

  bool finish(std::chrono::milliseconds grace) {
    const auto until = std::chrono::steady_clock::now() + grace;
    std::unique_lock lock(m_mutex);
    const bool done = m_ended.wait_until(lock, until, [this] { return m_pending.empty() && m_running == 0; });
    // The idle threads go, so that none outlives what the program ends next.
    m_retiring = true;
    m_jobs.notify_all();
    (void)m_ended.wait_until(lock, std::max(until, std::chrono::steady_clock::now() + kRetireLimit),
                             [this] { return m_idle == 0; });
    m_retiring = false;
    std::list<Thread> gone = take_gone();
    lock.unlock();
    join(gone);
    lock.lock();
    return done && m_pending.empty() && m_running == 0;
  }

 private:
  struct Job {
    std::optional<std::string> name;
    std::move_only_function<void()> body;  // dropped on the worker's own thread once it has run
    sigset_t mask{};
  };
  struct Thread {
    std::thread thread;
    bool gone = false;  // its loop has returned: only its end is left
  };

  // How long finishing waits for idle threads to leave once told to: they leave at once.
  static constexpr std::chrono::seconds kRetireLimit{1};

  // Under the lock: the starter runs, or is made now (once, with every signal blocked, so that
  // it and the threads it makes never take a signal meant for the program's own watcher).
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
    // The threads it makes inherit it.
    run_as_batch_work();
    std::unique_lock lock(m_mutex);
    for (;;) {
      m_starter_work.wait(lock, [this] {
        return (m_stopping && m_threads.empty()) || m_gone_unjoined || m_pending.size() > m_idle;
      });
      // Making the threads asked for comes first: a thread slow to end must not delay them.
      if (m_pending.size() > m_idle) {
        if (!make_thread(lock)) run_one_here(lock);
        continue;
      }
      std::list<Thread> gone = take_gone();
      if (gone.empty() && m_stopping && m_threads.empty()) return;
      lock.unlock();
      join(gone);
      lock.lock();
    }
  }

  // Under the lock, which it lets go while the thread is made: one more thread that takes jobs.
  // The entry stays where it is (a std::list), so the thread can mark it from its side.
  bool make_thread(std::unique_lock<std::mutex>& lock) {
    Thread& entry = m_threads.emplace_back();
    ++m_idle;  // it takes a job as soon as it runs
    lock.unlock();
    std::thread thread;
    try {
      thread = std::thread([this, &entry] { serve(entry); });
    } catch (const std::system_error&) {
      lock.lock();
      --m_idle;
      m_threads.remove_if([&entry](const Thread& t) { return &t == &entry; });
      return false;
    }
    lock.lock();
    entry.thread = std::move(thread);
    if (entry.gone) m_gone_unjoined = true;
    return true;
  }

  // Under the lock: where no thread could be made, the next job still runs, on the starter.
  // Later jobs wait for it, but none is lost and nothing that waits for its answer is left
  // waiting.
  void run_one_here(std::unique_lock<std::mutex>& lock) {
    if (m_pending.empty()) return;
    Job job = take_job();
    base::log::warn("no thread for a worker; it runs on the starter",
                    {.op = job.name ? std::string_view(*job.name) : "worker"});
    lock.unlock();
    run_body(job.name, job.body);
    lock.lock();
    job_ended();
  }

  // A thread's life: the jobs asked for, one after another, until none came for `kIdleLimit`
  // or the registry retires its idle threads.
  void serve(Thread& self) {
    run_as_batch_work();
    sigset_t idle;
    sigfillset(&idle);
    std::unique_lock lock(m_mutex);
    for (;;) {
      const auto until = std::chrono::steady_clock::now() + kIdleLimit;
      (void)m_jobs.wait_until(lock, until, [this] { return !m_pending.empty() || m_retiring || m_stopping; });
      if (m_pending.empty()) break;
      Job job = take_job();
      --m_idle;
      lock.unlock();
      (void)pthread_sigmask(SIG_SETMASK, &job.mask, nullptr);
      // Linux keeps at most 15 bytes of a thread name.
      (void)pthread_setname_np(pthread_self(), job.name ? job.name->substr(0, 15).c_str() : "settings-work");
      run_body(job.name, job.body);
      // What the crypto library keeps for this thread goes with the job, as it would with a thread
      // of the job's own: its end-of-process clean-up may come while this thread still waits.
      OPENSSL_thread_stop();
      // Idle, it takes no signal at all.
      (void)pthread_sigmask(SIG_SETMASK, &idle, nullptr);
      lock.lock();
      job_ended();
      ++m_idle;
    }
    --m_idle;
    self.gone = true;
    m_gone_unjoined = true;
    m_ended.notify_all();
    m_starter_work.notify_one();
  }

  // Under the lock: the next job, now running.
  Job take_job() {
    Job job = std::move(m_pending.front());
    m_pending.pop_front();
    ++m_running;
    return job;
  }

  // Under the lock.
  void job_ended() {
    --m_running;
    m_ended.notify_all();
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

  // Under the lock: the threads whose loop has returned and whose thread is made, out of the
  // list, to be joined outside it. Such a thread has only its return left, so their joins are
  // short.
  std::list<Thread> take_gone() {
    std::list<Thread> gone;
    for (auto it = m_threads.begin(); it != m_threads.end();) {
      const auto here = it++;
      if (here->gone && here->thread.joinable()) gone.splice(gone.end(), m_threads, here);
    }
    m_gone_unjoined = false;
    return gone;
  }

  static void join(std::list<Thread>& threads) {
    for (Thread& t : threads) {
      if (t.thread.joinable()) t.thread.join();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_jobs;          // the idle threads': a job, or the call to go
  std::condition_variable m_starter_work;  // the starter's: a thread to make, one to join, or the end
  std::condition_variable m_ended;         // a job ended, or a thread left
  std::deque<Job> m_pending;               // asked for, not yet taken by a thread
  std::list<Thread> m_threads;             // stable addresses: each thread marks its own entry
  std::size_t m_idle = 0;                  // threads waiting for a job, or made and not yet waiting
  std::size_t m_running = 0;               // jobs taken and not yet ended
  std::thread m_starter;
  bool m_starter_failed = false;
  bool m_stopping = false;
  bool m_retiring = false;
  bool m_gone_unjoined = false;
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
