/*
 * Hands out the last print queues and jobs from memory while a worker reads newer ones, so a
 * caller does not wait for the print service beyond one bounded wait on the first call. current()
 * starts a reading when the listing has aged; the worker files its result in the shared State and
 * signals waiters, and store() does the same for a listing read elsewhere.
 */
#include "settings_app/printer_listing.hpp"

#include <condition_variable>
#include <mutex>
#include <string>

#include "base/log.hpp"
#include "settings_app/workers.hpp"

namespace settings_app::printer_listing {

struct Cache::State {
  mutable std::mutex mutex;
  std::condition_variable read;
  Listing listing;
  std::optional<std::chrono::steady_clock::time_point> taken;
  bool reading = false;
  bool first_call = true;
};

Cache::Cache(Reader reader, Spawner spawn, std::chrono::milliseconds max_age, std::chrono::milliseconds first_wait)
    : m_state(std::make_shared<State>()),
      m_reader(std::move(reader)),
      m_spawn(std::move(spawn)),
      m_max_age(max_age),
      m_first_wait(first_wait) {}

Listing Cache::current() {
  std::unique_lock lock(m_state->mutex);
  const auto now = std::chrono::steady_clock::now();
  const bool stale = !m_state->taken || now - *m_state->taken >= m_max_age;
  if (stale && !m_state->reading) {
    // start_reading takes the same non-recursive mutex, so holding it here would deadlock. Another
    // caller may slip in meanwhile, which is why start_reading tests the flag again.
    lock.unlock();
    start_reading();
    lock.lock();
  }
  // Only the first call may wait, and later ones return an empty listing if nothing has arrived. A
  // failed reading wakes the wait but leaves the condition false, so the wait goes on to its
  // limit.
  if (std::exchange(m_state->first_call, false) && !m_state->taken) {
    m_state->read.wait_for(lock, m_first_wait, [&] { return m_state->taken.has_value(); });
  }
  return m_state->listing;
}

void Cache::store(Listing listing) {
  std::lock_guard lock(m_state->mutex);
  m_state->listing = std::move(listing);
  m_state->taken = std::chrono::steady_clock::now();
  m_state->read.notify_all();
}

bool Cache::reading() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->reading;
}

void Cache::start_reading() {
  {
    std::lock_guard lock(m_state->mutex);
    if (m_state->reading) return;
    m_state->reading = true;
  }
  // The job holds its own share of the state and a copy of the reader, so it does not need the
  // Cache to be alive.
  auto state = m_state;
  const bool started = m_spawn && m_spawn([state, reader = m_reader] {
    std::optional<Listing> fresh;
    try {
      fresh = reader();
    } catch (const std::exception& e) {
      base::log::warn("printer list not read", {.op = "printer_listing", .error = e.what()});
    }
    std::lock_guard lock(state->mutex);
    state->reading = false;
    // A failed reading leaves the last lists; the next call tries again.
    if (fresh) {
      state->listing = std::move(*fresh);
      state->taken = std::chrono::steady_clock::now();
    }
    state->read.notify_all();
  });
  if (!started) {
    std::lock_guard lock(m_state->mutex);
    // Without this reset no later call would start a reading.
    m_state->reading = false;
    base::log::warn("printer list reader not started", {.op = "printer_listing"});
  }
}

Cache& process_cache() {
  // Never destroyed: a worker may still use it while the program's static objects go at exit.
  static auto& cache = *new Cache(
      [] {
        namespace printing = os_actions::printing;
        Listing listing;
        listing.queues = printing::queues().value_or(std::vector<printing::PrintQueue>{});
        listing.jobs = printing::jobs().value_or(std::vector<printing::PrintJob>{});
        return listing;
      },
      [](std::move_only_function<void()> job) { return workers::spawn(std::string("zorv-printer-list"), std::move(job)); },
      std::chrono::milliseconds(1000), std::chrono::milliseconds(500));
  return cache;
}

Listing current() { return process_cache().current(); }
void store(Listing listing) { process_cache().store(std::move(listing)); }

}  // namespace settings_app::printer_listing
