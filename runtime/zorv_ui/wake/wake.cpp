/*
 * Wakes a loop that sleeps in `wait_until`. A notification marks work as pending, while a poke
 * only ends the wait; both set their flag under the mutex, then signal the condition variable and
 * call the notifier. Handles share ownership of the waker and stop forwarding once it is shut
 * down.
 */
#include "zorv_ui/wake/wake.hpp"

#include <utility>

namespace zorv_ui::wake {

namespace {

std::mutex g_current_mutex;
std::shared_ptr<LoopWaker> g_current;

}  // namespace

std::shared_ptr<LoopWaker> LoopWaker::current() {
  std::lock_guard lock(g_current_mutex);
  if (!g_current) g_current = std::make_shared<LoopWaker>();
  return g_current;
}

void LoopWaker::notify() { raise(m_pending); }

void LoopWaker::poke() { raise(m_poked); }

void LoopWaker::raise(bool& flag) {
  std::shared_ptr<const std::function<void()>> notifier;
  {
    std::lock_guard lock(m_mutex);
    flag = true;
    notifier = m_notifier;
  }
  m_cv.notify_all();
  // Called without the lock, so the notifier may call back into the waker; the local pointer keeps
  // it alive if it is replaced meanwhile.
  if (notifier && *notifier) (*notifier)();
}

bool LoopWaker::wait_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lock(m_mutex);
  const auto ready = [this] { return m_pending || m_poked || m_shut_down.load(std::memory_order_acquire); };
  if (deadline) {
    m_cv.wait_until(lock, *deadline, ready);
  } else {
    m_cv.wait(lock, ready);
  }
  m_poked = false;
  // True only for pending work; a poke, a timeout or a shutdown alone gives false.
  return std::exchange(m_pending, false);
}

bool LoopWaker::take_pending() {
  std::lock_guard lock(m_mutex);
  return std::exchange(m_pending, false);
}

void LoopWaker::shut_down() {
  std::vector<std::pair<std::weak_ptr<const void>, std::function<void()>>> stops;
  {
    std::lock_guard lock(m_mutex);
    m_shut_down.store(true, std::memory_order_release);
    // Taken out under the lock and run after it, so a stop function may use the waker.
    stops.swap(m_on_shut_down);
  }
  m_cv.notify_all();
  for (auto& [owner, stop] : stops) {
    if (!owner.expired() && stop) stop();
  }
  std::lock_guard lock(g_current_mutex);
  // The next call to `current` then makes a fresh waker.
  if (g_current.get() == this) g_current.reset();
}

void LoopWaker::on_shut_down(std::weak_ptr<const void> owner, std::function<void()> stop) {
  {
    std::lock_guard lock(m_mutex);
    if (!m_shut_down.load(std::memory_order_acquire)) {
      std::erase_if(m_on_shut_down, [](const auto& entry) { return entry.first.expired(); });
      m_on_shut_down.emplace_back(std::move(owner), std::move(stop));
      return;
    }
  }
  // Already shut down: the stop function runs at once on the calling thread.
  if (!owner.expired() && stop) stop();
}

void LoopWaker::set_notifier(std::function<void()> notifier) {
  auto shared = notifier ? std::make_shared<const std::function<void()>>(std::move(notifier)) : nullptr;
  std::lock_guard lock(m_mutex);
  m_notifier = std::move(shared);
}

WakeHandle WakeHandle::create() { return WakeHandle(LoopWaker::current()); }

bool WakeHandle::authorize_publication() const {
  if (m_loop->is_shut_down()) return false;
  m_loop->notify();
  return true;
}

void WakeHandle::wake() const {
  if (!m_loop->is_shut_down()) m_loop->notify();
}

void WakeHandle::poke() const {
  if (!m_loop->is_shut_down()) m_loop->poke();
}

}  // namespace zorv_ui::wake
