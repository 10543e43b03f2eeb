#pragma once
// The last reading of a system list that may be slow to read (Bluetooth devices, login accounts),
// for what has to answer at once on the UI thread: the published sections. A reading runs on a
// worker, never more than one at a time. `get` asks for a reading begun after the call and waits
// for it at most `fresh_wait`; a service that does not answer in time gives the last reading
// instead (none before the first one arrived), so a frozen service never holds up the caller
// longer than that.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "settings_app/workers.hpp"

namespace settings_app {

template <class T>
class SnapshotCache {
 public:
  // `read` runs on worker threads: it must own what it uses and be safe to call from any thread.
  SnapshotCache(std::string worker_name, std::function<T()> read, std::chrono::milliseconds fresh_wait)
      : m_shared(std::make_shared<Shared>()),
        m_name(std::move(worker_name)),
        m_read(std::move(read)),
        m_fresh_wait(fresh_wait) {}

  std::optional<T> get() {
    std::unique_lock lock(m_shared->mutex);
    const auto deadline = std::chrono::steady_clock::now() + m_fresh_wait;
    const std::uint64_t wanted = m_shared->started + 1;
    while (m_shared->finished < wanted) {
      if (!m_shared->reading && !start_locked()) break;
      if (m_shared->done.wait_until(lock, deadline) == std::cv_status::timeout) break;
    }
    return m_shared->value;
  }

  // Starts a reading unless one runs; returns at once.
  void refresh() {
    std::lock_guard lock(m_shared->mutex);
    if (!m_shared->reading) (void)start_locked();
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<T> value;
    bool reading = false;
    std::uint64_t started = 0;   // readings begun
    std::uint64_t finished = 0;  // the number of the last reading that ended
  };

  bool start_locked() {
    const std::uint64_t number = ++m_shared->started;
    m_shared->reading = true;
    const bool spawned = workers::spawn(m_name, [shared = m_shared, read = m_read, number] {
      std::optional<T> reading;
      try {
        reading.emplace(read());
      } catch (...) {
        // A reading that threw changes nothing: the last one stays.
      }
      std::lock_guard lock(shared->mutex);
      if (reading) shared->value = std::move(*reading);
      shared->finished = number;
      shared->reading = false;
      shared->done.notify_all();
    });
    if (!spawned) {
      m_shared->reading = false;
      m_shared->finished = number;
    }
    return spawned;
  }

  std::shared_ptr<Shared> m_shared;
  std::string m_name;
  std::function<T()> m_read;
  std::chrono::milliseconds m_fresh_wait;
};

}  // namespace settings_app
