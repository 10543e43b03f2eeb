#pragma once
// The last reading of a system list that may be slow to read (Bluetooth devices, login accounts,
// local models, print queues), for what has to answer at once on the UI thread: the published
// sections and the runner's checks. A reading runs on a worker, never more than one at a time,
// and nothing here waits for one: a frozen service leaves the last good reading in place for as
// long as it hangs. A reading that fails keeps the last good one too; its failure is handed out
// only while no reading has succeeded yet.
//
// Readings are started by whoever learns the list may have changed: a listing of the section,
// the end of a request of that service, a check refused on the last reading. Listings that come
// in a burst (a client walking the whole catalogue, a search typed key by key) share the reading
// the first of them started: one is started at most every `kListingInterval`. A listing that
// comes while an older reading still runs (one that may have asked the service before the change
// the client is looking for) is owed one more: it starts as soon as that reading ends.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "pane_support/workers.hpp"

namespace settings_app {

template <class T>
class SnapshotCache {
 public:
  using Reading = std::expected<T, std::string>;
  // Runs on worker threads: it must own what it uses and be safe to call from any thread. It is
  // given the last good value (none before the first), to keep what the service did not say.
  using Read = std::function<Reading(const std::optional<T>& last)>;
  static constexpr std::chrono::milliseconds kListingInterval{200};

  SnapshotCache(std::string worker_name, Read read, workers::Spawner spawner = &workers::spawn)
      : m_shared(std::make_shared<Shared>(std::move(worker_name), std::move(read), std::move(spawner))) {}

  // Called on the reading's worker each time a reading has ended and been stored: how the
  // interface hears that something waiting on a reading (a held request) can be judged.
  void on_end(std::function<void()> ended) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->ended = std::make_shared<const std::function<void()>>(std::move(ended));
  }

  // The last good reading, else the failure of the last reading, else none (nothing read yet).
  // Starts nothing.
  [[nodiscard]] std::optional<Reading> last() const {
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->value) return Reading(*m_shared->value);
    if (m_shared->failure) return Reading(std::unexpected(*m_shared->failure));
    return std::nullopt;
  }

  // True once a reading came back (with a value or a failure) or a value was stored: the service
  // has answered at least once. Starts nothing.
  [[nodiscard]] bool answered() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->value.has_value() || m_shared->failure.has_value();
  }

  // Starts a reading unless one runs; returns at once.
  void refresh() {
    std::lock_guard lock(m_shared->mutex);
    if (!m_shared->reading) start_locked(m_shared);
  }

  // What a listing uses: the last reading at once, and a new reading started for the next one
  // unless one was started less than `kListingInterval` ago.
  [[nodiscard]] std::optional<Reading> listed() {
    {
      std::lock_guard lock(m_shared->mutex);
      const auto now = std::chrono::steady_clock::now();
      const bool due = !m_shared->last_start || now - *m_shared->last_start >= kListingInterval;
      if (!m_shared->reading && due) {
        start_locked(m_shared);
      } else if (m_shared->reading && due) {
        m_shared->owed = true;
      }
    }
    return last();
  }

  // A value read elsewhere (a pane's own reading of the same service) becomes the last reading.
  // A reading that began before it may have asked the service before the change that value
  // shows: its result is dropped.
  void store(T value) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->value = std::move(value);
    m_shared->failure.reset();
    ++m_shared->stores;
  }

  // The service the list is read from was just chosen: what was read before it (from no service)
  // is dropped, so nothing counts as answered until it is read from that service. A reading that
  // runs now began before the choice: its result is dropped, and a new one starts when it ends.
  void renew() {
    std::lock_guard lock(m_shared->mutex);
    m_shared->value.reset();
    m_shared->failure.reset();
    ++m_shared->stores;
    if (m_shared->reading) {
      m_shared->owed = true;
    } else {
      start_locked(m_shared);
    }
  }

  // Asks for a reading that begins now: starts one, or, while one runs (it may have begun before
  // what the caller looks for), has one start as soon as it ends. Returns at once with the
  // reading's number, for `ended`.
  [[nodiscard]] std::uint64_t ask() {
    std::lock_guard lock(m_shared->mutex);
    if (!m_shared->reading) {
      start_locked(m_shared);
      return m_shared->started;
    }
    m_shared->owed = true;
    return m_shared->started + 1;
  }
  // Whether the reading numbered `number` by `ask` has ended (or could not be started).
  [[nodiscard]] bool ended(std::uint64_t number) const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->finished >= number;
  }

  // True while a reading runs.
  [[nodiscard]] bool reading() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->reading;
  }

  // Starts a reading and waits at most `limit` for a reading begun now to end; true when one
  // did. Never on the UI thread: tests use it to start from a known reading.
  bool settle(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_shared->mutex);
    const std::uint64_t wanted = m_shared->started + 1;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (m_shared->finished < wanted) {
      if (!m_shared->reading) start_locked(m_shared);
      if (m_shared->done.wait_until(lock, deadline) == std::cv_status::timeout) break;
    }
    return m_shared->finished >= wanted;
  }

 private:
  // Everything a reading's worker needs to store its result and start the one owed after it.
  struct Shared {
    Shared(std::string name, Read read, workers::Spawner spawn)
        : name(std::move(name)), read(std::move(read)), spawn(std::move(spawn)) {}
    const std::string name;
    const Read read;
    const workers::Spawner spawn;
    mutable std::mutex mutex;
    std::condition_variable done;
    std::optional<T> value;
    std::optional<std::string> failure;
    bool reading = false;
    bool owed = false;           // a listing came while an older reading ran
    std::uint64_t started = 0;   // readings begun
    std::uint64_t finished = 0;  // the number of the last reading that ended
    std::uint64_t stores = 0;    // values stored from elsewhere
    std::optional<std::chrono::steady_clock::time_point> last_start;  // of the last reading spawned
    std::shared_ptr<const std::function<void()>> ended;               // `on_end`
  };

  static void start_locked(const std::shared_ptr<Shared>& shared) {
    const std::uint64_t number = ++shared->started;
    shared->reading = true;
    shared->owed = false;
    bool spawned = false;
    try {
      spawned = shared->spawn && shared->spawn(shared->name, [shared, last = shared->value, number,
                                                              stores = shared->stores] {
        Reading reading = std::unexpected(std::string("the reading failed"));
        try {
          reading = shared->read(last);
        } catch (const std::exception& e) {
          reading = std::unexpected(std::string(e.what()));
        } catch (...) {
        }
        std::shared_ptr<const std::function<void()>> ended;
        {
          std::lock_guard lock(shared->mutex);
          if (shared->stores != stores) {
            // A newer value was stored meanwhile; it stands.
          } else if (reading) {
            shared->value = std::move(*reading);
            shared->failure.reset();
          } else {
            shared->failure = std::move(reading.error());
          }
          shared->finished = number;
          shared->reading = false;
          if (shared->owed) start_locked(shared);
          shared->done.notify_all();
          ended = shared->ended;
        }
        if (ended && *ended) (*ended)();
      });
    } catch (...) {
      spawned = false;
    }
    if (spawned) shared->last_start = std::chrono::steady_clock::now();
    if (!spawned) {
      // The next caller tries again.
      shared->reading = false;
      shared->finished = number;
      shared->done.notify_all();
    }
  }

  std::shared_ptr<Shared> m_shared;
};

}  // namespace settings_app
