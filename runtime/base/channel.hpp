#pragma once
// An unbounded multi-producer, single-consumer channel: the way back from a worker thread.
//
//   auto [tx, rx] = base::channel<Result>();
//   std::thread([tx = std::move(tx)] { tx.send(run_job()); }).detach();
//   ... later, on the UI thread:
//   while (auto msg = rx.try_recv()) show(*msg);
//
// Senders are copyable; every copy counts as a sender and the channel is disconnected for the
// receiver once the last one is gone and the queue is drained. The receiver is move-only; once it
// is gone every send fails and hands nothing over (the value is dropped by the caller's copy).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace base {

enum class RecvError {
  empty,         // nothing queued yet, but a sender still exists
  disconnected,  // every sender is gone and nothing is left to read
  timeout,       // recv_for: nothing arrived in time, a sender still exists
};

namespace detail {

template <typename T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_alive = true;
  bool closed = false;  // by the receiver's closer: counts as every sender gone
};

}  // namespace detail

template <typename T>
class Receiver;

template <typename T>
class Sender {
 public:
  Sender(const Sender& other) : m_state(other.m_state) { add_ref(); }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      release();
      m_state = other.m_state;
      add_ref();
    }
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      release();
      m_state = std::move(other.m_state);
    }
    return *this;
  }
  ~Sender() { release(); }

  // Queues the value. False when the receiver is gone; the value is then dropped.
  bool send(T value) const {
    if (!m_state) return false;
    {
      std::lock_guard lock(m_state->mutex);
      if (!m_state->receiver_alive) return false;
      m_state->queue.push_back(std::move(value));
    }
    m_state->ready.notify_one();
    return true;
  }

  // True while the receiving end exists (a later send may still fail).
  [[nodiscard]] bool receiver_alive() const {
    if (!m_state) return false;
    std::lock_guard lock(m_state->mutex);
    return m_state->receiver_alive;
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}

  void add_ref() {
    if (!m_state) return;
    std::lock_guard lock(m_state->mutex);
    ++m_state->senders;
  }
  void release() {
    if (!m_state) return;
    bool last = false;
    {
      std::lock_guard lock(m_state->mutex);
      last = --m_state->senders == 0;
    }
    // A receiver blocked in recv() must wake up to see the disconnection.
    if (last) m_state->ready.notify_all();
    m_state.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> m_state;
};

template <typename T>
class Receiver {
 public:
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      m_state = std::move(other.m_state);
    }
    return *this;
  }
  ~Receiver() { release(); }

  // The next value without waiting; `empty` while senders remain, `disconnected` after.
  std::expected<T, RecvError> try_recv() {
    if (!m_state) return std::unexpected(RecvError::disconnected);
    std::lock_guard lock(m_state->mutex);
    return pop_locked();
  }

  // Waits for the next value; `disconnected` once every sender is gone and the queue is drained.
  std::expected<T, RecvError> recv() {
    if (!m_state) return std::unexpected(RecvError::disconnected);
    std::unique_lock lock(m_state->mutex);
    m_state->ready.wait(lock, [&] { return !m_state->queue.empty() || m_state->senders == 0 || m_state->closed; });
    return pop_locked();
  }

  // Like recv(), but gives up with `timeout` after the given time.
  template <typename Rep, typename Period>
  std::expected<T, RecvError> recv_for(std::chrono::duration<Rep, Period> timeout) {
    if (!m_state) return std::unexpected(RecvError::disconnected);
    std::unique_lock lock(m_state->mutex);
    const bool ready = m_state->ready.wait_for(
        lock, timeout, [&] { return !m_state->queue.empty() || m_state->senders == 0 || m_state->closed; });
    if (!ready) return std::unexpected(RecvError::timeout);
    return pop_locked();
  }

  // True once every sender is gone (values may still be queued).
  [[nodiscard]] bool senders_gone() const {
    if (!m_state) return true;
    std::lock_guard lock(m_state->mutex);
    return m_state->senders == 0 || m_state->closed;
  }

  // A function that, called from any thread, ends the channel for this receiver as if every
  // sender were gone: values queued are still read, then `recv` answers `disconnected` at once.
  // For a worker that must also end when something other than its senders says so; the function
  // keeps nothing alive and does nothing once the channel is gone.
  [[nodiscard]] std::function<void()> closer() const {
    return [weak = std::weak_ptr<detail::ChannelState<T>>(m_state)] {
      const auto state = weak.lock();
      if (!state) return;
      {
        std::lock_guard lock(state->mutex);
        state->closed = true;
      }
      state->ready.notify_all();
    };
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}

  std::expected<T, RecvError> pop_locked() {
    if (m_state->queue.empty()) {
      return std::unexpected(m_state->senders == 0 || m_state->closed ? RecvError::disconnected : RecvError::empty);
    }
    T value = std::move(m_state->queue.front());
    m_state->queue.pop_front();
    return value;
  }

  void release() {
    if (!m_state) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(m_state->mutex);
      m_state->receiver_alive = false;
      // Values nobody will read are destroyed here rather than with the last sender, so a
      // worker never ends up running their destructors.
      dropped.swap(m_state->queue);
    }
    m_state.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> m_state;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace base
