#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "base/log.hpp"
#include "media/audio.hpp"

namespace media::audio {

struct CachedEnumerator::State {
  std::mutex mutex;
  AudioGraph graph;
  std::chrono::steady_clock::time_point taken;
  bool reading = false;
  std::thread reader;  // the last background reading; joined before the next and on drop
  // Readings are numbered as they begin. One that ends after a later one has been kept is older
  // than the picture and is dropped: a background reading that began before a request's own
  // reading must not bring back a stream that has gone or take away one that has just appeared.
  std::uint64_t begun = 0;
  std::uint64_t kept = 0;
  // The number of the background reading that runs or ran last, and of the last one that ended.
  std::uint64_t background = 0;
  std::uint64_t background_ended = 0;
  // Told once the background reading that runs has ended (`ask`).
  std::function<void()> on_end;

  // Under the lock.
  void keep(std::uint64_t number, AudioGraph fresh) {
    if (number <= kept) return;
    kept = number;
    graph = std::move(fresh);
  }
};

CachedEnumerator::CachedEnumerator(std::shared_ptr<AudioEnumerator> inner, AudioGraph initial,
                                   std::chrono::milliseconds max_age)
    : m_inner(std::move(inner)), m_state(std::make_shared<State>()), m_max_age(max_age) {
  m_state->graph = std::move(initial);
  m_state->taken = std::chrono::steady_clock::now();
}

CachedEnumerator::~CachedEnumerator() {
  std::thread reader;
  {
    std::lock_guard lock(m_state->mutex);
    reader = std::move(m_state->reader);
  }
  if (reader.joinable()) reader.join();
}

AudioGraph CachedEnumerator::enumerate() {
  std::lock_guard lock(m_state->mutex);
  AudioGraph graph = m_state->graph;
  const bool stale = std::chrono::steady_clock::now() - m_state->taken >= m_max_age;
  if (stale && !m_state->reading) (void)start_reading_locked();
  return graph;
}

std::uint64_t CachedEnumerator::ask(std::function<void()> ended) {
  std::lock_guard lock(m_state->mutex);
  m_state->on_end = std::move(ended);
  // The reading under way was asked for all the same: it answers this question too.
  if (m_state->reading) return m_state->background;
  return start_reading_locked();
}

bool CachedEnumerator::ended(std::uint64_t reading) const {
  std::lock_guard lock(m_state->mutex);
  return m_state->background_ended >= reading;
}

std::uint64_t CachedEnumerator::start_reading_locked() {
  if (!m_inner) return m_state->background_ended;
  m_state->reading = true;
  const std::uint64_t number = ++m_state->begun;
  m_state->background = number;
  // The previous reading has ended (reading was false), so this join does not wait.
  if (m_state->reader.joinable()) m_state->reader.join();
  try {
    // Started under the lock: the reader takes the lock to hand its graph over, so it cannot
    // finish before its handle is stored.
    m_state->reader = std::thread([state = m_state, inner = m_inner, number] {
      std::expected<AudioGraph, std::string> fresh = std::unexpected(std::string("unknown error"));
      try {
        fresh = inner->read();
      } catch (const std::exception& e) {
        fresh = std::unexpected(std::string(e.what()));
      }
      std::function<void()> ended;
      {
        std::lock_guard guard(state->mutex);
        state->reading = false;
        state->taken = std::chrono::steady_clock::now();
        state->background_ended = number;
        // An unreachable server leaves the last picture in place; requests read the server
        // themselves and fail with its error.
        if (fresh) state->keep(number, std::move(*fresh));
        ended = std::exchange(state->on_end, nullptr);
      }
      if (ended) ended();
    });
  } catch (const std::system_error& e) {
    m_state->reading = false;
    m_state->background_ended = number;
    base::log::warn("audio graph reader not started", {.op = "audio_enumerate", .error = e.what()});
  }
  return number;
}

std::expected<AudioGraph, std::string> CachedEnumerator::read() {
  if (!m_inner) return std::unexpected(std::string("no audio backend"));
  std::uint64_t number = 0;
  {
    std::lock_guard lock(m_state->mutex);
    number = ++m_state->begun;
  }
  auto fresh = m_inner->read();
  if (fresh) {
    std::lock_guard lock(m_state->mutex);
    m_state->keep(number, *fresh);
    m_state->taken = std::chrono::steady_clock::now();
  }
  return fresh;
}

namespace {
std::atomic<BackendKind>& kind_slot() {
  static std::atomic<BackendKind> kind{BackendKind::simulated};
  return kind;
}
}  // namespace

BackendKind backend_kind() { return kind_slot().load(); }
void set_backend_kind(BackendKind kind) { kind_slot().store(kind); }

}  // namespace media::audio
