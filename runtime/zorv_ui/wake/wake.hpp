#pragma once
// Waking the UI loop from anywhere. A `LoopWaker` belongs to one run of the UI loop; every
// `WakeHandle` made while no loop has finished yet attaches to the current one. Publications are
// refused only once that loop has shut down. All members are safe to call from any thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace zorv_ui::wake {

class LoopWaker {
 public:
  // The waker new handles attach to; created on first use.
  static std::shared_ptr<LoopWaker> current();

  // Wakes the loop (or makes its next wait return at once) for a pass that syncs and draws.
  void notify();
  // Wakes the loop (or makes its next wait return at once) without asking for a pass: whoever
  // pokes has work the loop does before its pass (requests to serve), and that work asks for the
  // pass only if it changed something.
  void poke();
  // Waits until notified, poked or the deadline passes; true when a notification was pending.
  bool wait_until(std::optional<std::chrono::steady_clock::time_point> deadline);
  // Takes a pending notification without waiting.
  bool take_pending();
  // From now on every handle on this loop refuses publications, and handles made later attach
  // to a fresh waker for the next loop.
  void shut_down();
  [[nodiscard]] bool is_shut_down() const { return m_shut_down.load(std::memory_order_acquire); }
  // Calls `stop` (outside the lock) when the loop shuts down, or at once when it has: how a
  // worker that otherwise waits for its pane ends with the program. Dropped without a call once
  // `owner` is gone.
  void on_shut_down(std::weak_ptr<const void> owner, std::function<void()> stop);
  // Called (outside the lock) on every notification; a window backend uses it to post an event
  // to its own queue. Pass an empty function to remove it.
  void set_notifier(std::function<void()> notifier);

 private:
  // Sets `flag` (one of the two below) and wakes the waiting loop.
  void raise(bool& flag);

  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_pending = false;
  bool m_poked = false;
  std::atomic<bool> m_shut_down{false};
  std::shared_ptr<const std::function<void()>> m_notifier;
  std::vector<std::pair<std::weak_ptr<const void>, std::function<void()>>> m_on_shut_down;
};

class WakeHandle {
 public:
  // A handle on the current loop.
  static WakeHandle create();
  explicit WakeHandle(std::shared_ptr<LoopWaker> loop) : m_loop(std::move(loop)) {}

  // Asked before a shared cell publishes: refuses once the loop has shut down; otherwise lets
  // the loop know something changed and allows the publication.
  [[nodiscard]] bool authorize_publication() const;
  // Wakes the loop so it syncs and draws; does nothing after shutdown.
  void wake() const;
  // Wakes the loop without asking for a pass (`LoopWaker::poke`); does nothing after shutdown.
  void poke() const;
  [[nodiscard]] bool is_shut_down() const { return m_loop->is_shut_down(); }
  // `LoopWaker::on_shut_down` on this handle's loop.
  void on_shut_down(std::weak_ptr<const void> owner, std::function<void()> stop) const {
    m_loop->on_shut_down(std::move(owner), std::move(stop));
  }

 private:
  std::shared_ptr<LoopWaker> m_loop;
};

}  // namespace zorv_ui::wake
